#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Secrets never reach a text the program writes for people: the log, crash.log,
// log snapshots and the tools' messages all pass through RedactSecrets. It
// hides, anywhere in a text:
//   - in an address ("scheme://" up to a blank, a quote, an angle or closing
//     bracket), what the addresses' own log form hides and nothing else: the
//     password of user information before the host ("http://bob:pw@host/"
//     becomes "http://bob:...@host/"; "http://bob@host/" stays) and the values
//     of query parameters named by IsAddressParameterSecret
//     ("...?api_key=XYZ&x=1" becomes "...?api_key=...&x=1"); the fragment after
//     "#" stays;
//   - elsewhere, the value of a parameter whose name IsSecretParameterName
//     calls a secret, after '?', '&', ';', a blank or at the start of the
//     text, in the header form "X-Emby-Token: XYZ" and in JSON;
//   - every occurrence of a value registered with RegisterSecret (a sign-in
//     token the program holds), whatever surrounds it.
// All functions may be called from any thread; RedactSecretsInto and
// IsSecretParameterName allocate nothing and are safe in signal handlers.
namespace platform {

// True for a query parameter name of an address, compared as written (not
// percent-decoded) without ASCII case, that names a secret: api_key, apikey,
// token, access_token, password, pass, pwd, auth, x-emby-token and their
// relatives, or any name ending in token, key, secret or password.
bool IsAddressParameterSecret(std::string_view name);
// The names above and passwd and pw: parameters outside addresses.
bool IsSecretParameterName(std::string_view name);

// Writes the redacted form of text into out (at most capacity - 1 bytes and a
// terminating zero; a longer result is cut). Returns the bytes written.
size_t RedactSecretsInto(std::string_view text, char* out, size_t capacity);

// The redacted form of text.
std::string RedactSecrets(std::string_view text);

// Remembers a secret value so that it is hidden wherever it appears. Values
// shorter than 6 bytes or longer than 255 are ignored (too short to be told
// from ordinary text, or no token); at most 16 values are kept, the oldest
// giving way.
void RegisterSecret(std::string_view value);
// Forgets every registered value (tests).
void ForgetRegisteredSecrets();

} // namespace platform
