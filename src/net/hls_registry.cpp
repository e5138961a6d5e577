/*
 * Hands out readers for HLS addresses and keeps the process-wide bookkeeping behind them in one
 * Registry object. OpenHlsReader first tries to join a live session; failing that it holds the
 * address's opening claim while it checks the refusal and ended lists, fetches the playlist,
 * builds a session and enters it with its first reader. HlsDetachReader is the way back: it takes
 * the session from a reader and may park it until HlsReleaseParkedSessions lets it go. The session
 * map holds weak references, so strong ones taken under the registry mutex are kept in variables
 * that outlive the lock, because HlsForgetSession needs that same mutex.
 */
#include "net/hls_registry.h"

#include "net/hls_session.h"
#include "net/url_redact.h"
#include "platform/files.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// One entered session. The entry does not own it, so being listed here keeps no session alive.
struct SessionEntry {
    // Identity for HlsForgetSession. It can still be compared when the weak reference no longer
    // locks.
    HlsRelace* raw;
    // The way to a usable session: a null result of lock() means it is already going away, and
    // callers skip the entry.
    std::weak_ptr<HlsRelace> weak;
};

// A strong reference that keeps a session without readers, and so its data, alive until the
// deadline passes and a release call notices it.
struct Parked {
    std::shared_ptr<HlsRelace> session;
    Clock::time_point deadline;
};

// mutex guards every field up to endedPlaySessions; refusals has a mutex of its own. The code here
// takes the two one after the other, not nested.
struct Registry {
    std::mutex mutex;
    // A multimap, because an address can have an old session that is no longer reusable beside its
    // replacement.
    std::multimap<std::string, SessionEntry> sessions;
    // Addresses being opened right now. Presence means one thread holds the claim and others
    // asking for the address wait on openingDone.
    std::set<std::string> opening;
    std::condition_variable openingDone;
    std::vector<Parked> parked;
    // Oldest id at the front, without duplicates, at most kHlsEndedPlaySessions long.
    std::deque<std::string> endedPlaySessions;

    // Separate from the registry mutex, so a download thread can note a refusal without waiting
    // for work done on the sessions.
    std::mutex refusalsMutex;
    std::map<std::string, Clock::time_point> refusals;
};

// Never destroyed: sessions may leave it from threads that run at exit.
Registry& R() {
    static Registry* registry = new Registry;
    return *registry;
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Whole seconds for messages, cut toward zero: 12.9 becomes 12.
long long Whole(double seconds) {
    return static_cast<long long>(std::trunc(seconds));
}

// Under the registry mutex: every live session entered under exactly this address.
std::vector<std::shared_ptr<HlsRelace>> SessionsOf(Registry& r, const std::string& address) {
    // The caller must let these references go after unlocking. Entries whose session is already
    // expiring are left out.
    std::vector<std::shared_ptr<HlsRelace>> out;
    auto range = r.sessions.equal_range(address);
    for (auto it = range.first; it != range.second; ++it)
        if (auto s = it->second.weak.lock()) out.push_back(std::move(s));
    return out;
}

// Runs f over the live sessions of an address under the registry mutex; the
// references are dropped only after it is unlocked.
template <typename F> void ForSessionsOf(const std::string& address, F f) {
    // Declared outside the locked block so that it is destroyed after the unlock. If the last
    // reference went under the lock, a session that calls HlsForgetSession as it ends would wait
    // for a mutex its own thread holds. For the same reason f must not call a function that takes
    // the registry mutex.
    std::vector<std::shared_ptr<HlsRelace>> keep;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        keep = SessionsOf(R(), address);
        for (auto& s : keep)
            f(*s);
    }
}

// The reader of a running session that can still serve byte 0, or none with claimed set.
std::unique_ptr<HlsCtenar> FindOrClaimSession(const std::string& address, bool& claimed) {
    // Ends in one of two ways: a reader attached to a shared session, or null with claimed true,
    // after which the caller must release the claim. While another thread is opening the address
    // it waits, then searches again from the start.
    Registry& r = R();
    claimed = false;
    // Collects every reference locked below, so that none is dropped while the mutex is held.
    std::vector<std::shared_ptr<HlsRelace>> release;
    std::unique_ptr<HlsCtenar> reader;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        for (;;) {
            auto range = r.sessions.equal_range(address);
            for (auto it = range.first; it != range.second && !reader; ++it) {
                std::shared_ptr<HlsRelace> s = it->second.weak.lock();
                if (!s) continue;
                if (s->reusable()) {
                    reader = std::make_unique<HlsCtenar>();
                    reader->attach(s);
                    // The session has a reader again, so its parking ends. Without this the old
                    // deadline would stay in the list for a session that is in use. The local
                    // reference s keeps the session alive through the erase.
                    r.parked.erase(std::remove_if(r.parked.begin(), r.parked.end(),
                                                  [&](const Parked& p) { return p.session.get() == s.get(); }),
                                   r.parked.end());
                    release.push_back(std::move(s)); // the parked reference may have been the other one
                } else {
                    release.push_back(std::move(s));
                }
            }
            if (reader) break;
            // Search and claim happen under one lock, so two threads cannot both find nothing and
            // both start opening the address.
            if (!r.opening.count(address)) {
                r.opening.insert(address);
                claimed = true;
                break;
            }
            // The wait gives up the mutex. After waking, the loop looks again: a successful
            // opening has left a session to join, while a failed one lets one of the waiters claim
            // the address and try itself.
            r.openingDone.wait(lock);
        }
    }
    return reader;
}

void ReleaseOpeningClaim(const std::string& address) {
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        R().opening.erase(address);
    }
    // All waiters share one condition variable whatever their address. Waking just one could pick
    // a thread waiting for another address, which would go back to sleep.
    R().openingDone.notify_all();
}

// Releases the claim on every way out of the opening.
struct ClaimGuard {
    // A reference, not a copy: the string must outlive the guard, as the parameter of
    // OpenHlsReader does.
    const std::string& address;
    ~ClaimGuard() { ReleaseOpeningClaim(address); }
};

} // namespace

bool IsHlsUrl(const std::string& url) {
    // Decided from the address text alone, without asking the server.
    if (url.size() <= 6 || !io::IsHttpUrl(url)) return false;
    return platform::HasExtension(url, ".m3u8") || platform::HasExtension(url, ".m3u");
}

// Takes the first match, compares case exactly and decodes nothing. For "?x=1&id=ab&y=2" and the
// name "id" it gives "ab".
std::string UrlQueryValue(const std::string& address, const std::string& name) {
    const size_t q = address.find('?');
    if (q == std::string::npos) return {};
    const std::string pattern = name + "=";
    for (size_t i = q; i < address.size(); ++i) {
        // A name counts only right after '?' or '&', so looking for "id" does not stop at "xid=5".
        if (address[i] != '?' && address[i] != '&') continue;
        // The rest of the address only gets shorter from here, so no later position could hold the
        // pattern either.
        if (address.size() - (i + 1) < pattern.size()) break;
        if (address.compare(i + 1, pattern.size(), pattern) == 0) {
            const size_t from = i + 1 + pattern.size();
            const size_t end = address.find('&', from);
            return address.substr(from, end == std::string::npos ? std::string::npos : end - from);
        }
    }
    return {};
}

// Reads the leading digits and divides by ten million ticks a second: 6000000000 gives 600. A
// value that does not start with a digit gives -1, just like a missing one.
double StartTimeTicksSeconds(const std::string& address) {
    const std::string value = UrlQueryValue(address, "StartTimeTicks");
    uint64_t ticks = 0;
    size_t digits = 0;
    // Eighteen digits stay below 10^18, which fits a uint64_t, so the sum cannot overflow. Further
    // digits are ignored.
    while (digits < value.size() && digits < 18 && value[digits] >= '0' && value[digits] <= '9')
        ticks = ticks * 10 + static_cast<uint64_t>(value[digits++] - '0');
    if (digits == 0) return -1;
    return static_cast<double>(ticks) / 1e7;
}

void HlsForgetSession(const std::string& openUrl, HlsRelace* session) {
    std::lock_guard<std::mutex> lock(R().mutex);
    auto range = R().sessions.equal_range(openUrl);
    // Compares pointers because several sessions may be entered under one address. The loop must
    // end after the erase, since the iterator is no longer valid; a session that was never entered
    // is simply not found.
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.raw == session) {
            R().sessions.erase(it);
            return;
        }
}

void HlsDetachReader(HlsCtenar* reader) {
    // A reader without a session has nothing to give back, which makes a second call harmless.
    if (!reader->session_) return;
    std::shared_ptr<HlsRelace> session;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        // Detaching and parking share one lock with FindOrClaimSession, so an opening of the same
        // address sees the session either before the detach or already parked. A session that is
        // no longer running is not parked.
        if (reader->session_->detachReader(reader) && reader->session_->running()) {
            R().parked.push_back({reader->session_, Clock::now() + std::chrono::milliseconds(kHlsParkingMs)});
            platform::Log("hls: relace bez ctenaru odstavena na %lld s - dalsi otevreni teze adresy ji dostane i s "
                          "daty (%s)",
                          static_cast<long long>(kHlsParkingMs / 1000), reader->session_->describe().c_str());
        }
        session = std::move(reader->session_);
    }
    // Drops the reader's reference after the unlock. If the session was not parked and nobody else
    // holds it, it ends here.
    session.reset();
    // Nothing here runs a timer, so overdue sessions are looked for on occasions like this one.
    // The session parked just above has its full time ahead of it and stays.
    HlsReleaseParkedSessions(false);
}

void HlsReleaseParkedSessions(bool all) {
    // Receives the sessions to drop, so that their references go after the mutex is unlocked.
    std::vector<std::shared_ptr<HlsRelace>> taken;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        const auto now = Clock::now();
        auto& parked = R().parked;
        std::vector<Parked> keep;
        for (auto& p : parked) {
            if (all || now >= p.deadline) {
                taken.push_back(std::move(p.session));
            } else {
                keep.push_back(std::move(p));
            }
        }
        // The old vector is destroyed under the lock, but its session pointers have all been moved
        // out, so no session ends there.
        parked.swap(keep);
    }
    for (auto& s : taken)
        platform::Log("hls: relace bez ctenaru uvolnena (%s)", s->describe().c_str());
    // The actual release. It comes after the log lines, which still need the sessions.
    taken.clear();
}

void HlsReleaseExpiredParkedSessions() {
    HlsReleaseParkedSessions(false);
}

void HlsReleaseAllParkedSessions() {
    HlsReleaseParkedSessions(true);
}

void HlsMarkPlaySessionEnded(const std::string& id) {
    if (id.empty()) return;
    std::lock_guard<std::mutex> lock(R().mutex);
    auto& ended = R().endedPlaySessions;
    // A repeated id keeps its old place in the queue and is not moved to the back.
    if (std::find(ended.begin(), ended.end(), id) != ended.end()) return;
    ended.push_back(id);
    // Bounds the memory: with 64 ids stored, the 65th pushes out the oldest, which is then no
    // longer refused.
    while (ended.size() > kHlsEndedPlaySessions)
        ended.pop_front();
}

bool HlsIsPlaySessionEnded(const std::string& id) {
    // An address without a PlaySessionId gives an empty id and must not count as ended.
    if (id.empty()) return false;
    std::lock_guard<std::mutex> lock(R().mutex);
    auto& ended = R().endedPlaySessions;
    return std::find(ended.begin(), ended.end(), id) != ended.end();
}

bool HlsIsPlaySessionEndedForUrl(const std::string& address) {
    return HlsIsPlaySessionEnded(UrlQueryValue(address, "PlaySessionId"));
}

// Works across addresses, since the same play session can be open under several. The count covers
// only the sessions this call stopped itself.
int HlsCancelPlaySession(const std::string& id) {
    if (id.empty()) return 0;
    const std::string pattern = "PlaySessionId=" + id;
    std::vector<std::shared_ptr<HlsRelace>> keep;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        for (auto& [address, entry] : R().sessions) {
            if (address.find(pattern) == std::string::npos || entry.raw->isStopped()) continue;
            std::shared_ptr<HlsRelace> s = entry.weak.lock();
            if (!s) continue;
            // Keeps the session alive past the unlock even if cancelling makes its other owners
            // let go.
            keep.push_back(s);
            if (!s->isStopped()) {
                s->cancel("obsluha adresu opustila");
                ++count;
            }
        }
    }
    return count;
}

// The smallest length among the sessions with readers, which holds for all of them: 600 and 580
// give 580. A single session answering with a negative value makes the whole answer -1, as does
// having no reader at all.
double HlsPlaylistSeconds(const std::string& address) {
    double result = -1;
    bool any = false, negative = false;
    ForSessionsOf(address, [&](HlsRelace& s) {
        if (negative || s.readerCount() <= 0) return;
        const double v = s.playlistSecondsNow();
        if (v < 0) {
            negative = true;
            return;
        }
        result = any ? std::min(result, v) : v;
        any = true;
    });
    return negative || !any ? -1 : result;
}

// True needs at least one session with readers, and every such session must be a running VOD one.
// Parked sessions do not count.
bool HlsCanSeekInSource(const std::string& address) {
    bool any = false, broken = false;
    ForSessionsOf(address, [&](HlsRelace& s) {
        if (broken || s.readerCount() <= 0) return;
        if (!s.isVod() || !s.running()) {
            broken = true;
            return;
        }
        any = true;
    });
    return any && !broken;
}

// The earliest start target among the sessions with readers: 600 and 0 give 0. OpenHlsReader sets
// the target from StartTimeTicks or leaves it 0, so -1 is free to mean that nobody reads the
// address.
double HlsStreamStartTime(const std::string& address) {
    double result = -1;
    ForSessionsOf(address, [&](HlsRelace& s) {
        if (s.readerCount() <= 0) return;
        result = result < 0 ? s.startTarget : std::min(result, s.startTarget);
    });
    return result;
}

double HlsTitleSeconds(const std::string& address) {
    double result = -1;
    // Unlike the neighbouring queries this one also asks sessions without readers, and the largest
    // answer wins over a -1.
    ForSessionsOf(address, [&](HlsRelace& s) { result = std::max(result, s.titleSeconds()); });
    return result;
}

double HlsTranscodeSpeed(const std::string& address) {
    double result = -1;
    ForSessionsOf(address, [&](HlsRelace& s) {
        if (s.isStopped() || s.readerCount() <= 0) return;
        const double v = s.transcodeSpeed();
        // The slowest known speed. A session with a negative speed is passed over and does not
        // spoil the result, unlike in HlsPlaylistSeconds.
        if (v >= 0 && (result < 0 || v < result)) result = v;
    });
    return result;
}

// Asks the sessions of this exact address first, then those of any address with the same
// PlaySessionId, so trouble seen under one address also shows under its siblings. Sessions without
// readers are ignored in both rounds.
bool HlsSessionLooksDead(const std::string& address) {
    bool dead = false;
    ForSessionsOf(address, [&](HlsRelace& s) {
        if (s.readerCount() > 0 && s.looksDeadNow()) dead = true;
    });
    if (dead) return true;
    const std::string id = UrlQueryValue(address, "PlaySessionId");
    if (id.empty()) return false;
    // ForSessionsOf has already unlocked by now, so the mutex can be taken again; nesting the two
    // would hang the thread.
    std::vector<std::shared_ptr<HlsRelace>> keep;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        for (auto& [other, entry] : R().sessions) {
            if (UrlQueryValue(other, "PlaySessionId") != id) continue;
            std::shared_ptr<HlsRelace> s = entry.weak.lock();
            if (!s) continue;
            if (s->readerCount() > 0 && s->looksDeadNow()) dead = true;
            keep.push_back(std::move(s));
        }
    }
    return dead;
}

std::string HlsStatusText() {
    std::vector<std::shared_ptr<HlsRelace>> keep;
    std::string list;
    int n = 0, readers = 0, without = 0;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        for (auto& [address, entry] : R().sessions) {
            std::shared_ptr<HlsRelace> s = entry.weak.lock();
            if (!s || s->isStopped()) continue;
            const int count = s->readerCount();
            ++n;
            readers += count;
            if (count == 0) ++without;
            // Collected for every session but printed only when there are two or more.
            list += " [" + RedactUrlForLog(address) + " ctenaru " + std::to_string(count) + "]";
            keep.push_back(std::move(s));
        }
    }
    if (n == 0) return {};
    std::string text = "hls: relaci " + std::to_string(n) + ", ctenaru " + std::to_string(readers);
    if (without > 0) text += ", z toho bez ctenare " + std::to_string(without);
    if (n >= 2) text += " - POZOR, vic nez jedna relace naraz:" + list;
    return text;
}

bool HlsWasRefusedRecently(const std::string& address, int64_t* ms) {
    std::lock_guard<std::mutex> lock(R().refusalsMutex);
    const auto now = Clock::now();
    auto& refusals = R().refusals;
    // Each lookup also clears out the expired refusals of all addresses, so the map does not grow
    // with every address that ever failed.
    for (auto it = refusals.begin(); it != refusals.end();) {
        if (now - it->second >= std::chrono::milliseconds(kHlsRefusalMs)) {
            it = refusals.erase(it);
        } else {
            ++it;
        }
    }
    auto it = refusals.find(address);
    if (it == refusals.end()) return false;
    // The age of the refusal, not the time left; OpenHlsReader works out the rest from it.
    if (ms) *ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second).count();
    return true;
}

void HlsNoteRefusal(const std::string& address) {
    std::lock_guard<std::mutex> lock(R().refusalsMutex);
    // A repeated refusal overwrites the time, so the waiting period starts anew.
    R().refusals[address] = Clock::now();
}

void HlsResetRegistryForTesting() {
    {
        std::lock_guard<std::mutex> lock(R().refusalsMutex);
        R().refusals.clear();
    }
    std::lock_guard<std::mutex> lock(R().mutex);
    R().endedPlaySessions.clear();
}

HlsMediaPlaylistFetch FetchHlsMediaPlaylist(const std::string& address, std::shared_ptr<HttpCancel> cancel) {
    HlsMediaPlaylistFetch out;
    const std::string logName = RedactUrlForLog(address);
    // The token is passed on without a move because the variant's fetch may need it too.
    HlsPlaylistFetch fetch = HlsRelace::fetchPlaylist(address, cancel);
    if (!fetch.error.empty()) {
        out.error = "HLS playlist: " + fetch.error;
        out.logLine = "hls: otevreni selhalo (" + logName + "): " + fetch.error;
        return out;
    }
    out.finalUrl = std::move(fetch.finalUrl);
    out.playlist = std::move(fetch.playlist);
    if (!out.playlist.isMaster) return out;
    // Moved out and then reset, so that every error return below hands back an empty playlist and
    // not the master's leftovers. v refers into this local object, which lives to the end of the
    // function.
    const HlsPlaylist master = std::move(out.playlist);
    out.playlist = HlsPlaylist{};
    const int index = ChooseHlsVariant(master, kHlsVariantBandwidthLimit);
    if (index < 0) {
        out.error = "HLS: master playlist bez pouzitelne varianty";
        out.logLine = "hls: master bez varianty (" + logName + ")";
        return out;
    }
    const HlsVariant& v = master.variants[static_cast<size_t>(index)];
    char line[160];
    std::snprintf(line, sizeof line, ": %zu variant, vybrana %d: %lld b/s, %dx%d, ", master.variants.size(), index,
                  static_cast<long long>(v.bandwidth), v.width, v.height);
    // Filled in before the variant is fetched, so the choice can be logged even if that fetch
    // fails. The codecs are appended outside the fixed buffer because their length has no bound
    // here.
    out.masterLine = "hls: master (" + logName + ")" + line + (v.codecs.empty() ? "-" : v.codecs);
    HlsPlaylistFetch variant = HlsRelace::fetchPlaylist(v.url, std::move(cancel));
    if (!variant.error.empty()) {
        out.error = "HLS varianta: " + variant.error;
        out.logLine = "hls: media playlist varianty selhal (" + RedactUrlForLog(v.url) + "): " + variant.error;
        return out;
    }
    // Only one level of master is followed. logLine stays empty, so the caller has no failure line
    // to log.
    if (variant.playlist.isMaster) {
        out.error = "HLS: varianta odkazuje na dalsi master playlist (vnoreny master neumime)";
        return out;
    }
    out.playlist = std::move(variant.playlist);
    out.finalUrl = std::move(variant.finalUrl);
    return out;
}

std::unique_ptr<io::ByteSource> OpenHlsReader(const std::string& address, std::string* error) {
    if (!IsValidHttpUrl(address)) {
        SetError(error, "neplatna adresa (jen http/https, bez ridicich znaku, do 2000 znaku)");
        return nullptr;
    }
    const std::string logName = RedactUrlForLog(address);
    // Runs before the search, so that a session past its parking time is let go and not joined
    // because nobody had swept it out yet.
    HlsReleaseParkedSessions(false);
    bool claimed = false;
    if (std::unique_ptr<HlsCtenar> reader = FindOrClaimSession(address, claimed)) {
        platform::Log("hls: ctenar pripojen k bezici relaci - bez dotazu na server (%s)", reader->describe().c_str());
        return reader;
    }
    // Must come after the successful join has returned: a joining thread holds no claim, and a
    // guard made earlier could erase another thread's. From here on every return frees the address
    // for the waiters.
    ClaimGuard guard{address};

    int64_t ms = 0;
    if (HlsWasRefusedRecently(address, &ms)) {
        // For a refusal 12500 ms old, s is 12 and r is 47500 / 1000 + 1 = 48. The added one rounds
        // up, so the user is not told to come back too early.
        const long long s = ms / 1000, r = (kHlsRefusalMs - ms) / 1000 + 1;
        SetError(error, "HLS: tok pred " + std::to_string(s) +
                            " s nevydal ani bajt (segment 0 selhal), dalsi pokus az za " + std::to_string(r) + " s");
        platform::Log("hls: odmitnuto bez dotazu (%s): pred %lld s nevydal ani bajt, dalsi pokus za %lld s",
                      logName.c_str(), s, r);
        return nullptr;
    }
    const std::string id = UrlQueryValue(address, "PlaySessionId");
    if (HlsIsPlaySessionEnded(id)) {
        SetError(error, "HLS: sezeni " + id + " uz obsluha ukoncila (prekodovani na serveru nebezi)");
        platform::Log("hls: odmitnuto bez dotazu (%s): sezeni uz obsluha ukoncila", logName.c_str());
        return nullptr;
    }
    // Runs without the registry mutex, since it blocks on the network. Other addresses go on
    // undisturbed, and openers of this one are held back by the claim.
    HlsMediaPlaylistFetch fetch = FetchHlsMediaPlaylist(address);
    if (!fetch.masterLine.empty()) platform::Log("%s", fetch.masterLine.c_str());
    if (!fetch.error.empty()) {
        SetError(error, fetch.error);
        if (!fetch.logLine.empty()) platform::Log("%s", fetch.logLine.c_str());
        return nullptr;
    }
    std::string playlistUrl = std::move(fetch.finalUrl);
    HlsPlaylist playlist = std::move(fetch.playlist);
    // Also a precondition for the log line below, which reads segments.front().
    if (playlist.segments.empty()) {
        SetError(error, "HLS: playlist neobsahuje zadny segment");
        platform::Log("hls: playlist bez segmentu (%s)", logName.c_str());
        return nullptr;
    }
    uint64_t startSegment = 0;
    double startTarget = 0, startSegmentTime = 0;
    std::string note;
    const double x = StartTimeTicksSeconds(address);
    // Only a finished playlist gets a start position; a live one ignores StartTimeTicks. A value
    // of 1250000000 makes x 125; if the search then gives index 20 starting at 120 s, the session
    // begins with segment 20, and 125 stays the target inside it.
    if (playlist.endList && x > 0) {
        double t = 0;
        const int i = FindHlsSegmentForTime(playlist, x, &t);
        // A time that no segment covers is not an error: the session starts at the beginning and
        // the log says why.
        if (i < 0) {
            note = ", StartTimeTicks " + std::to_string(Whole(x)) +
                   " s je ZA KONCEM playlistu (nebo bez delek) - od zacatku";
        } else {
            startSegment = static_cast<uint64_t>(i);
            startTarget = x;
            startSegmentTime = t;
            note = ", zacina segmentem " + std::to_string(i) + " (" + std::to_string(Whole(t)) + " s), cil " +
                   std::to_string(Whole(x)) + " s podle StartTimeTicks";
        }
    }
    // Must stay ahead of the construction below, which moves the playlist away.
    platform::Log("hls: otevreno (%s): %zu segmentu od %lld, cilova delka %.1f s, %s%s", logName.c_str(),
                  playlist.segments.size(), static_cast<long long>(playlist.segments.front().sequence),
                  playlist.targetDuration, playlist.endList ? "VOD" : "zivy", note.c_str());
    if (!id.empty()) {
        // Done only once the new playlist is in hand, so a failed fetch or an empty playlist
        // leaves the older sessions running.
        const int n = HlsCancelPlaySession(id);
        if (n > 0)
            platform::Log("hls: nova relace tehoz sezeni - zruseno starych relaci: %d (server jim prekodovani stejne "
                          "zahodil) (%s)",
                          n, logName.c_str());
    }
    std::shared_ptr<HlsRelace> session;
    // Starting a thread can throw system_error. It is turned into an ordinary failure, and the
    // guard still releases the claim.
    try {
        session = std::make_shared<HlsRelace>(playlistUrl, std::move(playlist), logName, address, startSegment,
                                              startTarget, startSegmentTime);
    } catch (const std::system_error& e) {
        SetError(error, std::string("vlakno se nepodarilo spustit: ") + e.what());
        return nullptr;
    }
    auto reader = std::make_unique<HlsCtenar>();
    {
        std::unique_lock<std::mutex> lock(R().mutex);
        // Asked a second time because the play session may have been ended during the fetch. Check
        // and insert share one lock: either the mark is seen here, or the session is already in
        // the map for a later HlsCancelPlaySession to find. The list is searched directly because
        // HlsIsPlaySessionEnded would lock the same mutex again.
        if (!id.empty() &&
            std::find(R().endedPlaySessions.begin(), R().endedPlaySessions.end(), id) != R().endedPlaySessions.end()) {
            // Unlocked first, because the session is released below and must not end under the
            // registry mutex.
            lock.unlock();
            session->cancel("sezeni zakazano behem otevirani");
            SetError(error, "HLS: sezeni " + id + " obsluha ukoncila behem otevirani");
            platform::Log("hls: sezeni zakazano behem otevirani - relace se nezaklada (%s)", logName.c_str());
            reader.reset();
            session.reset();
            return nullptr;
        }
        R().sessions.insert({address, SessionEntry{session.get(), session}});
        // Attached under the same lock as the insert, so no other thread sees the new session
        // without its reader.
        reader->attach(session);
    }
    return reader;
}

} // namespace net
