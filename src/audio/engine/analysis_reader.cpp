/*
 * Gives the Opus reader and the sound library's decoder one common set of calls. A path ending in
 * .opus goes to the former and every other path to the latter, so at most one of opus_ and
 * decoder_ is set, and the later calls test these pointers to choose their source. With neither
 * set, reads deliver no frames and seek and length return false.
 */
#include "audio/engine/analysis_reader.h"

#include "audio/core/data_source.h"
#include "audio/engine/track_probe.h"
#include "media/containers/decoder_backends.h"
#include "platform/files.h"

namespace audio {

bool AnalysisReader::open(const std::string& path, uint32_t channels) {
    close();
    const std::string longPath = platform::ToLongPath(path);
    if (platform::HasExtension(path, ".opus")) {
        // Kept in a local until it has opened, so a failed open leaves opus_ empty and the object
        // closed.
        auto reader = std::make_unique<OpusReader>();
        if (!reader->open(longPath)) return false;
        core::SampleFormat format = core::SampleFormat::Unknown;
        uint32_t ch = 0, rate = 0;
        core::DataSourceGetDataFormat(&reader->base, &format, &ch, &rate);
        channels_ = ch == 0 ? 2 : ch;
        sampleRate_ = 48000;
        opus_ = std::move(reader);
        return true;
    }
    auto decoder = std::make_unique<core::Decoder>();
    const core::DecoderConfig config = ProgramDecoderConfig(channels, 0);
    if (OpenDecoderForPath(*decoder, longPath.c_str(), config) != core::Result::Success) return false;
    core::SampleFormat format = core::SampleFormat::Unknown;
    uint32_t ch = 0, rate = 0;
    decoder->getDataFormat(&format, &ch, &rate);
    // The decoder's own count wins, then the requested one, then stereo: a reported 0 with 1
    // requested gives 1, with 0 requested gives 2.
    channels_ = ch == 0 ? (channels == 0 ? 2 : channels) : ch;
    sampleRate_ = rate == 0 ? 44100 : rate;
    decoder_ = std::move(decoder);
    return true;
}

void AnalysisReader::close() {
    if (opus_) opus_->close();
    opus_.reset();
    if (decoder_) decoder_->uninit();
    decoder_.reset();
}

uint64_t AnalysisReader::read(float* out, uint64_t frames, bool& ok) {
    uint64_t got = 0;
    core::Result r = core::Result::InvalidOperation;
    if (opus_)
        r = core::DataSourceRead(&opus_->base, out, frames, &got);
    else if (decoder_)
        r = decoder_->readFrames(out, frames, &got);
    // The Opus reader's own end-of-file report is not an error: only its short block ends the loop.
    ok = r == core::Result::Success || (opus_ && r == core::Result::AtEnd);
    // The count is capped so that a caller never walks past the frames it made room for in out.
    return got > frames ? frames : got;
}

bool AnalysisReader::seek(uint64_t frame) {
    if (opus_) return core::DataSourceSeek(&opus_->base, frame) == core::Result::Success;
    return decoder_ && decoder_->seekToFrame(frame) == core::Result::Success;
}

bool AnalysisReader::length(uint64_t& frames) {
    frames = 0;
    if (opus_) return core::DataSourceGetLength(&opus_->base, &frames) == core::Result::Success;
    return decoder_ && decoder_->getLength(&frames) == core::Result::Success;
}

} // namespace audio
