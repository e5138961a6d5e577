#include "net/url_redact.h"
#include "platform/secret_redact.h"

#include <gtest/gtest.h>

namespace {

struct RedactCase {
    const char* input;
    const char* expected;
};

} // namespace

// Every secret parameter name, in changing letter case: the value goes, the name stays as written.
TEST(RedactUrlForLog, EverySecretParameterNameInAnyCase) {
    const char* names[] = {"api_key",
                           "apikey",
                           "api-key",
                           "token",
                           "access_token",
                           "auth_token",
                           "refresh_token",
                           "ticket",
                           "auth",
                           "authorization",
                           "password",
                           "pass",
                           "pwd",
                           "key",
                           "secret",
                           "sig",
                           "signature",
                           "x-emby-token",
                           "x-mediabrowser-token",
                           "mediabrowsertoken"};
    for (const char* name : names) {
        std::string lower = name;
        std::string upper = lower, mixed = lower;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (size_t i = 0; i < mixed.size(); i += 2)
            mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
        for (const std::string& key : {lower, upper, mixed}) {
            std::string url = "http://h/p?a=1&" + key + "=s3cr3t&b=2";
            EXPECT_EQ(net::RedactUrlForLog(url), "http://h/p?a=1&" + key + "=...&b=2") << url;
            EXPECT_TRUE(net::IsSensitiveQueryKey(key)) << key;
        }
    }
}

TEST(RedactUrlForLog, Table) {
    const RedactCase cases[] = {
        // Nothing to hide: byte for byte the same.
        {"http://example.com/a/b.mp3", "http://example.com/a/b.mp3"},
        {"", ""},
        {"no address at all", "no address at all"},
        // User information: only the password goes.
        {"http://user:pw@host:8096/x", "http://user:...@host:8096/x"},
        {"https://user:p:w@host/", "https://user:...@host/"},
        {"http://user@host/x", "http://user@host/x"},
        {"http://host/path@x?y=1", "http://host/path@x?y=1"},
        {"http://host/p?u=a@b", "http://host/p?u=a@b"},
        {"http://u:secret@host", "http://u:...@host"},
        {"http://u:p@w@host/", "http://u:...@host/"},
        // Query parameters.
        {"http://h/p?a=1&api_key=XYZ&b=2", "http://h/p?a=1&api_key=...&b=2"},
        {"http://h/p?Token=abc", "http://h/p?Token=..."},
        {"http://h/p?MyAccessKey=abc", "http://h/p?MyAccessKey=..."},
        {"http://h/p?sessiontoken=abc&clientsecret=x&userpassword=y",
         "http://h/p?sessiontoken=...&clientsecret=...&userpassword=..."},
        {"http://h/p?keyword=abc", "http://h/p?keyword=abc"},
        {"http://h/p?token", "http://h/p?token"},
        {"http://h/p?token=", "http://h/p?token=..."},
        {"http://h/p?a=1&&token=x&", "http://h/p?a=1&&token=...&"},
        // Keys are compared as written, not percent-decoded: an encoded name
        // counts only through the suffix rules.
        {"http://h/p?to%6Ben=abc", "http://h/p?to%6Ben=abc"},
        {"http://h/p?api%5Fkey=abc", "http://h/p?api%5Fkey=..."},
        {"http://h/p?a=1#token=x&api_key=y", "http://h/p?a=1#token=x&api_key=y"},
        {"http://h/p?api_key=1#frag", "http://h/p?api_key=...#frag"},
        {"http://h/p?pwd=a=b", "http://h/p?pwd=..."},
        {"http://h/p?pw=a&passwd=b&x=1;token=c", "http://h/p?pw=a&passwd=b&x=1;token=c"},
        // Both at once.
        {"https://admin:hunter2@media.local:8920/Videos/1/stream?static=true&api_key=0123abcd",
         "https://admin:...@media.local:8920/Videos/1/stream?static=true&api_key=..."},
    };
    for (const RedactCase& c : cases) {
        EXPECT_EQ(net::RedactUrlForLog(c.input), c.expected) << c.input;
        // The log's own scrubber leaves an address as its log form has it and hides nothing else in it.
        EXPECT_EQ(platform::RedactSecrets(c.input), c.expected) << "log: " << c.input;
        EXPECT_EQ(platform::RedactSecrets(c.expected), c.expected) << "log: " << c.expected;
    }
}

TEST(IsSensitiveQueryKey, SuffixRulesNeedTheWholeSuffix) {
    EXPECT_TRUE(net::IsSensitiveQueryKey("KEY"));
    EXPECT_TRUE(net::IsSensitiveQueryKey("deviceToken"));
    EXPECT_FALSE(net::IsSensitiveQueryKey("ke"));
    EXPECT_FALSE(net::IsSensitiveQueryKey("tokens"));
    EXPECT_FALSE(net::IsSensitiveQueryKey("passwd"));
    EXPECT_FALSE(net::IsSensitiveQueryKey(""));
}
