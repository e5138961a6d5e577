/*
 * Turns a live radio address into 32-bit float sound that a reader pulls as a data source. open()
 * connects, picks one of four decoders by the declared format and the first bytes, and starts a
 * thread that decodes into a ring of floats. That thread advances pcmWritten_ and readPcm()
 * advances pcmRead_, so one writer and one reader share the ring without a lock. Both counters run
 * on past the ring's size and are reduced to an index only at the access. When the ring runs dry
 * the reader gets silence, and the sound ends only once the connection is stopped. close() stops
 * and joins the thread before it drops what the thread uses.
 */
#include "audio/decode/radio_stream.h"

#include "audio/core/decoder.h"
#include "audio/decode/aac_stream_decoder.h"
#include "audio/decode/mpeg_stream_decoder.h"
#include "audio/decode/stream_probe.h"
#include "audio/decode/vorbis_stream_decoder.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using audio::core::Result;

namespace {

// Frames asked of the decoder at a time, 2048 floats in stereo. decoderLoop() waits until a whole
// block fits, so the ring must never be smaller than one block.
constexpr uint64_t kDecodeFrames = 1024;

// The connection a decoder opened through RadioVfs reads; set around Decoder::initVfs on the opening thread.
thread_local net::RadioConnection* tOpening = nullptr;

// The path is ignored: the connection comes from tOpening, so an open works only on the thread
// that is inside initVfs in chooseDecoder().
Result VfsOpen(const char*, uint32_t mode, audio::core::VfsFile* file) {
    if (file == nullptr) return Result::InvalidArgs;
    if ((mode & audio::core::OpenModeWrite) != 0) return Result::InvalidOperation;
    if (tOpening == nullptr) return Result::DoesNotExist;
    *file = tOpening;
    return Result::Success;
}
// The handle is borrowed: connection_ belongs to the RadioStream, which closes it in its own
// close().
Result VfsClose(audio::core::VfsFile) {
    return Result::Success;
}
// The sound library's WAV reader asks for the file's length by seeking to its end and back: a station's end is
// answered as lying far away (reads there find nothing), and the next seek from the start returns to the window.
constexpr int64_t kVirtualEnd = int64_t{1} << 40;
// Kept per thread and not per connection, which is why chooseDecoder() clears it both before and
// after initVfs.
thread_local bool tAtVirtualEnd = false;

Result VfsRead(audio::core::VfsFile file, void* destination, size_t count, size_t* read) {
    if (tAtVirtualEnd) {
        if (read != nullptr) *read = 0;
        return count == 0 ? Result::Success : Result::AtEnd;
    }
    const uint64_t got = static_cast<net::RadioConnection*>(file)->readBytes(destination, count);
    if (read != nullptr) *read = static_cast<size_t>(got);
    // A short read is a success; the end is reported only when bytes were asked for and none came.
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
    // At the virtual end there is no real position to count from, so a relative seek is refused
    // and the flag stays set.
    if (tAtVirtualEnd && origin == audio::core::SeekOrigin::Current) return Result::NotImplemented;
    tAtVirtualEnd = false;
    net::RadioSeekFrom from;
    if (origin == audio::core::SeekOrigin::Start)
        from = net::RadioSeekFrom::Start;
    else if (origin == audio::core::SeekOrigin::Current)
        from = net::RadioSeekFrom::Current;
    else
        return Result::NotImplemented;
    // A place outside the window is answered as an unsupported seek, one that is not there as the
    // end of the data.
    switch (static_cast<net::RadioConnection*>(file)->seekBytes(offset, from)) {
    case net::RadioSeekResult::Done:
        return Result::Success;
    case net::RadioSeekResult::OutOfWindow:
        return Result::NotImplemented;
    case net::RadioSeekResult::NotThere:
        break;
    }
    return Result::AtEnd;
}
// At the virtual end this gives 2^40, so a caller that seeks to the end and asks for the position
// takes the file to be 1099511627776 bytes long.
Result VfsTell(audio::core::VfsFile file, int64_t* cursor) {
    if (cursor == nullptr) return Result::InvalidArgs;
    *cursor =
        tAtVirtualEnd ? kVirtualEnd : static_cast<int64_t>(static_cast<net::RadioConnection*>(file)->readPosition());
    return Result::Success;
}
Result VfsInfo(audio::core::VfsFile, audio::core::FileInfo* info) {
    if (info != nullptr) info->sizeInBytes = 0;
    return Result::Success;
}
const audio::core::VfsCallbacks kRadioVfs = {VfsOpen, VfsClose, VfsRead, VfsWrite, VfsSeek, VfsTell, VfsInfo};

// The cast holds only while base is the first member of Source.
RadioStream* Owner(audio::core::DataSource* ds) {
    return reinterpret_cast<RadioStream::Source*>(ds)->owner;
}
Result PcmRead(audio::core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    return Owner(ds)->readPcm(static_cast<float*>(out), frames, read);
}
// A live stream cannot move, so only a seek to the present place succeeds: after 480 delivered
// frames, 480 is accepted and 0 is refused.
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
    *length = 0; // an endless stream: its length is unknown
    return Result::Success;
}
const audio::core::DataSourceVtable kPcmVtable = {PcmRead, PcmSeek, PcmFormat, PcmCursor, PcmLength, nullptr, 0};

// Three ADTS frames in a row somewhere in the first 4 KiB.
bool LooksLikeAdts(net::RadioConnection& connection) {
    const std::vector<uint8_t> head = connection.peekBytes(4096, 4096);
    if (head.size() < 64) return false;
    // Each offset is tried because a station may be joined in the middle of a frame. With frames
    // of 300, 310 and 290 bytes from offset 100, pos goes to 400, 710 and 1000, so at least 1000
    // bytes must be there for the third to count.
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

// An HLS playlist (a text that lists the segments) rather than a stream of sound.
bool StartsWithHlsPlaylist(net::RadioConnection& connection) {
    static const char kTag[] = "#EXTM3U";
    const std::vector<uint8_t> head = connection.peekBytes(sizeof kTag - 1, sizeof kTag - 1);
    // The size is compared first, so a shorter answer is no playlist and memcmp never reads past
    // it.
    return head.size() == sizeof kTag - 1 && std::memcmp(head.data(), kTag, sizeof kTag - 1) == 0;
}

} // namespace

RadioStream::RadioStream() {
    // The data source callbacks get only the base pointer and find their stream through this
    // field.
    source_.owner = this;
}

RadioStream::~RadioStream() {
    // The thread must be joined here, as destroying a joinable std::thread ends the program.
    close();
}

audio::core::DataSource* RadioStream::dataSource() {
    return dataSourceReady_ ? &source_.base : nullptr;
}

void RadioStream::requestStop() {
    connection_.requestStop();
}

// ---- opening and decoding ----

bool RadioStream::chooseDecoder() {
    auto reader = [this](void* destination, uint64_t count) { return connection_.readBytes(destination, count); };
    // The bytes can overrule the declared format: a run of ADTS frames selects AAC whatever the
    // station says. A decoder that fails to open ends the choice, and no other is tried.
    if (connection_.contentIsAac() || LooksLikeAdts(connection_)) {
        auto aac = std::make_unique<audio::AacStreamDecoder>();
        if (!aac->open(reader)) return false;
        platform::Log("radio: hraje pres systemovy dekoder AAC (%u Hz, %u kanalu; jadro %u Hz, %u kanalu) - s nazvy "
                      "skladeb",
                      aac->sampleRate(), aac->channels(), aac->coreSampleRate(), aac->coreChannels());
        aacDecoder_ = std::move(aac);
        return true;
    }
    using net::RadioContentFormat;
    const RadioContentFormat format = connection_.contentFormat();
    if (format == RadioContentFormat::Vorbis) {
        auto vorbis = std::make_unique<audio::VorbisStreamDecoder>();
        if (!vorbis->open(reader)) return false;
        vorbisDecoder_ = std::move(vorbis);
        return true;
    }
    // An unknown format is tried as MPEG audio.
    if (format == RadioContentFormat::Unknown || format == RadioContentFormat::Mp3) {
        auto mpeg = std::make_unique<audio::MpegStreamDecoder>();
        if (!mpeg->open(reader)) return false;
        mpegDecoder_ = std::move(mpeg);
        return true;
    }
    // WAV and FLAC through the sound library's own decoders, reading the byte window as a file without an end.
    audio::core::DecoderConfig config = audio::core::DecoderConfigInit(audio::core::SampleFormat::F32, 0, 0);
    config.encodingFormat =
        format == RadioContentFormat::Wav ? audio::core::EncodingFormat::Wav : audio::core::EncodingFormat::Flac;
    auto decoder = std::make_unique<audio::core::Decoder>();
    // VfsOpen takes the connection from here, so it must be set before initVfs. Cleared
    // afterwards, it makes a later open on this thread fail.
    tOpening = &connection_;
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
    connection_.start(url, true);
    if (!connection_.waitForConnection(12)) {
        connection_.setErrorUnlessSet(connection_.stopped() ? "zruseno" : "server neodpovedel vcas");
        return false;
    }
    // The reason is set after close(), so that nothing close() does to the connection can replace
    // it.
    auto fail = [this](const char* reason) {
        close();
        connection_.setError(reason);
        return false;
    };
    // One deadline covers both the look at the first bytes and the decoder's opening. It is
    // cleared on either way out, so it does not cut off the reads of the decoding thread.
    connection_.setReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(6));
    // No decoder takes a playlist's text: refused at once, so that the opener hands the address itself to FFmpeg
    // without the 6 s of silence the MP3 decoder would spend looking for sound in it.
    if (StartsWithHlsPlaylist(connection_)) {
        connection_.clearReadDeadline();
        return fail("adresa je seznam HLS, ne zvukovy tok");
    }
    const bool chosen = chooseDecoder();
    connection_.clearReadDeadline();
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
    // Room for 4 s in whole frames: 44100 Hz stereo gives 176400 frames, 352800 floats.
    pcmRing_.assign(static_cast<size_t>(sampleRate_ * 4.0) * channels_, 0.0f);
    pcmWritten_.store(0);
    pcmRead_.store(0);
    framesOut_.store(0);
    if (audio::core::DataSourceInit(&source_.base, &kPcmVtable) != Result::Success) return fail("chyba zdroje dat");
    dataSourceReady_ = true;
    // Started only now because the loop reads channels_, the ring and the decoder without a lock;
    // they must not change until the thread is joined.
    decoderThread_ = std::thread([this] { decoderLoop(); });
    const uint64_t target = static_cast<uint64_t>(sampleRate_ * 0.25) * channels_;
    const auto begin = std::chrono::steady_clock::now();
    // Waits for a quarter of a second of sound, 22050 floats at 44100 Hz stereo, but for about 1 s
    // at most. Running out of time is no failure, as the reader fills what is missing with
    // silence.
    while (pcmWritten_.load() - pcmRead_.load() < target && !connection_.stopped() &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    connection_.accept();
    return true;
}

// A decoder may deliver frames and report a failure in the same call, so the caller must use the
// frames first and look at failed only when there are none.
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
    while (!connection_.stopped()) {
        bool failed = false;
        const uint64_t got = readSource(buffer.data(), kDecodeFrames, failed);
        // A dropout does not end the thread: it pauses after a failure and tries again, until the
        // connection is stopped.
        if (got == 0) {
            if (failed) connection_.sleepUnlessStopped(20);
            continue;
        }
        const uint64_t samples = got * ch;
        // Wait for room; the audio thread frees it without signalling, so look again every few milliseconds.
        while (!connection_.stopped() &&
               ringSize - (pcmWritten_.load() - pcmRead_.load(std::memory_order_acquire)) < samples)
            connection_.sleepUnlessStopped(5);
        if (connection_.stopped()) return;
        uint64_t w = pcmWritten_.load(std::memory_order_relaxed);
        // A block may wrap: with 352800 floats and w at 352000, 800 of 2048 samples go to the end
        // and 1248 to the start.
        for (uint64_t i = 0; i < samples; ++i)
            pcmRing_[(w + i) % ringSize] = buffer[i];
        // The release makes the samples visible before the new count, which readAvailable() loads
        // with acquire.
        pcmWritten_.store(w + samples, std::memory_order_release);
    }
}

Result RadioStream::readPcm(float* out, uint64_t frames, uint64_t* framesRead) {
    if (framesRead != nullptr) *framesRead = 0;
    const uint64_t ch = channels_;
    if (ch == 0 || pcmRing_.empty()) return Result::InvalidOperation;
    const uint64_t n = readAvailable(out, frames) * ch;
    // What is still in the ring after a stop is played first. If 480 stereo frames are asked for
    // and 300 are there, 600 floats are copied, 360 are zeroed and 480 frames are reported.
    if (connection_.stopped() && n == 0) return Result::AtEnd;
    // Gaps (start-up, dropouts) are heard as silence; the sound ends only after a stop.
    std::fill(out + n, out + frames * ch, 0.0f);
    // Silence counts as delivered, so the cursor follows the time played and not the station's
    // samples.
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
    // Rounded down to whole frames so that the channels never shift: of 7 stereo samples 6 are
    // taken.
    const uint64_t n = std::min(filled, frames * ch) / ch * ch;
    for (uint64_t i = 0; i < n; ++i)
        out[i] = pcmRing_[(r + i) % ringSize];
    // Published only after the copy, since the decoding thread may overwrite these places as soon
    // as it sees the new count.
    pcmRead_.store(r + n, std::memory_order_release);
    return n / ch;
}

// No read may be running meanwhile, as the ring is cleared without a lock.
void RadioStream::close() {
    connection_.requestStop();
    // The stop request before this ends the loop's waits, and the decoders and the ring may go
    // only once the thread has ended.
    if (decoderThread_.joinable()) decoderThread_.join();
    connection_.close();
    if (dataSourceReady_) audio::core::DataSourceUninit(&source_.base);
    dataSourceReady_ = false;
    decoder_.reset();
    aacDecoder_.reset();
    vorbisDecoder_.reset();
    mpegDecoder_.reset();
    channels_ = 0;
    sampleRate_ = 0;
    pcmRing_.clear();
    pcmWritten_.store(0);
    pcmRead_.store(0);
}
