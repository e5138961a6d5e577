/*
 * Checks the Emby address helpers on plain strings, with no server running: tidying a typed server
 * address, judging ids, and replacing the start position in a stream URL. A refused address comes
 * back as an empty string.
 */
#include "net/emby/emby_urls.h"

#include <gtest/gtest.h>

namespace {

TEST(EmbyAddress, ServerAddressesAreNormalisedOrRefused) {
    struct Case {
        std::string in;
        // Null means the input must come back unchanged. The last two rows mark the length limit:
        // 7 + 1993 = 2000 characters pass, 2001 are refused.
        const char* out;
    } cases[] = {
        {"http://srv:8096", "http://srv:8096"},
        {"  https://srv.example.org/emby/ \t", "https://srv.example.org"},
        {"http://srv/Emby//", "http://srv"},
        {"http://srv/media/", "http://srv/media"},
        {"srv:8096", ""},
        {"ftp://srv", ""},
        {"http://srv/?x=1", ""},
        {"http://srv/#a", ""},
        {"http://sr\xC3v", ""},
        {"http://", ""},
        {"http://" + std::string(1994, 'a'), ""},
        {"http://" + std::string(1993, 'a'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 40));
        EXPECT_EQ(net::NormalizeEmbyServerUrl(c.in), c.out ? std::string(c.out) : c.in);
    }
}

TEST(EmbyAddress, IdentifiersAndStartTimes) {
    EXPECT_TRUE(net::IsValidEmbyId("a1-B_2"));
    EXPECT_FALSE(net::IsValidEmbyId(""));
    EXPECT_FALSE(net::IsValidEmbyId("a b"));
    EXPECT_FALSE(net::IsValidEmbyId(std::string(65, 'a')));
    EXPECT_EQ(net::SetEmbyStartTimeTicks("http://s/v?StartTimeTicks=5&a=1&StartTimeTicks=6", 0.0), "http://s/v?a=1");
    EXPECT_EQ(net::SetEmbyStartTimeTicks("http://s/v?StartTimeTicks=5", 0.0), "http://s/v");
    // 1.5 s is 15000000 ticks, inserted ahead of the fragment.
    EXPECT_EQ(net::SetEmbyStartTimeTicks("http://s/v?a=1#f", 1.5), "http://s/v?a=1&StartTimeTicks=15000000#f");
}

} // namespace
