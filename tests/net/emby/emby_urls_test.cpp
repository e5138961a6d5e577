/*
 * Checks the strings made for talking to an Emby server: ids, server and media addresses,
 * rewritten queries, header values, status texts and the redacted form for the log. No server is
 * contacted; the client object merely carries the server address into the builders. Results are
 * compared whole, so the order of parameters and their encoding are part of what is fixed here.
 * Where no usable address can be made, the builders return an empty string.
 */
#include "net/emby/emby_client.h"
#include "net/emby/emby_item.h"
#include "net/emby/emby_urls.h"
#include "net/percent_encode.h"
#include "net/url_redact.h"

#include <gtest/gtest.h>

namespace {

// Sets nothing but the address. An empty one stands for a client that has no server yet.
net::EmbyClient Client(const std::string& server = "http://srv:8096") {
    net::EmbyClient c;
    c.serverUrl = server;
    return c;
}

TEST(EmbyUrls, IdAndListRules) {
    struct Case {
        // The two rules overlap without one containing the other. An id has 1 to 64 characters and
        // may hold a hyphen, as "a1-B_2"; a list may be empty, hold commas and run to 256
        // characters, but "a1-B_2" is no list.
        std::string text;
        bool id, list;
    } cases[] = {
        {std::string(64, 'f'), true, true},
        {"a1-B_2", true, false},
        {"", false, true},
        {std::string(65, 'a'), false, true},
        {"a.b", false, false},
        {"a/b", false, false},
        {"a b", false, false},
        {"p\xC5\x99", false, false},
        {"Movie,Series,Episode", false, true},
        {"Sort_Name", true, true},
        {std::string(256, 'a'), false, true},
        {std::string(257, 'a'), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        EXPECT_EQ(net::IsValidEmbyId(c.text), c.id);
        EXPECT_EQ(net::IsValidEmbyListParam(c.text), c.list);
    }
}

TEST(EmbyUrls, ServerAddressRuleRefusesWhatCannotBeSent) {
    struct Case {
        // An empty result means refused. One closing "/emby" is cut, in any letter case, so
        // "/emby/emby/" leaves "/emby", and "/emby/web" stays because the part is not at the end.
        // Scheme and host keep their case. Bad UTF-8 is refused here and not repaired, and an
        // address without a host is no address.
        std::string in, out;
    } cases[] = {
        {"HTTP://Srv:8096/EMBY", "HTTP://Srv:8096"},
        {"http://srv/emby/web", "http://srv/emby/web"},
        {"http://srv/emby/emby/", "http://srv/emby"},
        {"http://srv/a b", ""},
        {"http://srv/\x7f", ""},
        {"http://srv/\xC0\xAF", ""},     // overlong '/'
        {"http://srv/\xED\xA0\x80", ""}, // encoded surrogate
        {"http://srv/\xC5\x99", "http://srv/\xC5\x99"},
        {"https://", ""},
        {"http:///path", ""},
        {"  \r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(net::NormalizeEmbyServerUrl(c.in), c.out);
    }
}

TEST(EmbyUrls, AbsoluteAndSignedAddresses) {
    const net::EmbyClient c = Client();
    // The prefix is added once and a missing first slash is supplied, so all three forms meet in
    // one address.
    for (const char* path : {"/videos/5/master.m3u8", "/emby/videos/5/master.m3u8", "videos/5/master.m3u8"})
        EXPECT_EQ(net::EmbyAbsoluteUrl(c, path), "http://srv:8096/emby/videos/5/master.m3u8") << path;
    // The prefix is recognised in any letter case and left as written, so no second one is put
    // before it.
    EXPECT_EQ(net::EmbyAbsoluteUrl(c, "/EMBY/x"), "http://srv:8096/EMBY/x");
    // A full address passes unchanged even when it names another host, and the next line shows
    // that it needs no server setting.
    EXPECT_EQ(net::EmbyAbsoluteUrl(c, "HTTPS://other/x?a=1"), "HTTPS://other/x?a=1");
    EXPECT_EQ(net::EmbyAbsoluteUrl(Client(""), "HTTPS://other/x"), "HTTPS://other/x");
    // Refused are an empty path, blanks, control characters and a path of 4097 bytes. The message
    // prints the size, as the text itself may be very long.
    for (const std::string& bad :
         std::vector<std::string>{"", "/a b", "/a\tb", "/a\x7f", std::string("/") + std::string(4096, 'a')})
        EXPECT_EQ(net::EmbyAbsoluteUrl(c, bad), "") << bad.size();
    // A relative path cannot be completed without a server.
    EXPECT_EQ(net::EmbyAbsoluteUrl(Client(""), "/videos/1"), "");
    EXPECT_EQ(net::EmbyAbsoluteUrl(c, "/p\xC5\x99"), "http://srv:8096/emby/p\xC5\x99");

    // The key is encoded because its characters would change the query: the space becomes %20, the
    // slash %2F and the plus %2B.
    EXPECT_EQ(net::EmbyUrlWithApiKey(c, "/videos/1/a.vtt", "t k/+"),
              "http://srv:8096/emby/videos/1/a.vtt?api_key=t%20k%2F%2B");
    EXPECT_EQ(net::EmbyUrlWithApiKey(c, "/v?x=1", "tok"), "http://srv:8096/emby/v?x=1&api_key=tok");
    // A key already in the address is kept and no second one is added.
    EXPECT_EQ(net::EmbyUrlWithApiKey(c, "/v?api_key=old", "tok"), "http://srv:8096/emby/v?api_key=old");
    EXPECT_EQ(net::EmbyUrlWithApiKey(c, "/v", ""), "http://srv:8096/emby/v");
    EXPECT_EQ(net::EmbyUrlWithApiKey(c, "/a b", "tok"), "");
}

TEST(EmbyUrls, StreamSubtitleAndImageAddresses) {
    const net::EmbyClient c = Client();
    struct Stream {
        // The first name in a container list is used, in lower case: "mov,mp4,m4a" gives ".mov"
        // and "MKV" gives ".mkv". An unusable container just loses the extension, and an unusable
        // source id such as "a.b" is left out. A bad item id, however, leaves no address at all.
        const char *item, *container, *source, *token;
        // Chooses the Audio path over the Videos path; the rest of the address is built alike.
        bool audio;
        const char* out;
    } streams[] = {
        {"123", "mkv", "abc", "", false, "http://srv:8096/emby/Videos/123/stream.mkv?static=true&MediaSourceId=abc"},
        {"123", "mov,mp4,m4a", "", "t&k", false,
         "http://srv:8096/emby/Videos/123/stream.mov?static=true&api_key=t%26k"},
        {"123", "MKV", "a.b", "", true, "http://srv:8096/emby/Audio/123/stream.mkv?static=true"},
        {"123", "matroskaa", "", "", false, "http://srv:8096/emby/Videos/123/stream?static=true"},
        {"123", "mpeg-ts", "", "", false, "http://srv:8096/emby/Videos/123/stream?static=true"},
        {"1/2", "mkv", "", "", false, ""},
    };
    for (const Stream& s : streams)
        EXPECT_EQ(net::EmbyStreamUrl(c, s.item, s.token, s.container, s.source, s.audio), s.out) << s.container;
    EXPECT_EQ(net::EmbyStreamUrl(Client(""), "123", "", "mkv", "", false), "");

    struct Subtitle {
        // Indexes 0 to 4096 are allowed, both ends included; -1 and 4097 give no address.
        int32_t index;
        // The format is put in lower case, and an empty or malformed one, as "s.rt", falls back to
        // srt.
        const char *format, *token, *out;
    } subtitles[] = {
        {3, "SRT", "", "http://srv:8096/emby/Videos/it/ms/Subtitles/3/Stream.srt"},
        {0, "ass", "tok", "http://srv:8096/emby/Videos/it/ms/Subtitles/0/Stream.ass?api_key=tok"},
        {4096, "", "", "http://srv:8096/emby/Videos/it/ms/Subtitles/4096/Stream.srt"},
        {1, "s.rt", "", "http://srv:8096/emby/Videos/it/ms/Subtitles/1/Stream.srt"},
        {-1, "srt", "", ""},
        {4097, "srt", "", ""},
    };
    for (const Subtitle& s : subtitles)
        EXPECT_EQ(net::EmbySubtitleUrl(c, "it", "ms", s.index, s.token, s.format), s.out) << s.index;
    // The source id is part of the path here, so an empty one refuses the address; in a stream
    // address it is just a parameter that can be left out.
    EXPECT_EQ(net::EmbySubtitleUrl(c, "it", "", 1, "", "srt"), "");

    // The width is held between 16 and 4096, so 0 becomes 16 here and 10000 becomes 4096 below.
    EXPECT_EQ(net::EmbyImageUrl(c, "it", "", 0), "http://srv:8096/emby/Items/it/Images/Primary?maxWidth=16");
    EXPECT_EQ(net::EmbyImageUrl(c, "it", "a=b", 10000),
              "http://srv:8096/emby/Items/it/Images/Primary?maxWidth=4096&api_key=a%3Db");
    EXPECT_EQ(net::EmbyImageUrl(c, "", "", 300), "");
}

TEST(EmbyUrls, QueryParametersAreRewritten) {
    struct Case {
        // Each row names its own operation through a lambda without captures, which converts to
        // this plain pointer. Removal matches the whole name with its letter case, so XMinSegments
        // and minsegments stay, and it takes out each repeat. The question mark goes along with
        // the last parameter.
        std::string (*op)(const std::string&);
        // The setters replace: setting the start to 3 and then to 12.5 seconds leaves one value,
        // 12.5 * 10000000 = 125000000. A value out of range, as 0 or 101 segments, audio index -1
        // or start 0, removes the parameter. An empty address stays empty.
        const char *in, *out;
    } cases[] = {
        {[](const std::string& a) { return net::RemoveUrlQueryParam(a, "MinSegments"); }, "http://s/m?MinSegments=2",
         "http://s/m"},
        {[](const std::string& a) { return net::RemoveUrlQueryParam(a, "MinSegments"); },
         "http://s/m?MinSegments=2&b=1", "http://s/m?b=1"},
        {[](const std::string& a) { return net::RemoveUrlQueryParam(a, "MinSegments"); },
         "http://s/m?a=1&MinSegments=2&b=1", "http://s/m?a=1&b=1"},
        {[](const std::string& a) { return net::RemoveUrlQueryParam(a, "MinSegments"); },
         "http://s/m?XMinSegments=1&minsegments=2", "http://s/m?XMinSegments=1&minsegments=2"},
        {[](const std::string& a) { return net::RemoveUrlQueryParam(a, "MinSegments"); },
         "http://s/m?MinSegments=1&a=1&MinSegments=2", "http://s/m?a=1"},
        {[](const std::string& a) { return net::SetEmbyMinSegments(a, 1); }, "http://s/m", "http://s/m?MinSegments=1"},
        {[](const std::string& a) { return net::SetEmbyMinSegments(a, 0); }, "http://s/m?MinSegments=3", "http://s/m"},
        {[](const std::string& a) { return net::SetEmbyMinSegments(a, 101); }, "http://s/m?a=1&MinSegments=3",
         "http://s/m?a=1"},
        {[](const std::string& a) { return net::SetEmbyAudioStreamIndex(a, 4096); }, "http://s/m?AudioStreamIndex=1",
         "http://s/m?AudioStreamIndex=4096"},
        {[](const std::string& a) { return net::SetEmbyAudioStreamIndex(a, -1); }, "http://s/m?AudioStreamIndex=1",
         "http://s/m"},
        {[](const std::string& a) { return net::SetEmbyStartTimeTicks(a, 12.5); }, "http://s/m?a=1",
         "http://s/m?a=1&StartTimeTicks=125000000"},
        {[](const std::string& a) { return net::SetEmbyStartTimeTicks(net::SetEmbyStartTimeTicks(a, 3), 12.5); },
         "http://s/m", "http://s/m?StartTimeTicks=125000000"},
        {[](const std::string& a) { return net::SetEmbyStartTimeTicks(a, 0); }, "http://s/m?StartTimeTicks=5&b=2",
         "http://s/m?b=2"},
        {[](const std::string& a) { return net::SetEmbyStartTimeTicks(a, 1); }, "", ""},
        {[](const std::string& a) { return net::DisableEmbySubtitleBurnIn(a); },
         "http://s/m.m3u8?a=1&SubtitleStreamIndex=3&SubtitleMethod=Encode&TranscodeReasons=SubtitleCodecNotSupported,"
         "VideoCodecNotSupported",
         "http://s/m.m3u8?a=1&SubtitleStreamIndex=-1&TranscodeReasons=VideoCodecNotSupported"},
        {[](const std::string& a) { return net::DisableEmbySubtitleBurnIn(a); },
         "http://s/m?SubtitleMethod=Encode&&TranscodeReasons=SubtitleCodecNotSupported", "http://s/m?"},
        {[](const std::string& a) { return net::DisableEmbySubtitleBurnIn(a); },
         "http://s/m?TranscodeReasons=SubtitleCodecNotSupported",
         "http://s/m?TranscodeReasons=SubtitleCodecNotSupported"},
        {[](const std::string& a) { return net::DisableEmbySubtitleBurnIn(a); }, "http://s/m", "http://s/m"},
    };
    // Turning off burnt-in subtitles sets an existing SubtitleStreamIndex to -1, drops
    // SubtitleMethod and takes the subtitle reason out of TranscodeReasons, keeping other reasons.
    // An address with TranscodeReasons alone is left as it is.
    for (const Case& c : cases)
        EXPECT_EQ(c.op(c.in), c.out) << c.in;
}

TEST(EmbyUrls, TextSubtitlesAndStatusTexts) {
    struct Case {
        const char *type, *codec;
        // The flag or a known text codec is enough: "xyz" passes by its flag, SubRip and eia_608
        // without it. The type must be exactly "Subtitle", so lower case fails, and so does an
        // audio stream with the flag set.
        bool textFlag, text;
    } cases[] = {
        {"Audio", "srt", true, false},   {"Subtitle", "PGSSUB", false, false}, {"Subtitle", "SubRip", false, true},
        {"Subtitle", "xyz", true, true}, {"subtitle", "srt", false, false},    {"Subtitle", "eia_608", false, true},
    };
    for (const Case& c : cases) {
        net::EmbyMediaStream s;
        s.type = c.type;
        s.codec = c.codec;
        s.isTextSubtitleStream = c.textFlag;
        EXPECT_EQ(net::IsEmbyTextSubtitle(s), c.text) << c.type << " " << c.codec;
    }
    // The second argument tells whether the status answers a sign-in attempt. For 401 that decides
    // between a wrong name or password and a saved sign-in that is no longer valid.
    EXPECT_EQ(net::EmbyHttpStatusText(401, true), "neplatne jmeno nebo heslo");
    EXPECT_EQ(net::EmbyHttpStatusText(401, false), "prihlaseni k Emby uz neplati, prihlaste se znovu");
    EXPECT_EQ(net::EmbyHttpStatusText(403, false), "server Emby to nedovolil (403)");
    EXPECT_EQ(net::EmbyHttpStatusText(404, true), "polozka na serveru Emby neni (404)");
    EXPECT_EQ(net::EmbyHttpStatusText(500, false), "server Emby odpovedel HTTP 500");
}

// Every address the client builds with a secret must lose it in the log, by
// the client's own redaction and by the general one.
TEST(EmbyUrls, SecretsAreRedactedForTheLog) {
    struct Case {
        // Names are matched in any letter case, and a value runs to the next "&", so "a=b#f" goes
        // as a whole. A name without "=" has no value to hide, and empty parameters stay, so the
        // rest of the address reads as before.
        const char *in, *out;
    } cases[] = {
        {"/Items?api_key=abc&Limit=5&PW=x", "/Items?api_key=...&Limit=5&PW=..."},
        {"/x?token&Ticket=1&&AccessToken=2&", "/x?token&Ticket=...&&AccessToken=...&"},
        {"/x?password=a=b#f&x-emby-token=t", "/x?password=...&x-emby-token=..."},
        {"/x?apikey=1", "/x?apikey=1"},
        {"/x", "/x"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::RedactEmbyUrl(c.in), c.out) << c.in;

    const net::EmbyClient c = Client();
    // Letters and digits only, so percent-encoding leaves it unchanged and a plain search finds it
    // in each address.
    const std::string secret = "S3cr3tT0ken";
    for (const std::string& url :
         {net::EmbyStreamUrl(c, "i", secret, "mkv", "ms", false), net::EmbySubtitleUrl(c, "i", "ms", 1, secret, "srt"),
          net::EmbyImageUrl(c, "i", secret, 300), net::EmbyUrlWithApiKey(c, "/videos/i/master.m3u8?x=1", secret)}) {
        // Without this check a builder that forgot the token would let the two searches below pass
        // for nothing.
        ASSERT_NE(url.find(secret), std::string::npos);
        EXPECT_EQ(net::RedactEmbyUrl(url).find(secret), std::string::npos) << url;
        EXPECT_EQ(net::RedactUrlForLog(url).find(secret), std::string::npos) << url;
    }
}

TEST(EmbyUrls, HeaderValuesAreCleanedAndCutOnWholeCharacters) {
    struct Case {
        // A double quote becomes an apostrophe, because the value is placed between double quotes
        // in the header. The limit is 128 bytes: 127 and a two-byte letter make 129, so the letter
        // goes as a whole, while 126 and the same letter just fit.
        std::string in, out;
    } cases[] = {
        {"pc\"1\x01\x7f", "pc'1"},
        {std::string(300, 'x'), std::string(128, 'x')},
        {std::string(127, 'x') + "\xC5\x99", std::string(127, 'x')},
        {std::string(126, 'x') + "\xC5\x99", std::string(126, 'x') + "\xC5\x99"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::SanitizeEmbyHeaderValue(c.in), c.out) << c.in.size();
    // The second argument is empty, yet all four fields of the header carry a value.
    EXPECT_EQ(net::EmbyAuthorizationHeader("dev", ""),
              "MediaBrowser Client=\"Ulvo\", Device=\"PC\", DeviceId=\"dev\", Version=\"0\"");
}

TEST(EmbyUrls, PercentEncodingKeepsOnlyUnreservedBytes) {
    // Each byte of a UTF-8 letter is encoded on its own in upper-case hex, so "í" becomes %C3%AD.
    // A space becomes %20, not a plus.
    EXPECT_EQ(net::PercentEncode("Pelíšky a-z_0.9~"), "Pel%C3%AD%C5%A1ky%20a-z_0.9~");
    // The percent sign is encoded too, so encoding a text twice changes it again; values must be
    // encoded once.
    EXPECT_EQ(net::PercentEncode("&=?/#+%"), "%26%3D%3F%2F%23%2B%25");
    EXPECT_EQ(net::PercentEncode(""), "");
}

} // namespace
