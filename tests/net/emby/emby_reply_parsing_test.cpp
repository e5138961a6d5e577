/*
 * Feeds hand-written and generated server replies to the Emby parsers and checks what is left of
 * them. The tests climb from the body parser and the single-field readers to whole items, pages,
 * sign-in, channel, programme and playback replies, and end with the choice of an audio stream.
 * The common thread is that a bad field or list entry is defaulted or skipped, while a reply whose
 * outer shape is wrong makes its parser return false. Size limits are tested by generating more
 * entries than are kept.
 */
#include "net/emby/emby_item.h"
#include "net/emby/emby_json.h"
#include "net/emby/emby_replies.h"
#include "platform/json_text.h"
#include "platform/text_convert.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Goes through the body parser under test, so the fields are read from the same kind of object as
// in a real reply. EXPECT is used because ASSERT cannot return from a function that has a result;
// a failed parse is reported and the test goes on.
nlohmann::json Json(const std::string& text) {
    nlohmann::json j;
    EXPECT_TRUE(net::ParseEmbyJsonObject(text, j)) << text;
    return j;
}

// Repair leaves valid text as it is, so a text equal to its repaired form is valid.
bool IsValidUtf8(const std::string& text) {
    return platform::SanitizeUtf8(text) == text;
}

TEST(EmbyReplyParsing, BodiesMustBeJsonObjects) {
    // Apart from repaired UTF-8 the JSON must be strict, so a comment is refused. The last body is
    // valid JSON, 7 bytes followed by 16777216 spaces, and is refused for its size of 16777223
    // bytes alone.
    struct Case {
        std::string body;
        bool object;
    } cases[] = {
        {"{}", true},
        {"{\"a\":1}", true},
        {"", false},
        {"[1,2]", false},
        {"42", false},
        {"{\"a\":", false},
        {"{/*c*/}", false},
        {"<html>502 Bad Gateway</html>", false},
        {"{\"a\":\"\xFF\xFE\"}", true}, // invalid UTF-8 is repaired, not a reason to lose the reply
        {"{\"a\":1}" + std::string(16777216, ' '), false},
    };
    for (const Case& c : cases) {
        nlohmann::json j;
        // Only the first 40 bytes are printed, because one body is over 16 MiB.
        EXPECT_EQ(net::ParseEmbyJsonObject(c.body, j), c.object) << c.body.substr(0, 40);
    }
}

// Each key read against values of every kind: the wrong kind gives the
// default and nothing is thrown.
TEST(EmbyReplyParsing, ReadersGiveDefaultsForWrongKinds) {
    // One value of each JSON kind, plus strings that look like numbers or ids, all read by each of
    // the readers below.
    const nlohmann::json o = Json(R"({"s":"  250x ","i":-7,"u":18446744073709551615,"f":5.5,"big":1e30,"b":true,
        "n":null,"a":[1],"o":{"x":1},"neg":" -12","word":"abc","huge":"99999999999999999999","id":"ab-1","badid":"a/b"})");
    struct Case {
        const char* key;
        // Number text for a real number has six decimals, so 5.5 gives "5.500000". Ids are judged
        // untrimmed: "  250x " and " -12" yield none because of their spaces, and a JSON number is
        // not taken as an id either.
        std::string text, number, id;
        // A string gives its leading digits, so "250x" reads as 250 and "abc" as 0. A real number
        // loses its fraction, 5.5 to 5. Too large an unsigned integer is held at INT64_MAX, but a
        // string of twenty nines and the real 1e30 both give 0.
        int64_t int64;
        // A true value must be a JSON boolean; no number or string in this object counts as one.
        bool boolean;
    } cases[] = {
        {"s", "250x", "250x", "", 250, false},
        {"i", "", "-7", "", -7, false},
        {"u", "", "18446744073709551615", "", INT64_MAX, false},
        {"f", "", "5.500000", "", 5, false},
        {"big", "", std::string(), "", 0, false},
        {"b", "", "", "", 0, true},
        {"n", "", "", "", 0, false},
        {"a", "", "", "", 0, false},
        {"o", "", "", "", 0, false},
        {"neg", "-12", "-12", "", -12, false},
        {"word", "abc", "abc", "abc", 0, false},
        {"huge", "99999999999999999999", "99999999999999999999", "99999999999999999999", 0, false},
        {"id", "ab-1", "ab-1", "ab-1", 0, false},
        {"badid", "a/b", "a/b", "", 0, false},
        {"missing", "", "", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(net::JsonStringField(o, c.key, 100, false), c.text);
        // The number text of 1e30 is left unchecked; its other readings are still compared.
        if (std::string(c.key) != "big") {
            EXPECT_EQ(net::JsonNumberTextField(o, c.key), c.number);
        }
        EXPECT_EQ(net::JsonEmbyIdField(o, c.key), c.id);
        EXPECT_EQ(net::JsonInt64Field(o, c.key), c.int64);
        EXPECT_EQ(net::JsonBoolField(o, c.key), c.boolean);
    }
    // A value that is not an object has no keys.
    for (const nlohmann::json& notObject : {nlohmann::json::array({1}), nlohmann::json(3), nlohmann::json("s")}) {
        EXPECT_EQ(net::JsonStringField(notObject, "s", 10, false), "");
        EXPECT_EQ(net::JsonInt64Field(notObject, "i"), 0);
        EXPECT_EQ(net::EmbyItemsArray(notObject), nullptr);
    }
}

// Texts are cut in bytes, but never inside a character, and invalid UTF-8
// is repaired: the JSON writer must be able to write every text read.
TEST(EmbyReplyParsing, TextsAreCleanedAndCutOnCharacterBoundaries) {
    struct Case {
        std::string in;
        // The limit counts bytes, not characters. With 4 the four-byte character just fits and the
        // "!" after it is cut; with 3 nothing is left.
        size_t max;
        // When lines are kept, "\r\n" becomes "\n"; otherwise the break vanishes with no space in
        // its place, giving "line1line2". Other control characters go in both modes, and the ends
        // are trimmed.
        bool keepLines;
        std::string out;
    } cases[] = {
        {"  line1\r\nline2\t \n", 100, true, "line1\nline2"},
        {"  line1\r\nline2\t \n", 100, false, "line1line2"},
        {"\x7f \x01 ", 10, false, ""},
        {"abcdef", 3, false, "abc"},
        {"a\xC5\x99", 2, false, "a"},        // ř would be split
        {"\xF0\x9F\x8E\xAC!", 3, false, ""}, // a 4-byte character does not fit
        {"\xF0\x9F\x8E\xAC!", 4, false, "\xF0\x9F\x8E\xAC"},
        {"ok\xFFok", 100, false, "ok\xEF\xBF\xBDok"},
        {"\xC5", 100, false, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const std::string out = net::CleanJsonText(c.in, c.max, c.keepLines);
        EXPECT_EQ(out, c.out) << c.in;
        // Repair turns one bad byte into the three bytes EF BF BD, so a text can grow on the way;
        // the limit has to hold for the result.
        EXPECT_LE(out.size(), c.max);
        EXPECT_TRUE(IsValidUtf8(out));
    }
    // A name of 600 bytes of two-byte letters is cut to whole letters within
    // 512 bytes, and the item with it can be written as JSON.
    std::string name;
    for (int i = 0; i < 300; ++i)
        name += "\xC5\x99";
    net::EmbyItem item;
    // The leading "a" shifts the two-byte letters to odd offsets, so a plain cut after 512 bytes
    // would split one of them.
    ASSERT_TRUE(net::ParseEmbyItem(Json("{\"Id\":\"x\",\"Name\":\"a" + name + "\"}"), item));
    // One byte for "a" and 255 letters of two bytes make 511; one more letter would reach 513.
    EXPECT_EQ(item.name.size(), 511u);
    // The library's dump throws on invalid UTF-8, so half a letter at the end would show here.
    EXPECT_NO_THROW(nlohmann::json({{"name", item.name}}).dump());
}

TEST(EmbyReplyParsing, ItemFieldsFollowTheirRules) {
    struct Case {
        const char* json;
        // A lambda without captures converts to a plain function pointer, so each reply carries
        // its own checks in the table.
        void (*check)(const net::EmbyItem&);
    } cases[] = {
        {R"({"Id":"x","ProductionYear":10000,"RunTimeTicks":36000000000,"IndexNumber":-3,"ParentIndexNumber":4})",
         [](const net::EmbyItem& i) {
             // A year out of range is dropped to 0, not moved to the nearest allowed year; the
             // next case shows the same for -1.
             EXPECT_EQ(i.productionYear, 0);
             // There are ten million ticks in a second: 36000000000 / 10000000 = 3600.
             EXPECT_DOUBLE_EQ(i.runTimeSeconds, 3600.0);
             EXPECT_EQ(i.indexNumber, 0);
             EXPECT_EQ(i.parentIndexNumber, 4);
         }},
        {R"({"Id":"x","ProductionYear":-1,"RunTimeTicks":1.5e10})",
         [](const net::EmbyItem& i) {
             EXPECT_EQ(i.productionYear, 0);
             // Ticks may also come as a real number: 1.5e10 / 10000000 = 1500.
             EXPECT_DOUBLE_EQ(i.runTimeSeconds, 1500.0);
         }},
        {R"({"Id":"x","RunTimeTicks":-5,"UserData":[1],"Type":{"a":1}})",
         [](const net::EmbyItem& i) {
             // A negative length gives 0, and UserData or Type of the wrong kind leaves its
             // defaults without costing the item.
             EXPECT_EQ(i.runTimeSeconds, 0.0);
             EXPECT_EQ(i.playbackPositionSeconds, 0.0);
             EXPECT_EQ(i.type, "");
         }},
        {R"({"Id":"x","UserData":{"PlaybackPositionTicks":"125000000","Played":1}})",
         [](const net::EmbyItem& i) {
             // The ticks arrive as a string and are still read: 125000000 / 10000000 = 12.5.
             // Played is the number 1, not a boolean, so it stays false.
             EXPECT_DOUBLE_EQ(i.playbackPositionSeconds, 12.5);
             EXPECT_FALSE(i.played);
         }},
        // The default source wins over the one the item names; else the named one; else the first.
        {R"({"Id":"x","MediaSourceId":"a","MediaSources":[{"Id":"a"},{"Id":"b","IsDefault":true,"Path":"/b"}]})",
         [](const net::EmbyItem& i) {
             EXPECT_EQ(i.mediaSourceId, "b");
             // The path must come from the same source as the id, which shows that the chosen
             // source fills the item's own fields.
             EXPECT_EQ(i.path, "/b");
         }},
        {R"({"Id":"x","MediaSourceId":"b","MediaSources":["junk",{"Id":"a"},{"Id":"b","Container":"mkv"}]})",
         [](const net::EmbyItem& i) {
             EXPECT_EQ(i.mediaSourceId, "b");
             EXPECT_EQ(i.container, "mkv");
             // The string entry is skipped, so two of the three entries remain.
             EXPECT_EQ(i.mediaSources.size(), 2u);
         }},
        {R"({"Id":"x","MediaSourceId":"zz","MediaSources":[{"Id":"a","Size":-4,"Bitrate":-9},{"Id":"b"}]})",
         [](const net::EmbyItem& i) {
             // No source is called "zz", so the first one is taken; its negative size and bit rate
             // become 0.
             EXPECT_EQ(i.mediaSourceId, "a");
             EXPECT_EQ(i.size, 0);
             EXPECT_EQ(i.bitrate, 0);
         }},
        {R"({"Id":"x","MediaSources":{"Id":"a"}})",
         [](const net::EmbyItem& i) { EXPECT_TRUE(i.mediaSources.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        net::EmbyItem item;
        ASSERT_TRUE(net::ParseEmbyItem(Json(c.json), item));
        c.check(item);
    }
    net::EmbyItem untouched;
    untouched.name = "keep";
    // When an item is refused for not being an object, the output keeps what it held before.
    EXPECT_FALSE(net::ParseEmbyItem(nlohmann::json::array(), untouched));
    EXPECT_EQ(untouched.name, "keep");
    // A valid id is the one thing an item must have. A slash, an empty text, a number and a
    // missing key each refuse it.
    for (const char* bad : {R"({"Id":"a/b"})", R"({"Id":""})", R"({"Id":7})", R"({"Name":"x"})"}) {
        net::EmbyItem item;
        EXPECT_FALSE(net::ParseEmbyItem(Json(bad), item)) << bad;
    }
    nlohmann::json many = {{"Id", "x"}, {"MediaSources", nlohmann::json::array()}};
    // Every second entry is junk, so 35 of the 70 are real, the last at position 68. All 35 must
    // survive, which shows that junk does not use up the limit of 64 tested below.
    for (int i = 0; i < 70; ++i)
        many["MediaSources"].push_back(i % 2 ? nlohmann::json("junk")
                                             : nlohmann::json{{"Id", "s" + std::to_string(i)}});
    net::EmbyItem item;
    ASSERT_TRUE(net::ParseEmbyItem(many, item));
    EXPECT_EQ(item.mediaSources.size(), 35u);
    many["MediaSources"] = nlohmann::json::array();
    for (int i = 0; i < 70; ++i)
        many["MediaSources"].push_back({{"Id", "s" + std::to_string(i)}});
    ASSERT_TRUE(net::ParseEmbyItem(many, item));
    // With 70 real sources the limit does apply and the last six are dropped.
    EXPECT_EQ(item.mediaSources.size(), 64u);
}

TEST(EmbyReplyParsing, StreamsOfTheChosenSource) {
    net::EmbyItem item;
    // The seven entries stand at positions 0 to 6, and the junk entry at 3 holds its place. Those
    // positions matter below, where a stream without a usable index takes its position instead.
    ASSERT_TRUE(net::ParseEmbyItem(Json(R"({"Id":"x","MediaSources":[{"Id":"s","SupportsDirectPlay":true,
        "MediaStreams":[
          {"Type":"Video","Codec":"h264","Width":1920,"Height":-1},
          {"Type":"Video","Codec":"mjpeg","Width":300},
          {"Type":"Audio","Codec":"ac3","Language":"cze","Title":"Czech","Index":5000,"Channels":65},
          "junk",
          {"Type":"Subtitle","Codec":"subrip","Language":"eng","Title":"SRT","Index":"7"},
          {"Type":"Audio","Codec":"aac","Language":"eng","Title":"Director's commentary","DisplayTitle":"","Index":-1,"Channels":6},
          {"Type":"Subtitle","Codec":"pgssub","Title":"pgssub","Index":12,"IsForced":true}]}]})"),
                                   item));
    EXPECT_TRUE(item.supportsDirectPlay);
    // The first video stream describes the item; the second one, 300 wide, does not override it.
    EXPECT_EQ(item.videoCodec, "h264");
    EXPECT_EQ(item.videoWidth, 1920);
    // The item's own height keeps the -1 as sent, while the height of the source is brought to 0.
    EXPECT_EQ(item.videoHeight, -1);
    EXPECT_EQ(item.mediaSources[0].height, 0);
    EXPECT_EQ(item.audioCodecs, (std::vector<std::string>{"ac3", "aac"}));
    EXPECT_EQ(item.audioLanguages, (std::vector<std::string>{"cze", "eng"}));
    // The second subtitle names no language and still gets an entry, so the list stays in step
    // with the subtitle streams.
    EXPECT_EQ(item.subtitleLanguages, (std::vector<std::string>{"eng", ""}));
    // Just the audio and subtitle streams are kept: seven entries less two videos and the junk one
    // leave four.
    ASSERT_EQ(item.streams.size(), 4u);
    struct Expect {
        // The string "7" and the -1 are not usable either, so those streams get their positions 4
        // and 5. A valid 12 is kept although it stands at position 6.
        int32_t index;
        // A title that only repeats the language or the codec is blanked, as "SRT" for subrip and
        // "pgssub" for pgssub; "Director's commentary" says more and stays. The display title
        // falls back to the title as sent when DisplayTitle is missing or empty, so "Czech" is
        // still shown.
        const char *title, *displayTitle;
        // A count of 65 is out of range and becomes 0; 6 is kept.
        int32_t channels;
    } expect[] = {
        {2, "", "Czech", 0}, // out-of-range index: its position; "czech" begins with the language "cze"
        {4, "", "SRT", 0},
        {5, "Director's commentary", "Director's commentary", 6},
        {12, "", "pgssub", 0},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(item.streams[i].index, expect[i].index);
        EXPECT_EQ(item.streams[i].title, expect[i].title);
        EXPECT_EQ(item.streams[i].displayTitle, expect[i].displayTitle);
        EXPECT_EQ(item.streams[i].channels, expect[i].channels);
    }
    EXPECT_TRUE(item.streams[3].isForced);
}

TEST(EmbyReplyParsing, ItemPages) {
    struct Case {
        // In the long case six entries are sent and one passes: a slash, an empty id, 65
        // characters, a numeric id and a bare 7 are skipped without failing the page.
        std::string body;
        bool ok;
        size_t items;
        // The total is never below the number of items kept: 1 sent with three items gives 3. It
        // may come as a string, and 5000000000 is held at the largest int32 value.
        int32_t total;
    } cases[] = {
        {R"({"Items":[],"TotalRecordCount":0})", true, 0, 0},
        {R"({"Items":[{"Id":"a"},{"Id":"b"},{"Id":"c"}],"TotalRecordCount":1})", true, 3, 3},
        {R"({"Items":[{"Id":"a"}],"TotalRecordCount":"250"})", true, 1, 250},
        {R"({"Items":[{"Id":"a"}],"TotalRecordCount":5000000000})", true, 1, 2147483647},
        {R"({"Items":[{"Id":"a/b"},{"Id":""},{"Id":")" + std::string(65, 'a') + R"("},{"Id":5},7,{"Id":"ok"}]})", true,
         1, 1},
        {R"({"Items":{"Id":"a"}})", false, 0, 0},
        {R"({"TotalRecordCount":3})", false, 0, 0},
        {R"([{"Id":"a"}])", false, 0, 0},
        {"not json", false, 0, 0},
    };
    for (const Case& c : cases) {
        net::EmbyItemList list;
        // Preset to 99, so a refused page must be seen to set the total back to 0.
        list.totalRecordCount = 99;
        EXPECT_EQ(net::ParseEmbyItemList(c.body, list), c.ok) << c.body;
        EXPECT_EQ(list.items.size(), c.items) << c.body;
        EXPECT_EQ(list.totalRecordCount, c.total) << c.body;
    }
    nlohmann::json huge = {{"Items", nlohmann::json::array()}};
    for (int i = 0; i < 2500; ++i)
        huge["Items"].push_back({{"Id", "i" + std::to_string(i)}, {"Name", std::string(200, 'n')}});
    net::EmbyItemList list;
    ASSERT_TRUE(net::ParseEmbyItemList(huge.dump(), list));
    // The first 2000 of the 2500 items are kept, so the last one is i1999. No total was sent,
    // hence it equals the kept items, not the sent ones.
    EXPECT_EQ(list.items.size(), 2000u);
    EXPECT_EQ(list.items.back().id, "i1999");
    EXPECT_EQ(list.totalRecordCount, 2000);
}

TEST(EmbyReplyParsing, OtherReplies) {
    net::EmbyLoginResult login;
    // A sign-in needs a non-empty text token and a User object with a valid id. Where just one of
    // them is good, as token "t" with id "a b", neither may be handed out.
    for (const char* bad : {R"({"AccessToken":"t","User":"u"})", R"({"AccessToken":"t","User":{"Id":"a b"}})",
                            R"({"AccessToken":"","User":{"Id":"u"}})", R"({"AccessToken":5,"User":{"Id":"u"}})"}) {
        EXPECT_FALSE(net::ParseEmbyLogin(bad, login)) << bad;
        EXPECT_EQ(login.accessToken, "");
        EXPECT_EQ(login.userId, "");
    }
    // The name is optional: one of the wrong kind leaves it empty and the sign-in still counts.
    ASSERT_TRUE(net::ParseEmbyLogin(R"({"AccessToken":"t","User":{"Id":"u","Name":["x"]}})", login));
    EXPECT_EQ(login.userName, "");

    net::EmbySystemInfo info;
    // No field is required here, but the body must still be an object.
    EXPECT_TRUE(net::ParseEmbySystemInfo("{}", info));
    EXPECT_FALSE(net::ParseEmbySystemInfo("[]", info));

    std::vector<net::EmbyChannel> channels;
    nlohmann::json ch = {{"Items", nlohmann::json::array()}, {"TotalRecordCount", 10}};
    for (int i = 0; i < 25; ++i)
        ch["Items"].push_back({{"Id", "c" + std::to_string(i)},
                               {"ChannelNumber", i == 0   ? nlohmann::json(7)
                                                 : i == 1 ? nlohmann::json(7.1)
                                                          : nlohmann::json(nullptr)}});
    // The reply claims 10 channels and holds 25, so the total is raised to 25. It starts at -1 to
    // show that it was written.
    int32_t total = -1;
    ASSERT_TRUE(net::ParseEmbyChannels(ch.dump(), channels, &total));
    EXPECT_EQ(total, 25);
    EXPECT_EQ(channels[0].channelNumber, "7");
    // A channel number sent as a real number gets six decimals, one sent as an integer none, and
    // null gives an empty text.
    EXPECT_EQ(channels[1].channelNumber, "7.100000");
    EXPECT_EQ(channels[2].channelNumber, "");
    // The total is optional, so a null pointer must be accepted.
    EXPECT_TRUE(net::ParseEmbyChannels(ch.dump(), channels, nullptr));
    total = 5;
    EXPECT_FALSE(net::ParseEmbyChannels("{\"Items\":3}", channels, &total));
    // A refused reply overwrites the 5 with 0, so no total of an earlier call is left.
    EXPECT_EQ(total, 0);

    std::vector<net::EmbyProgram> programmes;
    ASSERT_TRUE(
        net::ParseEmbyPrograms(R"({"Items":[{"Name":"no channel"},{"ChannelId":"c","Name":"n"}]})", programmes));
    // The programme without a ChannelId is dropped; the other is kept although it has no Id.
    ASSERT_EQ(programmes.size(), 1u);
    EXPECT_EQ(programmes[0].channelId, "c");

    std::vector<net::EmbyView> views;
    EXPECT_FALSE(net::ParseEmbyViews("", views));
}

TEST(EmbyReplyParsing, PlaybackInformation) {
    net::EmbyPlaybackInfo info;
    // A missing list of sources is a failure, while the empty list in the next call is a valid
    // answer with nothing to play.
    EXPECT_FALSE(net::ParseEmbyPlaybackInfo(R"({"PlaySessionId":"p"})", info));
    ASSERT_TRUE(net::ParseEmbyPlaybackInfo(R"({"MediaSources":[],"PlaySessionId":"p"})", info));
    EXPECT_TRUE(info.sources.empty());
    EXPECT_EQ(info.playSessionId, "p");

    nlohmann::json many = {{"MediaSources", nlohmann::json::array()}};
    for (int i = 0; i < 70; ++i)
        many["MediaSources"].push_back({{"Id", "s" + std::to_string(i)}});
    ASSERT_TRUE(net::ParseEmbyPlaybackInfo(many.dump(), info));
    // The same limit of 64 sources as for an item.
    EXPECT_EQ(info.sources.size(), 64u);

    // Holds 72 streams: a video at position 0, an audio at 1, both without an index, and subtitles
    // numbered 10 to 79.
    nlohmann::json source = {{"MediaStreams", nlohmann::json::array()}};
    source["MediaStreams"].push_back({{"Type", "Video"}});
    source["MediaStreams"].push_back({{"Type", "Audio"}});
    for (int i = 0; i < 70; ++i)
        source["MediaStreams"].push_back({{"Type", "Subtitle"}, {"Index", i + 10}});
    ASSERT_TRUE(net::ParseEmbyPlaybackInfo(nlohmann::json{{"MediaSources", {source, "junk"}}}.dump(), info));
    ASSERT_EQ(info.sources.size(), 1u);
    // The video is not kept, so the 64 places go to the audio stream and the first 63 subtitles.
    // The audio has no index and takes its position, 1.
    ASSERT_EQ(info.sources[0].streams.size(), 64u);
    EXPECT_EQ(info.sources[0].streams[0].index, 1);
    EXPECT_EQ(info.sources[0].streams[1].index, 10);
    // A source without an id is kept, with an empty id.
    EXPECT_EQ(info.sources[0].id, "");

    std::vector<net::EmbyPlaybackSource> sources(2);
    sources[0].id = "a";
    sources[1].id = "b";
    // The result points into the caller's vector, so it is valid just as long as that vector is
    // not changed or destroyed.
    EXPECT_EQ(net::FindEmbyPlaybackSource(sources, "b"), &sources[1]);
    // An unknown or empty id falls back to the first source; null comes back when there are no
    // sources at all.
    EXPECT_EQ(net::FindEmbyPlaybackSource(sources, "zz"), &sources[0]);
    EXPECT_EQ(net::FindEmbyPlaybackSource(sources, ""), &sources[0]);
    EXPECT_EQ(net::FindEmbyPlaybackSource({}, "a"), nullptr);
}

TEST(EmbyReplyParsing, PreferredAudioStream) {
    auto audio = [](int32_t index, const char* language, const char* title) {
        net::EmbyMediaStream s;
        s.type = "Audio";
        s.index = index;
        s.language = language;
        s.displayTitle = title;
        return s;
    };
    std::vector<net::EmbyMediaStream> streams = {audio(1, "eng", "English"), audio(-1, "cze", ""),
                                                 audio(2, "csy", "Czech"), audio(3, "", "CS (dabing)")};
    net::EmbyMediaStream subtitle = audio(4, "cze", "");
    subtitle.type = "Subtitle";
    // Put first on purpose: a choice by language alone would stop at this subtitle.
    streams.insert(streams.begin(), subtitle);
    struct Case {
        // Preferences are tried in order, whatever their letter case. For "CZE, eng" the stream
        // with language "cze" has index -1 and is passed over, so 2 wins because its title "Czech"
        // begins with "cze". For "cs" the language "csy" is no match, but the title "CS (dabing)"
        // is, giving 3. Empty entries match nothing.
        const char* preferences;
        int32_t index;
    } cases[] = {
        {"CZE, eng", 2}, {"eng,cze", 1}, {"cs", 3}, {" , ,", -1}, {"", -1}, {"de", -1}, {"english", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::PickEmbyAudioStream(streams, c.preferences), c.index) << c.preferences;

    // A three-letter word may match the start of a longer one, as "eng" in "english", but "cs"
    // must stand alone: "[cs]" passes and "cs2" does not. In "xcs cs" the search goes on past the
    // first hit to the second. An empty text or word does not match.
    struct Word {
        const char *text, *word;
        bool match;
    } words[] = {
        {"cs", "cs", true},       {"cs - dabing", "cs", true}, {"[cs]", "cs", true},
        {"czech", "cs", false},   {"cs2", "cs", false},        {"xcs cs", "cs", true},
        {"english", "eng", true}, {"", "cs", false},           {"cs", "", false},
    };
    for (const Word& w : words)
        EXPECT_EQ(net::MatchesLanguageToken(w.text, w.word), w.match) << w.text << " / " << w.word;
}

} // namespace
