#pragma once

#include <string>

// Addresses of media-server stream entries may carry the server's sign-in (an
// access token in the query, a user name and password before the host). The
// stored documents never hold them: the playlist record passes such addresses
// through RedactStoredUrl when writing and reading them. Pure text work on any
// input; never fails; any thread.

// The address without user information, without fragment and without the
// credential query parameters; the other parameters stay in their order.
std::string RedactStoredUrl(const std::string& address);
// RedactStoredUrl for a text that begins with "http://" or "https://" (lower
// case only), the text unchanged otherwise.
std::string RedactIfUrl(const std::string& text);
// Whether a query parameter name, percent-decoded and lower-cased, is one of
// api_key, apikey, token, access_token, ticket, x-emby-token.
bool IsCredentialQueryKey(const std::string& name);
