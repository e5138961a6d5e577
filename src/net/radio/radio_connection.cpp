/*
 * Runs a station's download on its own thread and hands the audio to a blocking reader through a
 * byte window. networkLoop calls connect, which reads the answer, passes it through the ICY
 * splitter and appends the audio; when the answer ends, the loop pauses and connects again.
 * windowStart_ <= readPos_ <= writePos_ are stream offsets that run on across reconnects, and
 * bytes_[0] lies at windowStart_. byteMutex_ guards the window, with dataCond_ waking readers and
 * spaceCond_ the network thread; stateMutex_ and stateCond_ serve connecting, accepting and
 * pausing. stop_ ends every wait.
 */
#include "net/radio/radio_connection.h"

#include "net/url_redact.h"
#include "platform/log.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <cstring>

namespace net {

namespace {

constexpr uint64_t kMaxUnreadBytes = 2097152; // back-pressure on the network thread
constexpr uint64_t kKeptBehindRead = 262144;  // reach of a decoder's backward seek
constexpr size_t kNetworkReadBytes = 65536;

} // namespace

// Attempt 5 doubles 1000 up to 16000, where the loop ends, and the final min makes it 15000; an
// attempt of 1 or less gives 1000.
int RadioReconnectDelayMs(int attempt) {
    int delay = 1000;
    for (int i = 1; i < attempt && delay < 15000; ++i)
        delay *= 2;
    return std::min(delay, 15000);
}

RadioConnection::~RadioConnection() {
    close();
}

void RadioConnection::start(const std::string& url, bool heldUntilAccepted) {
    // All state is reset before the thread is created, since the thread reads stop_ and accepted_
    // from its first steps.
    stop_.store(false);
    accepted_.store(!heldUntilAccepted);
    connectionState.store(0);
    {
        std::lock_guard<std::mutex> lock(byteMutex_);
        bytes_.clear();
        windowStart_ = readPos_ = writePos_ = 0;
        timedReads_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_.clear();
    }
    format_ = 0;
    isAac_ = false;
    setTitle({});
    networkThread_ = std::thread([this, url] { networkLoop(url); });
}

void RadioConnection::accept() {
    {
        // Set under the mutex so that networkLoop cannot test accepted_, miss this change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> lock(stateMutex_);
        accepted_.store(true);
    }
    stateCond_.notify_all();
}

void RadioConnection::requestStop() {
    // The flag goes up first, then each mutex is taken and released once. A thread that tested
    // stop_ just before holds that mutex until it really waits, so the notification after it
    // cannot be lost. The abort comes last and ends a request that blocks in the network.
    stop_.store(true);
    { std::lock_guard<std::mutex> lock(byteMutex_); }
    dataCond_.notify_all();
    spaceCond_.notify_all();
    { std::lock_guard<std::mutex> lock(stateMutex_); }
    stateCond_.notify_all();
    AbortActiveRequest(active_);
}

void RadioConnection::close() {
    requestStop();
    // Not joinable before the first start or after an earlier close, which makes repeated calls
    // harmless. The flags are cleared after the join, when the network thread can no longer set
    // them.
    if (networkThread_.joinable()) networkThread_.join();
    reconnecting.store(false);
    reconnectAttempt.store(0);
}

std::string RadioConnection::currentTitle() const {
    std::lock_guard<std::mutex> lock(titleMutex_);
    return title_;
}

void RadioConnection::setTitle(const std::string& title) {
    std::lock_guard<std::mutex> lock(titleMutex_);
    title_ = title;
}

std::string RadioConnection::lastError() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return lastError_;
}

void RadioConnection::setError(const std::string& reason) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    lastError_ = reason;
}

void RadioConnection::setErrorUnlessSet(const std::string& reason) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    // Keeps the earliest reason, so a follow-up failure does not hide its cause.
    if (lastError_.empty()) lastError_ = reason;
}

uint64_t RadioConnection::readPosition() const {
    std::lock_guard<std::mutex> lock(byteMutex_);
    return readPos_;
}

uint64_t RadioConnection::bytesReceived() const {
    std::lock_guard<std::mutex> lock(byteMutex_);
    return writePos_;
}

// ---- network thread ----

void RadioConnection::failConnect(bool firstAttempt, const std::string& reason) {
    // Later attempts leave lastError_ and connectionState alone. The reason is stored before the
    // state becomes 2, so an owner woken by the state finds it in place.
    if (firstAttempt) {
        {
            std::lock_guard<std::mutex> lock(errorMutex_);
            lastError_ = reason;
        }
        std::lock_guard<std::mutex> lock(stateMutex_);
        connectionState.store(2);
        stateCond_.notify_all();
    }
    std::lock_guard<std::mutex> lock(byteMutex_);
    dataCond_.notify_all();
}

bool RadioConnection::connect(const std::string& url, bool firstAttempt) {
    // Drops the framing of the previous connection, which may have ended inside a metadata block.
    icy_.reset(0);
    HttpSession session;
    session.userAgent = "Ulvo/1.0";
    session.limits.connectMs = 8000;
    session.limits.sendMs = 8000;
    session.limits.receiveMs = 20000;
    std::shared_ptr<AsyncHttp> request = AsyncHttp::openRequest(session, "GET", url);
    if (!request) {
        failConnect(firstAttempt, "adresu nelze rozebrat");
        return false;
    }
    request->addHeader("Icy-MetaData", "1");
    StoreActiveRequest(active_, request);
    // Tested after the request is stored: a stop that came earlier found no request of this
    // attempt to abort, while a later one finds it in active_.
    if (stop_.load()) {
        AbortActiveRequest(active_);
        failConnect(firstAttempt, "zruseno");
        return false;
    }
    if (!request->sendRequest({}) || !request->receiveResponse()) {
        AbortActiveRequest(active_);
        failConnect(firstAttempt, "server neodpovedel");
        return false;
    }
    // Whatever the status, the answer is the station's: its body goes to the decoder, which recognises an error
    // page as no sound.
    std::string value;
    icy_.reset(request->queryHeader("icy-metaint", value) ? ParseIcyMetaInterval(value) : 0);
    std::string contentType;
    if (request->queryHeader("Content-Type", contentType)) {
        const std::string ct = platform::ToLowerAscii(contentType);
        // The first matching test wins. A type that matches none leaves the hints of an earlier
        // connection as they are.
        auto has = [&](const char* part) { return ct.find(part) != std::string::npos; };
        if (has("mpeg") || has("mp3"))
            format_ = static_cast<int32_t>(RadioContentFormat::Mp3);
        else if (has("ogg") || has("vorbis"))
            format_ = static_cast<int32_t>(RadioContentFormat::Vorbis);
        else if (has("flac"))
            format_ = static_cast<int32_t>(RadioContentFormat::Flac);
        else if (has("wav"))
            format_ = static_cast<int32_t>(RadioContentFormat::Wav);
        else if (has("aac"))
            isAac_ = true;
    }
    if (reconnecting.load()) {
        reconnecting.store(false);
        platform::Log("radio: spojeni obnoveno (pokus %d)", reconnectAttempt.load());
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        connectionState.store(1);
        stateCond_.notify_all();
    }
    std::vector<uint8_t> readBuffer(kNetworkReadBytes);
    std::vector<uint8_t> audioBuffer;
    audioBuffer.reserve(kNetworkReadBytes);
    const auto onTitle = [this](const std::string& title) { setTitle(title); };
    while (!stop_.load()) {
        uint64_t available = 0;
        // A failed query and an answer with nothing left both end the loop; networkLoop treats
        // either as a dropout unless stopped.
        if (!request->queryDataAvailable(&available) || available == 0) break;
        uint64_t got = 0;
        if (!request->readData(readBuffer.data(), std::min<uint64_t>(available, readBuffer.size()), &got) || got == 0)
            break;
        audioBuffer.clear();
        icy_.split(readBuffer.data(), static_cast<size_t>(got), audioBuffer, onTitle);
        // A piece made up of metadata alone leaves no audio to append.
        if (!audioBuffer.empty()) appendAudio(audioBuffer);
    }
    AbortActiveRequest(active_);
    std::lock_guard<std::mutex> lock(byteMutex_);
    dataCond_.notify_all();
    // True means that the server answered, even if the stream has ended since.
    return true;
}

void RadioConnection::appendAudio(const std::vector<uint8_t>& audio) {
    std::unique_lock<std::mutex> lock(byteMutex_);
    // The limit is tested before the append, so one more piece of up to 64 KiB can take the unread
    // part beyond 2 MiB.
    spaceCond_.wait(lock, [&] { return writePos_ - readPos_ <= kMaxUnreadBytes || stop_.load(); });
    if (stop_.load()) return;
    bytes_.insert(bytes_.end(), audio.begin(), audio.end());
    writePos_ += audio.size();
    // Keep only the reach of a backward seek behind the reader.
    if (readPos_ - windowStart_ > kKeptBehindRead) {
        // With windowStart_ 0 and readPos_ 300000, 37856 bytes are dropped and windowStart_
        // becomes 37856, leaving 262144 behind the reader.
        const uint64_t drop = readPos_ - kKeptBehindRead - windowStart_;
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
        windowStart_ += drop;
    }
    dataCond_.notify_all();
}

void RadioConnection::networkLoop(std::string url) {
    // Only the first result decides whether the loop runs; a failed reconnect just leads to the
    // next, longer pause.
    const bool firstOk = connect(url, true);
    int attempt = 0;
    while (!stop_.load() && firstOk) {
        {
            std::unique_lock<std::mutex> lock(stateMutex_);
            stateCond_.wait(lock, [&] { return accepted_.load() || stop_.load(); });
        }
        if (stop_.load()) break;
        ++attempt;
        const int delay = RadioReconnectDelayMs(attempt);
        reconnecting.store(true);
        reconnectAttempt.store(attempt);
        platform::Log("radio: vypadek spojeni, pokus %d o obnoveni za %d ms (%s)", attempt, delay,
                      RedactUrlForLog(url).c_str());
        if (!sleepUnlessStopped(delay)) break;
        connect(url, false);
    }
    reconnecting.store(false);
    // Also set when the first connection failed, so that readers stop waiting for bytes that
    // nobody will deliver.
    stop_.store(true);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        stateCond_.notify_all();
    }
    std::lock_guard<std::mutex> lock(byteMutex_);
    dataCond_.notify_all();
    spaceCond_.notify_all();
}

bool RadioConnection::sleepUnlessStopped(int milliseconds) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    stateCond_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stop_.load(); });
    return !stop_.load();
}

bool RadioConnection::waitForConnection(int seconds) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    stateCond_.wait_for(lock, std::chrono::seconds(seconds),
                        [&] { return connectionState.load() != 0 || stop_.load(); });
    // A timeout, a failed first attempt and a stop before the answer all give false.
    return connectionState.load() == 1;
}

// ---- byte window readers ----

void RadioConnection::setReadDeadline(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(byteMutex_);
    readDeadline_ = deadline;
    timedReads_ = true;
}

void RadioConnection::clearReadDeadline() {
    std::lock_guard<std::mutex> lock(byteMutex_);
    timedReads_ = false;
    // Wakes a timed readBytes, whose condition also tests timedReads_; with nothing unread it then
    // returns 0.
    dataCond_.notify_all();
}

uint64_t RadioConnection::readBytes(void* destination, uint64_t count) {
    std::unique_lock<std::mutex> lock(byteMutex_);
    if (timedReads_) {
        // Once the deadline has passed, nothing is handed out, even if unread bytes are waiting.
        if (std::chrono::steady_clock::now() >= readDeadline_) return 0;
        dataCond_.wait_until(lock, readDeadline_,
                             [&] { return readPos_ != writePos_ || stop_.load() || !timedReads_; });
    } else {
        dataCond_.wait(lock, [&] { return readPos_ != writePos_ || stop_.load(); });
    }
    // Bytes still unread at a stop are delivered first; 0 follows when they are used up.
    const uint64_t n = std::min(count, writePos_ - readPos_);
    if (n == 0) return 0;
    std::memcpy(destination, bytes_.data() + (readPos_ - windowStart_), static_cast<size_t>(n));
    readPos_ += n;
    spaceCond_.notify_all();
    return n;
}

RadioSeekResult RadioConnection::seekBytes(int64_t offset, RadioSeekFrom from) {
    std::unique_lock<std::mutex> lock(byteMutex_);
    const int64_t target = from == RadioSeekFrom::Start ? offset : static_cast<int64_t>(readPos_) + offset;
    // With windowStart_ 37856 and readPos_ 300000, a move of -270000 aims at 30000, which is
    // already dropped.
    if (target < 0 || static_cast<uint64_t>(target) < windowStart_) return RadioSeekResult::OutOfWindow;
    const uint64_t t = static_cast<uint64_t>(target);
    // The network thread stops appending 2 MiB ahead of the reader: a target further away can never arrive
    // (a WAV reader skipping an endless data chunk), so waiting for it would only wait for the deadline.
    if (t > readPos_ + kMaxUnreadBytes + kNetworkReadBytes) return RadioSeekResult::NotThere;
    auto reached = [&] { return writePos_ >= t || stop_.load(); };
    if (timedReads_)
        dataCond_.wait_until(lock, readDeadline_, reached);
    else
        dataCond_.wait(lock, reached);
    // A stop does not prevent a seek to bytes that have already arrived. On failure readPos_ stays
    // where it was.
    if (writePos_ < t) return RadioSeekResult::NotThere;
    readPos_ = t;
    spaceCond_.notify_all();
    return RadioSeekResult::Done;
}

std::vector<uint8_t> RadioConnection::peekBytes(uint64_t wanted, uint64_t most) {
    std::unique_lock<std::mutex> lock(byteMutex_);
    // Waits against readDeadline_ without looking at timedReads_, so setReadDeadline must come
    // first. The copy may be shorter than wanted, and since readPos_ does not move, the next read
    // gets the same bytes.
    dataCond_.wait_until(lock, readDeadline_, [&] { return writePos_ - readPos_ >= wanted || stop_.load(); });
    const size_t n = static_cast<size_t>(std::min(writePos_ - readPos_, most));
    const uint8_t* at = bytes_.data() + (readPos_ - windowStart_);
    return std::vector<uint8_t>(at, at + n);
}

} // namespace net
