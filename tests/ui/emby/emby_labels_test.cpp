/*
 * Compares the labels, addresses, cache keys and sizes made from hand-built items, versions and
 * streams with exact expected values. The small helpers fill only the fields a case needs, and
 * fields left at their defaults test what a label drops when data is missing. The stream cache is
 * shared by the whole process, so its test clears it before and after use.
 */
#include "net/emby/emby_stream_cache.h"
#include "ui/emby/emby_labels.h"
#include "ui/emby/emby_posters.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// The fixed id makes the fallback for a nameless item recognisable. A season's own number goes in
// the episode argument, because indexNumber holds an item's number within its parent.
net::EmbyItem Item(const char* type, const char* name, int season, int episode, int year = 0) {
    net::EmbyItem item;
    item.id = "id7";
    item.type = type;
    item.name = name;
    item.parentIndexNumber = season;
    item.indexNumber = episode;
    item.productionYear = year;
    return item;
}

TEST(EmbyLabels, ItemAndChannelLabels) {
    // A season of 0 drops the "S" part, and an episode of 0 as well leaves the name alone. The
    // year is added for the movie but not for the season, and a year of 0 adds no brackets. An
    // empty name falls back to the id.
    struct Row {
        net::EmbyItem item;
        const char* label;
    } rows[] = {
        {Item("Episode", "Pilot", 1, 2), "S01E02 – Pilot"},
        {Item("Episode", "Pilot", 0, 7), "E07 – Pilot"},
        {Item("Episode", "Pilot", 0, 0), "Pilot"},
        {Item("Season", "Řada 1", 0, 1, 2001), "Řada 1"},
        {Item("Movie", "Pelíšky", 0, 0, 1999), "Pelíšky (1999)"},
        {Item("Movie", "Bez roku", 0, 0, 0), "Bez roku"},
        {Item("Movie", "", 0, 0, 0), "id7"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ui::PopisPolozky(r.item), r.label);
    net::EmbyItem episode = Item("Episode", "Pilot", 1, 1);
    episode.seriesName = "Návštěvníci";
    EXPECT_EQ(ui::TitulekPolozky(episode), "Návštěvníci – S01E01 – Pilot");

    net::EmbyChannel channel;
    channel.id = "ch1";
    channel.channelNumber = "7";
    // Without a name the id stands in. The number in front and the programme behind disappear,
    // with their separators, when they are empty.
    EXPECT_EQ(ui::PopisKanalu(channel, "Zprávy"), "7  ch1 — Zprávy");
    channel.name = "ČT1";
    channel.channelNumber.clear();
    EXPECT_EQ(ui::PopisKanalu(channel, ""), "ČT1");
}

TEST(EmbyLabels, DurationsVersionsAndWatchedShare) {
    // Seconds are rounded before they are split: 59.5 becomes 60 and so 1:00, while 3599.4 becomes
    // 3599 and stays 59:59, just short of the hour form.
    EXPECT_EQ(ui::FormatujCas(59.5), "1:00");
    EXPECT_EQ(ui::FormatujCas(3599.4), "59:59");
    EXPECT_EQ(ui::FormatujCas(3600), "1:00:00");
    // Very long times are capped, so 2e9 and 1e9 seconds give the same text.
    EXPECT_EQ(ui::FormatujCas(2e9), ui::FormatujCas(1e9));
    EXPECT_EQ(ui::FormatujCas(0), "");
    EXPECT_EQ(ui::FormatujCas(-3), "");
    // NaN compares false with everything, so a plain test for "zero or less" would let it through.
    EXPECT_EQ(ui::FormatujCas(std::nan("")), "");

    net::EmbyItem film = Item("Movie", "Film", 0, 0);
    EXPECT_EQ(ui::PopisVerzi(film), "");
    net::EmbyMediaSource a;
    a.id = "a";
    a.size = 700LL * 1048576;
    a.height = 720;
    net::EmbyMediaSource b;
    b.id = "b";
    b.size = 1LL << 30;
    film.mediaSources = {a};
    EXPECT_EQ(ui::PopisVerzi(film), "720p, 700 MB");
    film.mediaSources = {a, b};
    film.mediaSourceId = "b";
    // mediaSourceId selects version b, whose 2^30 bytes read 1.0 GB. Its height is unset and left
    // out, and "2×" counts the versions; a single version gets no count.
    EXPECT_EQ(ui::PopisVerzi(film), "1.0 GB, 2×");

    film.mediaSources.clear();
    film.runTimeSeconds = 1000;
    film.playbackPositionSeconds = 996;
    // 1000 seconds are 16:40, and 996 of 1000 is 99.6 %, rounded to 100. The position of 3 below
    // is 0.3 % and shows no share at all.
    EXPECT_EQ(ui::RadekSeznamu(film), "Film   16:40   100 %");
    film.playbackPositionSeconds = 3;
    EXPECT_EQ(ui::RadekSeznamu(film), "Film   16:40");
    EXPECT_EQ(ui::TypyProKolekci("tvshows"), "Series");
    EXPECT_EQ(ui::TypyProKolekci("livetv"), "");
    EXPECT_TRUE(ui::JePrehratelna(Item("Trailer", "x", 0, 0)));
    EXPECT_FALSE(ui::JePrehratelna(Item("Series", "x", 0, 0)));
}

TEST(EmbyStreamLabels, StreamAndVersionLabels) {
    net::EmbyMediaStream audio;
    audio.type = "Audio";
    audio.language = "cze";
    audio.codec = "ac3";
    audio.channels = 6;
    // The channel count is used only while channelLayout is empty; once that is set to "5.1", it
    // replaces "6 ch".
    EXPECT_EQ(net::EmbyStreamLabel(audio), "cze — AC3 6 ch");
    audio.channelLayout = "5.1";
    EXPECT_EQ(net::EmbyStreamLabel(audio), "cze — AC3 5.1");
    net::EmbyMediaStream picture;
    picture.type = "Subtitle";
    picture.codec = "pgssub";
    // The missing language becomes "?", and a picture subtitle is marked as one that cannot be
    // shown.
    EXPECT_EQ(net::EmbyStreamLabel(picture), "? — PGSSUB [obrazkove, nejdou zobrazit]");

    net::EmbyMediaSource film;
    film.name = "Film";
    film.container = "mkv";
    film.size = 3LL << 29; // 1.5 GiB
    film.height = 1080;
    EXPECT_EQ(net::EmbyMediaSourceLabel(film), "Film — MKV, 1.5 GB, 1080p");
    film.size = 700LL * 1048576;
    EXPECT_EQ(net::EmbyMediaSourceLabel(film), "Film — MKV, 700 MB, 1080p");
    net::EmbyMediaSource bare;
    bare.id = "ms9";
    EXPECT_EQ(net::EmbyMediaSourceLabel(bare), "ms9");
}

TEST(EmbyStreamCache, KeyedByAddressAndVersionHoldingSixteen) {
    net::ClearEmbyStreamCache();
    const std::string a = "http://s/emby/Videos/1/stream.mkv?static=true&MediaSourceId=ms1&api_key=A";
    EXPECT_EQ(net::EmbyStreamCacheKey(a), "http://s/emby/Videos/1/stream.mkv|ms1");
    // The fragment is cut off first, so a "?" behind the "#" starts no query and the version part
    // stays empty.
    EXPECT_EQ(net::EmbyStreamCacheKey("http://s/x#frag?MediaSourceId=z"), "http://s/x|");
    EXPECT_EQ(net::EmbyStreamCacheKey(""), "");
    net::EmbyStreamCacheEntry entry;
    entry.itemId = "1";
    net::CacheEmbyStreams(a, entry);
    net::EmbyStreamCacheEntry found;
    // The session and the token differ from the stored address but are not part of the key, so the
    // entry is still found.
    EXPECT_TRUE(net::FindCachedEmbyStreams(
        "http://s/emby/Videos/1/stream.mkv?MediaSourceId=ms1&PlaySessionId=p&api_key=B", found));
    EXPECT_EQ(found.itemId, "1");
    EXPECT_FALSE(net::FindCachedEmbyStreams("http://s/emby/Videos/1/stream.mkv?MediaSourceId=ms2", found));

    // A seventeenth address drops the oldest; storing again does not move a key to the end.
    for (int i = 2; i <= 16; ++i)
        net::CacheEmbyStreams("http://s/" + std::to_string(i), entry);
    // The cache is now full: the first address and numbers 2 to 16. Storing the first again keeps
    // it the oldest, so 17 pushes it out; had it moved to the end, number 2 would be lost instead.
    entry.itemId = "again";
    net::CacheEmbyStreams(a, entry);
    net::CacheEmbyStreams("http://s/17", entry);
    EXPECT_FALSE(net::FindCachedEmbyStreams(a, found));
    EXPECT_TRUE(net::FindCachedEmbyStreams("http://s/2", found));
    net::ClearEmbyStreamCache();
    EXPECT_FALSE(net::FindCachedEmbyStreams("http://s/2", found));
}

TEST(EmbyPosters, APosterIsFittedIntoItsBoxAndNeverEnlarged) {
    float w = 0, h = 0;
    ui::RozmerPlakatu(300, 450, 110, 160, w, h);
    // The smaller of 110/300 and 160/450 is the scale, about 0.356: the height fills the 160 and
    // the width becomes 300 × 0.356, about 106.7.
    EXPECT_NEAR(w, 106.7f, 0.05f);
    EXPECT_NEAR(h, 160.0f, 0.01f);
    ui::RozmerPlakatu(100, 50, 110, 160, w, h);
    // The box would allow a scale of 1.1, but it is held at 1.
    EXPECT_EQ(w, 100.0f);
    EXPECT_EQ(h, 50.0f);
}

} // namespace

#include "net/emby/emby_client.h"
#include "ui/emby/emby_playback.h"

namespace {

net::EmbyMediaStream Subtitle(int index, const char* language, const char* codec) {
    net::EmbyMediaStream s;
    s.type = "Subtitle";
    s.index = index;
    s.language = language;
    s.codec = codec;
    return s;
}

TEST(EmbySubtitleSources, TextSubtitlesGetAddressesAndEqualLabelsTheirIndex) {
    net::EmbyClient client;
    client.serverUrl = "http://srv:8096";
    client.accessToken = "T";
    net::EmbyMediaStream audio;
    audio.type = "Audio";
    audio.index = 1;
    const std::vector<net::EmbyMediaStream> streams = {audio, Subtitle(3, "cze", "subrip"),
                                                       Subtitle(5, "cze", "subrip"), Subtitle(6, "eng", "pgssub"),
                                                       Subtitle(-1, "eng", "subrip")};
    const auto sources = ui::EmbySubtitleSources(client, "film1", "ms1", streams);
    // Five streams went in: the audio stream and the subtitle with index -1 are left out.
    ASSERT_EQ(sources.size(), 3u);
    // A label gets its index when a later one is equal, so the last of the equal labels stays
    // plain.
    EXPECT_EQ(sources[0].name, "cze — SUBRIP #3");
    EXPECT_EQ(sources[1].name, "cze — SUBRIP");
    EXPECT_EQ(sources[0].id, "emby:film1/ms1/3");
    EXPECT_TRUE(sources[0].supported);
    EXPECT_EQ(sources[0].url, "http://srv:8096/emby/Videos/film1/ms1/Subtitles/3/Stream.srt?api_key=T");
    // A picture subtitle stays in the list but is marked unsupported and gets no address.
    EXPECT_FALSE(sources[2].supported);
    EXPECT_TRUE(sources[2].url.empty());

    // Three equal labels: the first two get their index.
    const auto three = ui::EmbySubtitleSources(
        client, "film1", "ms1", {Subtitle(2, "cze", "srt"), Subtitle(4, "cze", "srt"), Subtitle(7, "cze", "srt")});
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].name, "cze — SRT #2");
    EXPECT_EQ(three[1].name, "cze — SRT #4");
    EXPECT_EQ(three[2].name, "cze — SRT");
}

} // namespace
