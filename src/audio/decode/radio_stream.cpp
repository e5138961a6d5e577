#include "audio/decode/radio_stream.h"

#include "audio/core/decoder.h"
#include "audio/decode/aac_stream_decoder.h"
#include "audio/decode/mpeg_stream_decoder.h"
#include "audio/decode/stream_probe.h"
#include "audio/decode/vorbis_stream_decoder.h"
#include "net/url_redact.h"
#include "platform/log.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <cstring>

using audio::core::Result;

namespace {

constexpr uint64_t kMaxUnreadBytes = 2097152; // back-pressure on the network thread
constexpr uint64_t kKeptBehindRead = 262144;  // reach of a decoder's backward seek
constexpr size_t kNetworkReadBytes = 65536;
constexpr uint64_t kDecodeFrames = 1024;

// The stream a decoder opened through RadioVfs reads; set around Decoder::initVfs on the opening thread.
thread_local RadioStream* tOpening = nullptr;

Result VfsOpen(const char*, uint32_t mode, audio::core::VfsFile* file) {
    if (file == nullptr) return Result::InvalidArgs;
    if ((mode & audio::core::OpenModeWrite) != 0) return Result::InvalidOperation;
    if (tOpening == nullptr) return Result::DoesNotExist;
    *file = tOpening;
    return Result::Success;
}
Result VfsClose(audio::core::VfsFile) {
    return Result::Success;
}
// The sound library's WAV reader asks for the file's length by seeking to its end and back: a station's end is
// answered as lying far away (reads there find nothing), and the next seek from the start returns to the window.
constexpr int64_t kVirtualEnd = int64_t{1} << 40;
thread_local bool tAtVirtualEnd = false;

Result VfsRead(audio::core::VfsFile file, void* destination, size_t count, size_t* read) {
    if (tAtVirtualEnd) {
        if (read != nullptr) *read = 0;
        return count == 0 ? Result::Success : Result::AtEnd;
    }
    const uint64_t got = static_cast<RadioStream*>(file)->readBytes(destination, count);
    if (read != nullptr) *read = static_cast<size_t>(got);
    return got > 0 || count == 0 ? Result::Success : Result::AtEnd;
}
Result VfsWrite(audio::core::VfsFile, const void*, size_t, size_t* written) {
    if (written != nullptr) *written = 0;
    return Result::InvalidOperation;
}
Result VfsSeek(audio::core::VfsFile file, int64_t offset, audio::core::SeekOrigin origin) {
    if (origin == audio::core::SeekOrigin::End) {
        if (offset != 0) return Result::NotImplemented;
        tAtVirtualEnd = true;
        return Result::Success;
    }
    if (tAtVirtualEnd && origin == audio::core::SeekOrigin::Current) return Result::NotImplemented;
    tAtVirtualEnd = false;
    return static_cast<RadioStream*>(file)->seekBytes(offset, static_cast<int>(origin));
}
Result VfsTell(audio::core::VfsFile file, int64_t* cursor) {
    if (cursor == nullptr) return Result::InvalidArgs;
    *cursor = tAtVirtualEnd ? kVirtualEnd : static_cast<int64_t>(static_cast<RadioStream*>(file)->readPosition());
    return Result::Success;
}
Result VfsInfo(audio::core::VfsFile, audio::core::FileInfo* info) {
    if (info != nullptr) info->sizeInBytes = 0;
    return Result::Success;
}
const audio::core::VfsCallbacks kRadioVfs = {VfsOpen, VfsClose, VfsRead, VfsWrite, VfsSeek, VfsTell, VfsInfo};

RadioStream* Owner(audio::core::DataSource* ds) {
    return reinterpret_cast<RadioStream::Source*>(ds)->owner;
}
Result PcmRead(audio::core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    return Owner(ds)->readPcm(static_cast<float*>(out), frames, read);
}
Result PcmSeek(audio::core::DataSource* ds, uint64_t frame) {
    return frame == Owner(ds)->framesOut() ? Result::Success : Result::NotImplemented;
}
Result PcmFormat(audio::core::DataSource* ds, audio::core::SampleFormat* format, uint32_t* channels, uint32_t* rate,
                 audio::core::Channel* map, size_t capacity) {
    RadioStream* s = Owner(ds);
    if (format != nullptr) *format = audio::core::SampleFormat::F32;
    if (channels != nullptr) *channels = s->channels();
    if (rate != nullptr) *rate = s->sampleRate();
    if (map != nullptr) audio::core::StandardChannelMap(s->channels(), map, capacity);
    return Result::Success;
}
Result PcmCursor(audio::core::DataSource* ds, uint64_t* cursor) {
    if (cursor == nullptr) return Result::InvalidArgs;
    *cursor = Owner(ds)->framesOut();
    return Result::Success;
}
Result PcmLength(audio::core::DataSource*, uint64_t* length) {
    if (length == nullptr) return Result::InvalidArgs;
    *length = 0;
    return Result::NotImplemented; // an endless stream has no length
}
const audio::core::DataSourceVtable kPcmVtable = {PcmRead, PcmSeek, PcmFormat, PcmCursor, PcmLength, nullptr, 0};

} // namespace

int RadioReconnectDelayMs(int attempt) {
    int delay = 1000;
    for (int i = 1; i < attempt && delay < 15000; ++i)
        delay *= 2;
    return std::min(delay, 15000);
}

RadioStream::RadioStream() {
    source_.owner = this;
}

RadioStream::~RadioStream() {
    close();
}

audio::core::DataSource* RadioStream::dataSource() {
    return dataSourceReady_ ? &source_.base : nullptr;
}

void RadioStream::requestStop() {
    stop_.store(true);
    { std::lock_guard<std::mutex> lock(byteMutex_); }
    dataCond_.notify_all();
    spaceCond_.notify_all();
    { std::lock_guard<std::mutex> lock(stateMutex_); }
    stateCond_.notify_all();
    net::AbortActiveRequest(active_);
}

std::string RadioStream::currentTitle() const {
    std::lock_guard<std::mutex> lock(titleMutex_);
    return title_;
}

std::string RadioStream::lastError() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return lastError_;
}

uint64_t RadioStream::readPosition() const {
    std::lock_guard<std::mutex> lock(byteMutex_);
    return readPos_;
}

uint64_t RadioStream::bytesReceived() const {
    std::lock_guard<std::mutex> lock(byteMutex_);
    return writePos_;
}

void RadioStream::setTitle(const std::string& title) {
    std::lock_guard<std::mutex> lock(titleMutex_);
    title_ = title;
}

// ---- network side ----

void RadioStream::failConnect(bool firstAttempt, const std::string& reason) {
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

bool RadioStream::connect(const std::string& url, bool firstAttempt) {
    icy_.reset(0);
    net::HttpSession session;
    session.userAgent = "Ulvo/1.0";
    session.limits.connectMs = 8000;
    session.limits.sendMs = 8000;
    session.limits.receiveMs = 20000;
    std::shared_ptr<net::AsyncHttp> request = net::AsyncHttp::openRequest(session, "GET", url);
    if (!request) {
        failConnect(firstAttempt, "adresu nelze rozebrat");
        return false;
    }
    request->addHeader("Icy-MetaData", "1");
    net::StoreActiveRequest(active_, request);
    if (stop_.load()) {
        net::AbortActiveRequest(active_);
        failConnect(firstAttempt, "zruseno");
        return false;
    }
    if (!request->sendRequest({}) || !request->receiveResponse()) {
        net::AbortActiveRequest(active_);
        failConnect(firstAttempt, "server neodpovedel");
        return false;
    }
    // An error page is no stream: its body must never reach the decoder.
    int status = 0;
    if (!request->queryStatus(&status) || status < 200 || status > 299) {
        const std::string reason = "server odpovedel chybou " + std::to_string(status);
        platform::Log("radio: %s - %s", reason.c_str(), net::RedactUrlForLog(url).c_str());
        net::AbortActiveRequest(active_);
        failConnect(firstAttempt, reason);
        return false;
    }
    std::string value;
    icy_.reset(request->queryHeader("icy-metaint", value) ? net::ParseIcyMetaInterval(value) : 0);
    std::string contentType;
    if (request->queryHeader("Content-Type", contentType)) {
        const std::string ct = platform::ToLowerAscii(contentType);
        auto has = [&](const char* part) { return ct.find(part) != std::string::npos; };
        if (has("mpeg") || has("mp3"))
            format_ = 3;
        else if (has("ogg") || has("vorbis"))
            format_ = 4;
        else if (has("flac"))
            format_ = 2;
        else if (has("wav"))
            format_ = 1;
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
        if (!request->queryDataAvailable(&available) || available == 0) break;
        uint64_t got = 0;
        if (!request->readData(readBuffer.data(), std::min<uint64_t>(available, readBuffer.size()), &got) || got == 0)
            break;
        audioBuffer.clear();
        icy_.split(readBuffer.data(), static_cast<size_t>(got), audioBuffer, onTitle);
        if (!audioBuffer.empty()) appendAudio(audioBuffer);
    }
    net::AbortActiveRequest(active_);
    std::lock_guard<std::mutex> lock(byteMutex_);
    dataCond_.notify_all();
    return true;
}

void RadioStream::appendAudio(const std::vector<uint8_t>& audio) {
    std::unique_lock<std::mutex> lock(byteMutex_);
    spaceCond_.wait(lock, [&] { return writePos_ - readPos_ <= kMaxUnreadBytes || stop_.load(); });
    if (stop_.load()) return;
    bytes_.insert(bytes_.end(), audio.begin(), audio.end());
    writePos_ += audio.size();
    // Drop what lies well behind the reader, in large steps so that the front is not moved for every piece.
    if (readPos_ - windowStart_ > 2 * kKeptBehindRead) {
        const uint64_t drop = readPos_ - kKeptBehindRead - windowStart_;
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
        windowStart_ += drop;
    }
    dataCond_.notify_all();
}

void RadioStream::networkLoop(std::string url) {
    const bool firstOk = connect(url, true);
    int attempt = 0;
    while (!stop_.load() && firstOk) {
        ++attempt;
        const int delay = RadioReconnectDelayMs(attempt);
        reconnecting.store(true);
        reconnectAttempt.store(attempt);
        platform::Log("radio: vypadek spojeni, pokus %d o obnoveni za %d ms (%s)", attempt, delay,
                      net::RedactUrlForLog(url).c_str());
        if (!sleepUnlessStopped(delay)) break;
        connect(url, false);
    }
    reconnecting.store(false);
    stop_.store(true);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        stateCond_.notify_all();
    }
    std::lock_guard<std::mutex> lock(byteMutex_);
    dataCond_.notify_all();
    spaceCond_.notify_all();
}

bool RadioStream::sleepUnlessStopped(int milliseconds) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    stateCond_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return stop_.load(); });
    return !stop_.load();
}

bool RadioStream::waitForConnection(int seconds) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    stateCond_.wait_for(lock, std::chrono::seconds(seconds),
                        [&] { return connectionState.load() != 0 || stop_.load(); });
    return connectionState.load() == 1;
}

// ---- byte window readers ----

uint64_t RadioStream::readBytes(void* destination, uint64_t count) {
    std::unique_lock<std::mutex> lock(byteMutex_);
    if (timedReads_) {
        if (std::chrono::steady_clock::now() >= readDeadline_) return 0;
        dataCond_.wait_until(lock, readDeadline_,
                             [&] { return readPos_ != writePos_ || stop_.load() || !timedReads_; });
    } else {
        dataCond_.wait(lock, [&] { return readPos_ != writePos_ || stop_.load(); });
    }
    const uint64_t n = std::min(count, writePos_ - readPos_);
    if (n == 0) return 0;
    std::memcpy(destination, bytes_.data() + (readPos_ - windowStart_), static_cast<size_t>(n));
    readPos_ += n;
    spaceCond_.notify_all();
    return n;
}

Result RadioStream::seekBytes(int64_t offset, int origin) {
    std::unique_lock<std::mutex> lock(byteMutex_);
    int64_t target = 0;
    if (origin == static_cast<int>(audio::core::SeekOrigin::Start))
        target = offset;
    else if (origin == static_cast<int>(audio::core::SeekOrigin::Current))
        target = static_cast<int64_t>(readPos_) + offset;
    else
        return Result::NotImplemented;
    if (target < 0 || static_cast<uint64_t>(target) < windowStart_) return Result::NotImplemented;
    const uint64_t t = static_cast<uint64_t>(target);
    // The network thread stops appending 2 MiB ahead of the reader: a target further away can never arrive
    // (a WAV reader skipping an endless data chunk), so waiting for it would only wait for the deadline.
    if (t > readPos_ + kMaxUnreadBytes + kNetworkReadBytes) return Result::AtEnd;
    auto reached = [&] { return writePos_ >= t || stop_.load(); };
    if (timedReads_)
        dataCond_.wait_until(lock, readDeadline_, reached);
    else
        dataCond_.wait(lock, reached);
    if (writePos_ < t) return Result::AtEnd;
    readPos_ = t;
    spaceCond_.notify_all();
    return Result::Success;
}

bool RadioStream::looksLikeAdts() {
    std::vector<uint8_t> head;
    {
        std::unique_lock<std::mutex> lock(byteMutex_);
        dataCond_.wait_until(lock, readDeadline_, [&] { return writePos_ - readPos_ >= 4096 || stop_.load(); });
        const uint64_t unread = writePos_ - readPos_;
        if (unread < 64) return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(unread, 4096));
        const uint8_t* at = bytes_.data() + (readPos_ - windowStart_);
        head.assign(at, at + n);
    }
    for (size_t i = 0; i + 7 <= head.size(); ++i) {
        size_t pos = i;
        int frames = 0;
        audio::AdtsHeader h;
        while (frames < 3 && pos + 7 <= head.size() &&
               audio::ParseAdtsHeader(head.data() + pos, head.size() - pos, &h) && h.frameLength > 0 &&
               pos + static_cast<size_t>(h.frameLength) <= head.size()) {
            pos += static_cast<size_t>(h.frameLength);
            ++frames;
        }
        if (frames == 3) return true;
    }
    return false;
}

bool RadioStream::startsWithOgg() {
    std::unique_lock<std::mutex> lock(byteMutex_);
    dataCond_.wait_until(lock, readDeadline_, [&] { return writePos_ - readPos_ >= 4 || stop_.load(); });
    if (writePos_ - readPos_ < 4) return false;
    return std::memcmp(bytes_.data() + (readPos_ - windowStart_), "OggS", 4) == 0;
}

// ---- opening and decoding ----

bool RadioStream::chooseDecoder() {
    auto reader = [this](void* destination, uint64_t count) { return readBytes(destination, count); };
    if (isAac_ || looksLikeAdts()) {
        auto aac = std::make_unique<audio::AacStreamDecoder>();
        if (!aac->open(reader)) return false;
        platform::Log("radio: hraje pres systemovy dekoder AAC (%u Hz, %u kanalu) - s nazvy skladeb", aac->sampleRate(),
                      aac->channels());
        aacDecoder_ = std::move(aac);
        return true;
    }
    const int32_t format = format_.load();
    if (format == 4 || (format == 0 && startsWithOgg())) {
        auto vorbis = std::make_unique<audio::VorbisStreamDecoder>();
        if (!vorbis->open(reader, [this](const std::string& title) { setTitle(title); })) return false;
        vorbisDecoder_ = std::move(vorbis);
        return true;
    }
    if (format == 0 || format == 3) {
        auto mpeg = std::make_unique<audio::MpegStreamDecoder>();
        if (!mpeg->open(reader)) return false;
        mpegDecoder_ = std::move(mpeg);
        return true;
    }
    // WAV and FLAC through the sound library's own decoders, reading the byte window as a file without an end.
    audio::core::DecoderConfig config = audio::core::DecoderConfigInit(audio::core::SampleFormat::F32, 0, 0);
    config.encodingFormat = static_cast<audio::core::EncodingFormat>(format);
    auto decoder = std::make_unique<audio::core::Decoder>();
    tOpening = this;
    tAtVirtualEnd = false;
    const Result r = decoder->initVfs(&kRadioVfs, "radio-stream", &config);
    tOpening = nullptr;
    tAtVirtualEnd = false;
    if (r != Result::Success) return false;
    decoder_ = std::move(decoder);
    return true;
}

bool RadioStream::open(const std::string& url) {
    close();
    stop_.store(false);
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
    if (!waitForConnection(12)) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (lastError_.empty()) lastError_ = stop_.load() ? "zruseno" : "server neodpovedel vcas";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(byteMutex_);
        readDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        timedReads_ = true;
    }
    const bool chosen = chooseDecoder();
    {
        std::lock_guard<std::mutex> lock(byteMutex_);
        timedReads_ = false;
        dataCond_.notify_all();
    }
    auto fail = [this](const char* reason) {
        close();
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_ = reason;
        return false;
    };
    if (!chosen) return fail("stanice nevysila zvuk, ktery umime dekodovat");
    if (aacDecoder_) {
        channels_ = aacDecoder_->channels();
        sampleRate_ = aacDecoder_->sampleRate();
    } else if (vorbisDecoder_) {
        channels_ = vorbisDecoder_->channels();
        sampleRate_ = vorbisDecoder_->sampleRate();
    } else if (mpegDecoder_) {
        channels_ = mpegDecoder_->channels();
        sampleRate_ = mpegDecoder_->sampleRate();
    } else {
        audio::core::SampleFormat f{};
        if (decoder_->getDataFormat(&f, &channels_, &sampleRate_) != Result::Success) channels_ = sampleRate_ = 0;
    }
    if (channels_ == 0 || sampleRate_ == 0) return fail("stanice nevysila zvuk, ktery umime dekodovat");
    pcmRing_.assign(static_cast<size_t>(sampleRate_ * 4.0) * channels_, 0.0f);
    pcmWritten_.store(0);
    pcmRead_.store(0);
    framesOut_.store(0);
    if (audio::core::DataSourceInit(&source_.base, &kPcmVtable) != Result::Success) return fail("chyba zdroje dat");
    dataSourceReady_ = true;
    decoderThread_ = std::thread([this] { decoderLoop(); });
    const uint64_t target = static_cast<uint64_t>(sampleRate_ * 0.25) * channels_;
    const auto begin = std::chrono::steady_clock::now();
    while (pcmWritten_.load() - pcmRead_.load() < target && !stop_.load() &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

uint64_t RadioStream::readSource(float* out, uint64_t frames, bool& failed) {
    failed = false;
    if (aacDecoder_) {
        uint64_t got = 0;
        const Result r = audio::core::DataSourceRead(&aacDecoder_->base, out, frames, &got);
        failed = r != Result::Success;
        return got;
    }
    if (vorbisDecoder_) {
        const uint64_t got = vorbisDecoder_->readFrames(out, frames);
        failed = got == 0;
        return got;
    }
    if (mpegDecoder_) {
        const uint64_t got = mpegDecoder_->readFrames(out, frames);
        failed = got == 0;
        return got;
    }
    if (decoder_) {
        uint64_t got = 0;
        const Result r = decoder_->readFrames(out, frames, &got);
        failed = r != Result::Success;
        return got;
    }
    failed = true;
    return 0;
}

void RadioStream::decoderLoop() {
    const uint64_t ch = channels_;
    const uint64_t ringSize = pcmRing_.size();
    if (ch == 0 || ringSize == 0) return;
    std::vector<float> buffer(kDecodeFrames * ch);
    while (!stop_.load()) {
        bool failed = false;
        const uint64_t got = readSource(buffer.data(), kDecodeFrames, failed);
        if (got == 0) {
            if (failed) sleepUnlessStopped(20);
            continue;
        }
        const uint64_t samples = got * ch;
        // Wait for room; the audio thread frees it without signalling, so look again every few milliseconds.
        while (!stop_.load() && ringSize - (pcmWritten_.load() - pcmRead_.load(std::memory_order_acquire)) < samples)
            sleepUnlessStopped(5);
        if (stop_.load()) return;
        uint64_t w = pcmWritten_.load(std::memory_order_relaxed);
        for (uint64_t i = 0; i < samples; ++i)
            pcmRing_[(w + i) % ringSize] = buffer[i];
        pcmWritten_.store(w + samples, std::memory_order_release);
    }
}

Result RadioStream::readPcm(float* out, uint64_t frames, uint64_t* framesRead) {
    if (framesRead != nullptr) *framesRead = 0;
    const uint64_t ch = channels_;
    if (ch == 0 || pcmRing_.empty()) return Result::InvalidOperation;
    const uint64_t n = readAvailable(out, frames) * ch;
    if (stop_.load() && n == 0) return Result::AtEnd;
    // Gaps (start-up, dropouts) are heard as silence; the sound ends only after a stop.
    std::fill(out + n, out + frames * ch, 0.0f);
    framesOut_.fetch_add(frames, std::memory_order_relaxed);
    if (framesRead != nullptr) *framesRead = frames;
    return Result::Success;
}

uint64_t RadioStream::readAvailable(float* out, uint64_t frames) {
    const uint64_t ch = channels_;
    const uint64_t ringSize = pcmRing_.size();
    if (ch == 0 || ringSize == 0) return 0;
    const uint64_t r = pcmRead_.load(std::memory_order_relaxed);
    const uint64_t filled = pcmWritten_.load(std::memory_order_acquire) - r;
    const uint64_t n = std::min(filled, frames * ch) / ch * ch;
    for (uint64_t i = 0; i < n; ++i)
        out[i] = pcmRing_[(r + i) % ringSize];
    pcmRead_.store(r + n, std::memory_order_release);
    return n / ch;
}

void RadioStream::close() {
    requestStop();
    if (decoderThread_.joinable()) decoderThread_.join();
    if (networkThread_.joinable()) networkThread_.join();
    if (dataSourceReady_) audio::core::DataSourceUninit(&source_.base);
    dataSourceReady_ = false;
    decoder_.reset();
    aacDecoder_.reset();
    vorbisDecoder_.reset();
    mpegDecoder_.reset();
    channels_ = 0;
    sampleRate_ = 0;
    reconnecting.store(false);
    reconnectAttempt.store(0);
    pcmRing_.clear();
    pcmWritten_.store(0);
    pcmRead_.store(0);
}
