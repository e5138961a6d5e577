#include "state/stored_url.h"

#include <gtest/gtest.h>

namespace {

TEST(StoredUrl, CredentialsNeverReachTheDocument) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://srv:8096/Videos/1/stream?static=true&api_key=SECRET&MediaSourceId=abc",
         "http://srv:8096/Videos/1/stream?static=true&MediaSourceId=abc"},
        {"http://srv/v?api_key=a&X-Emby-Token=b", "http://srv/v"},
        {"http://srv/v?API_KEY=a&Api%5Fkey=b&ok=1", "http://srv/v?ok=1"},
        {"http://srv/v?apikeys=a&my_token=b&accesstoken=c", "http://srv/v?apikeys=a&my_token=b&accesstoken=c"},
        {"http://srv/v?token&a=1&&b=2", "http://srv/v?a=1&b=2"},
        {"http://srv/v?", "http://srv/v"},
        {"http://srv/v#frag?api_key=x", "http://srv/v"},
        {"http://srv/v?a=1#x&b=2", "http://srv/v?a=1"},
        {"http://user:pass@srv:8096", "http://srv:8096"},
        {"https://user@srv/path?ticket=t", "https://srv/path"},
        {"http://srv/user@path?q=a@b", "http://srv/user@path?q=a@b"},
        {"http://srv/v?access_token=x&%zz=1", "http://srv/v?%zz=1"},
        {"not an address?api_key=1", "not an address"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RedactStoredUrl(c.in), c.out) << c.in;
}

TEST(StoredUrl, OnlyLowerCaseSchemesCountAsAddresses) {
    EXPECT_EQ(RedactIfUrl("https://srv/v?api_key=1"), "https://srv/v");
    EXPECT_EQ(RedactIfUrl("HTTP://srv/v?api_key=1"), "HTTP://srv/v?api_key=1");
    EXPECT_EQ(RedactIfUrl("Koncert ?api_key=1"), "Koncert ?api_key=1");
}

} // namespace
