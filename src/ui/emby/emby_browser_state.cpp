/*
 * Drives the browsing of an Emby server: the stack of open levels, the requests behind them and
 * the takeover of their answers. Opening or leaving a level changes `levels` and then asks for the
 * list of its last entry, so that entry must be in place before NactiSeznam runs; live TV is the
 * exception and uses `channels` in place of `items`. Answers reach the state only when the Prevzit
 * functions are called, so these have to run repeatedly while a job is under way. A failed answer
 * sets an error text or is dropped, and what was loaded before stays.
 */
#include "ui/emby/emby_browser_state.h"

#include "ui/emby/emby_labels.h"
#include "ui/lang/translate.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ui {

namespace {

constexpr int32_t kPageSize = 50;
// Channels are asked for in a single request, so a longer list is cut at this number.
constexpr int32_t kMaxChannels = 500;
constexpr size_t kProgrammeBatch = 40;
const char* const kSearchTypes = "Movie,Series,Episode,Video,MusicVideo";

} // namespace

// The zero point of this clock is arbitrary, so only differences between two readings mean
// anything; setting the system time does not disturb them.
double MonotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Stav& EmbyBrowserState() {
    static Stav state;
    return state;
}

void NactiInfo(Stav& s) {
    auto result = std::make_shared<InfoVysledek>();
    s.infoResult = result;
    s.infoJob.start([client = s.client, result]() mutable { result->ok = client.getSystemInfo(result->info); });
}

void NactiKnihovny(Stav& s) {
    s.librariesLoading = true;
    s.librariesError.clear();
    auto result = std::make_shared<KnihovnyVysledek>();
    s.librariesResult = result;
    // lastError is read inside the job, from the copy of the client that made the request.
    s.librariesJob.start([client = s.client, result]() mutable {
        result->ok = client.getViews(result->views);
        if (!result->ok) result->error = client.lastError;
    });
}

void NactiKanaly(Stav& s) {
    s.channelsLoading = true;
    s.channelsError.clear();
    auto result = std::make_shared<KanalyVysledek>();
    s.channelsResult = result;
    s.channelsJob.start([client = s.client, result]() mutable {
        if (!client.getLiveTvChannels(0, kMaxChannels, result->channels)) {
            result->error = client.lastError;
            return;
        }
        std::vector<std::string> batch;
        // Sends the collected channel ids and empties the batch whether or not the request
        // succeeded, so one failed batch costs just its own programmes.
        auto ask = [&]() {
            if (batch.empty()) return;
            std::vector<net::EmbyProgram> programmes;
            if (client.getLiveTvPrograms(batch, programmes))
                for (const net::EmbyProgram& p : programmes)
                    if (!p.channelId.empty()) result->programmes.emplace(p.channelId, p.name); // the first one wins
            batch.clear();
        };
        for (const net::EmbyChannel& c : result->channels) {
            batch.push_back(c.id);
            if (batch.size() == kProgrammeBatch) ask();
        }
        // Sends the remainder: 100 channels make two requests of 40 in the loop and one of 20
        // here. With 80 the batch is already empty and nothing is sent.
        ask();
        // Set even if programme requests failed; those channels then simply have no programme.
        result->ok = true;
    });
}

void NactiSeznam(Stav& s, bool append) {
    if (s.levels.empty()) return;
    // A copy, handed on to the job by value, because the UI thread may push or pop levels while
    // the job runs.
    const Uroven level = s.levels.back();
    if (!append) {
        s.items.clear();
        s.totalRecordCount = 0;
        s.selectedItem = -1;
    }
    s.listError.clear();
    s.listLoading = true;
    // The next page begins after the items already held: with 50 loaded, start is 50 and the
    // request covers items 50 to 99.
    const int32_t start = append ? static_cast<int32_t>(s.items.size()) : 0;
    auto result = std::make_shared<StrankaVysledek>();
    s.listResult = result;
    s.listJob.start([client = s.client, result, level, start]() mutable {
        bool ok = false;
        // Library and search requests take the start offset; the other kinds are asked without
        // one.
        switch (level.kind) {
        case kUrovenLibrary:
            ok = client.getItems(level.parentId, level.includeItemTypes, start, kPageSize, std::string(), std::string(),
                                 result->page);
            break;
        case kUrovenResume:
            ok = client.getResumeItems(kPageSize, result->page);
            break;
        case kUrovenSearch:
            ok = client.getItems(std::string(), kSearchTypes, start, kPageSize, level.searchTerm, std::string(),
                                 result->page);
            break;
        case kUrovenSeasons:
            ok = client.getSeasons(level.seriesId, result->page);
            break;
        case kUrovenEpisodes:
            ok = client.getEpisodes(level.seriesId, level.seasonId, result->page);
            break;
        // A live TV level has no list of items; the record stays not ok, with an empty error.
        default:
            return;
        }
        result->ok = ok;
        if (!ok) result->error = client.lastError;
    });
}

void NactiVerze(Stav& s, const std::string& itemId) {
    if (itemId == s.detailItemId) return;
    // Recorded before the checks below, so a call repeated with the same id returns at once, even
    // if no request was made. It also makes the answer for the previous item fail the comparison
    // in PrevzitVerze.
    s.detailItemId = itemId;
    s.detailVersions.clear();
    s.selectedVersionId.clear();
    // Asked for only at the change: while the request for the item shown before still runs, none is made.
    if (!s.signedIn || s.versionsJob.running()) return;
    auto result = std::make_shared<DetailVerziVysledek>();
    result->itemId = itemId;
    s.versionsResult = result;
    s.versionsJob.start([client = s.client, result]() mutable {
        net::EmbyItem item;
        if (!client.getItem(result->itemId, item)) return;
        result->versions = item.mediaSources;
        result->preferredMediaSourceId = item.mediaSourceId;
        result->ok = true;
    });
}

static void PushLevel(Stav& s, Uroven level) {
    s.levels.push_back(std::move(level));
    NactiSeznam(s, false);
}

void OtevriHledani(Stav& s, const std::string& term) {
    s.detailMessage.clear();
    // A search replaces the whole stack, so ZpetOUroven has nothing to return to until an item is
    // opened from the results.
    s.levels.clear();
    Uroven level;
    level.kind = kUrovenSearch;
    level.searchTerm = term;
    level.title = std::string(Translate("Hledání")) + ": " + term;
    PushLevel(s, std::move(level));
}

void OtevriRozkoukane(Stav& s) {
    s.detailMessage.clear();
    s.levels.clear();
    Uroven level;
    level.kind = kUrovenResume;
    level.title = Translate("Rozkoukané");
    PushLevel(s, std::move(level));
}

void OtevriKnihovnu(Stav& s, const net::EmbyView& view) {
    s.detailMessage.clear();
    s.levels.clear();
    Uroven level;
    level.title = view.name;
    if (view.collectionType == "livetv") {
        level.kind = kUrovenLiveTv;
        s.levels.push_back(std::move(level));
        // Channels loaded once are reused. After a failure both flags are false, so opening live
        // TV again repeats the request.
        if (!s.channelsLoaded && !s.channelsLoading) NactiKanaly(s);
        return;
    }
    level.kind = kUrovenLibrary;
    level.parentId = view.id;
    level.includeItemTypes = TypyProKolekci(view.collectionType);
    PushLevel(s, std::move(level));
}

void OtevriPolozku(Stav& s, const net::EmbyItem& item) {
    s.detailMessage.clear();
    if (s.levels.empty()) return;
    // A reference into s.levels, which the push in PushLevel can invalidate, so whatever is needed
    // from it goes into `level` first. The same holds for `item` if it is an element of s.items,
    // which NactiSeznam clears.
    const Uroven& current = s.levels.back();
    Uroven level;
    level.title = item.name.empty() ? item.id : item.name;
    if (item.type == "Series") {
        level.kind = kUrovenSeasons;
        level.seriesId = item.id;
    } else if (item.type == "Season") {
        level.kind = kUrovenEpisodes;
        // Episodes are requested by series and season together; the series id comes from the
        // seasons level, where the branch above stored it.
        level.seriesId = current.seriesId;
        level.seasonId = item.id;
    } else {
        level.kind = kUrovenLibrary;
        level.parentId = item.id;
        // A level without a type filter opens children without one; a filtered level passes on the
        // full kSearchTypes list, not its own narrower filter.
        level.includeItemTypes = current.includeItemTypes.empty() ? std::string() : kSearchTypes;
    }
    PushLevel(s, std::move(level));
}

void ZpetOUroven(Stav& s) {
    // The bottom level is never removed, so the stack does not become empty here.
    if (s.levels.size() < 2) return;
    s.levels.pop_back();
    s.detailMessage.clear();
    // The level returned to is loaded again from its first page, and its former selection is lost.
    // Live TV still has its channels and needs no list.
    if (s.levels.back().kind != kUrovenLiveTv) NactiSeznam(s, false);
}

bool JePodporovanaKnihovna(const std::string& collectionType) {
    static const char* const kShown[] = {"", "movies", "tvshows", "boxsets", "musicvideos", "playlists", "livetv"};
    for (const char* t : kShown)
        if (collectionType == t) return true;
    return false;
}

void PrevzitSeznamy(Stav& s) {
    // Moving the record out leaves the slot null, so an answer is taken over once. The blocks
    // below work the same way.
    if (s.infoJob.poll() && s.infoResult) {
        const std::shared_ptr<InfoVysledek> r = std::move(s.infoResult);
        if (r->ok) {
            s.serverText = "Emby " + r->info.version;
            if (!r->info.serverName.empty()) s.serverText += " (" + r->info.serverName + ")";
        }
    }
    if (s.librariesJob.poll() && s.librariesResult) {
        const std::shared_ptr<KnihovnyVysledek> r = std::move(s.librariesResult);
        s.librariesLoading = false;
        if (r->ok) {
            s.libraries.clear();
            for (const net::EmbyView& v : r->views)
                if (JePodporovanaKnihovna(v.collectionType)) s.libraries.push_back(v);
            s.librariesLoaded = true;
        } else {
            s.librariesError = r->error;
        }
    }
    if (s.listJob.poll() && s.listResult) {
        const std::shared_ptr<StrankaVysledek> r = std::move(s.listResult);
        s.listLoading = false;
        if (r->ok) {
            // Appending serves first and later pages alike, since NactiSeznam has already emptied
            // the list when a new one was started.
            for (net::EmbyItem& item : r->page.items)
                s.items.push_back(std::move(item));
            // Keeps the total from falling below what is held: a reported 0 with 50 items loaded
            // becomes 50.
            s.totalRecordCount = std::max(r->page.totalRecordCount, static_cast<int32_t>(s.items.size()));
        } else {
            s.listError = r->error;
        }
    }
    if (s.channelsJob.poll() && s.channelsResult) {
        const std::shared_ptr<KanalyVysledek> r = std::move(s.channelsResult);
        s.channelsLoading = false;
        if (r->ok) {
            s.channels = std::move(r->channels);
            s.programmes = std::move(r->programmes);
            s.channelsLoaded = true;
            // The selection is an index, so with 10 new channels a selected 12 would point past
            // the end and is cleared.
            if (s.selectedChannel >= static_cast<int32_t>(s.channels.size())) s.selectedChannel = -1;
        } else {
            s.channelsError = r->error;
        }
    }
}

void PrevzitVerze(Stav& s) {
    if (s.versionsJob.poll() && s.versionsResult) {
        const std::shared_ptr<DetailVerziVysledek> r = std::move(s.versionsResult);
        // The detail may have moved to another item while the job ran; versions of the earlier one
        // must not appear under it.
        if (r->ok && r->itemId == s.detailItemId) {
            s.detailVersions = r->versions;
            // The server's preferred version is only a default and does not replace a choice
            // already made.
            if (s.selectedVersionId.empty()) s.selectedVersionId = r->preferredMediaSourceId;
        }
    }
}

void PrevzitJobyProhlizece(Stav& s) {
    PrevzitSeznamy(s);
    PrevzitVerze(s);
}

} // namespace ui
