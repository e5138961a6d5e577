#include "platform/secret_redact.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Case {
    const char* in;
    const char* out;
};

TEST(SecretRedact, HidesCredentialsWhereverTheyStand) {
    const Case cases[] = {
        // Query values of credential names, any case; a percent-encoded name is compared as written, not decoded.
        {"http://h:8096/emby/Videos/1/stream.mp4?static=true&api_key=SECRETTOKEN&MediaSourceId=9",
         "http://h:8096/emby/Videos/1/stream.mp4?static=true&api_key=...&MediaSourceId=9"},
        {"http://h/a?X-Emby-Token=abc123#frag", "http://h/a?X-Emby-Token=...#frag"},
        {"http://h/a?TOKEN=abc&access_token=def&password=ghi&auth=jkl",
         "http://h/a?TOKEN=...&access_token=...&password=...&auth=..."},
        {"http://h/a?Api%5Fkey=zzz&apikeys=1", "http://h/a?Api%5Fkey=...&apikeys=1"}, // ends in "key"
        {"http://h/a?to%6Ben=zzz", "http://h/a?to%6Ben=zzz"},
        // Not credentials: stay.
        {"http://h/a?MediaSourceId=77&static=true&my_id=3", "http://h/a?MediaSourceId=77&static=true&my_id=3"},
        // User information before the host, with or without a path after it: only the password goes.
        {"http://user:hunter2@127.0.0.1:9/a.mp3", "http://user:...@127.0.0.1:9/a.mp3"},
        {"http://u:p@w@host/", "http://u:...@host/"},
        {"http://user:...@host/", "http://user:...@host/"},
        {"https://bob@host", "https://bob@host"},
        // An '@' in the path is no user information.
        {"http://host/a@b/c", "http://host/a@b/c"},
        // Inside a log line, quoted, several addresses.
        {"prehravani: \"http://h/x?token=T1\" selhalo; dalsi http://u:p@h/y?api_key=K2 konec",
         "prehravani: \"http://h/x?token=...\" selhalo; dalsi http://u:...@h/y?api_key=... konec"},
        // Header and JSON forms.
        {"X-Emby-Token: abcdef", "X-Emby-Token: ..."},
        {"{\"AccessToken\":\"abcdef\",\"User\":1}", "{\"AccessToken\":\"...\",\"User\":1}"},
        {"MediaBrowser Client=\"Ulvo\", Token=\"abcdef\"", "MediaBrowser Client=\"Ulvo\", Token=\"...\""},
        // Plain words with a colon are left alone.
        {"klavesa hotkey: F5", "klavesa hotkey: F5"},
        {"", ""},
        // In an address only what its own log form hides goes: an empty value too, no parameter of the fragment,
        // none split off by ';', no name beyond the address list; outside addresses "pw" and "passwd" still go.
        {"http://h/a?token=", "http://h/a?token=..."},
        {"http://h/a?api_key=5#api_key=5&token=3 x", "http://h/a?api_key=...#api_key=5&token=3 x"},
        {"http://h/a?pw=PWSECRET&passwd=PASSWD2&a=1;token=T", "http://h/a?pw=PWSECRET&passwd=PASSWD2&a=1;token=T"},
        {"http://h/p;token=T?a=1&&Token=T&token", "http://h/p;token=T?a=1&&Token=...&token"},
        {"(http://h/x?token=...) pw=PWSECRET passwd=PASSWD2", "(http://h/x?token=...) pw=... passwd=..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::RedactSecrets(c.in), c.out);
    }
}

TEST(SecretRedact, RegisteredValuesAreHiddenInAnyContextAndShortOnesIgnored) {
    platform::ForgetRegisteredSecrets();
    platform::RegisterSecret("f00dfeedcafe4242");
    platform::RegisterSecret("abc"); // too short: ordinary text must survive
    EXPECT_EQ(platform::RedactSecrets("reply body: {\"T\":\"f00dfeedcafe4242\"} abc"),
              "reply body: {\"T\":\"...\"} abc");
    EXPECT_EQ(platform::RedactSecrets("xf00dfeedcafe4242f00dfeedcafe4242"), "x......");
    platform::ForgetRegisteredSecrets();
    EXPECT_EQ(platform::RedactSecrets("f00dfeedcafe4242"), "f00dfeedcafe4242");
}

// The signal-safe form cuts at the buffer's end and always terminates.
TEST(SecretRedact, BoundedOutputIsCutAndTerminated) {
    char small[12];
    const size_t n = platform::RedactSecretsInto("http://h/?token=abcdefgh", small, sizeof small);
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(std::string(small), "http://h/?t");
    char tiny[1];
    EXPECT_EQ(platform::RedactSecretsInto("abc", tiny, sizeof tiny), 0u);
    EXPECT_EQ(tiny[0], '\0');
}

} // namespace
