/*
 * Recognises compressed audio from header bits alone, without decoding any sound. The single-codec
 * functions judge only the position they are given, while ProbeElementaryStream slides over the
 * buffer, tries AC-3 and E-AC-3, MPEG audio, ADTS and DTS in that order at each offset, and looks
 * for another header one frame length further on. LATM has its own check and takes no part in that
 * scan. Nothing is kept between calls.
 */
#include "audio/decode/stream_probe.h"

#include "audio/decode/ac3_decoder.h"
#include "audio/decode/eac3_dts.h"
#include "platform/media/audio_decoder_transform.h"

#include <algorithm>

namespace audio {
namespace {

constexpr int kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};

// The rate index picks an MPEG-1 rate, which version 2 halves and version 0 quarters, so index 0
// gives 44100, 22050 or 11025 Hz. Index 3 would read past the table, so the header must have
// passed LooksLikeMpegHeader first.
int MpegSampleRate(const uint8_t* b) {
    static constexpr int kRates[3] = {44100, 48000, 32000};
    int version = (b[1] >> 3) & 3;
    int rate = kRates[(b[2] >> 2) & 3];
    if (version == 2)
        rate /= 2;
    else if (version == 0)
        rate /= 4;
    return rate;
}

// The header test used while scanning: free format (index 0) allowed.
bool LooksLikeMpegHeader(const uint8_t* b) {
    // Besides the eleven sync bits this rejects the reserved values: version 1, layer 0, bitrate
    // index 15 and rate index 3. Refusing layer 0 also keeps ADTS headers, whose layer bits are
    // zero, out of the MPEG branch.
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) != 0 && ((b[1] >> 3) & 3) != 1 &&
           (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3;
}

} // namespace

bool ProbeAc3Frame(const uint8_t* bytes, size_t size, bool* isEac3, CodecProbeInfo* info, int32_t* frameSize) {
    if (!bytes || size < 8 || bytes[0] != 0x0B || bytes[1] != 0x77) return false;
    {
        io::BitReader reader(bytes, size);
        Ac3FrameHeader h;
        if (ParseAc3Header(reader, h) && h.frameSize >= 8) {
            if (isEac3) *isEac3 = false;
            if (frameSize) *frameSize = h.frameSize;
            if (info) *info = CodecProbeInfo{"AC-3", h.fullBandwidthChannels + (h.lfeOn ? 1 : 0), h.sampleRate, true};
            return true;
        }
    }
    // The AC-3 attempt may already have consumed bits, so the E-AC-3 parse starts again with a
    // fresh reader.
    io::BitReader reader(bytes, size);
    Eac3FrameHeader h;
    if (ParseEac3Header(reader, h) && h.frameSize >= 8 && h.blocks > 0) {
        if (isEac3) *isEac3 = true;
        if (frameSize) *frameSize = h.frameSize;
        if (info) *info = CodecProbeInfo{"E-AC-3", h.channels + (h.lfeOn ? 1 : 0), h.sampleRate, false};
        return true;
    }
    return false;
}

bool ProbeDtsFrame(const uint8_t* bytes, size_t size, CodecProbeInfo* info, int32_t* frameSize) {
    if (!bytes || size < 24) return false;
    int form = 0;
    // The sync word must sit at offset 0; the form found here then tells the converter how the
    // words are packed.
    if (FindDtsSync(bytes, 4, &form) != 0) return false;
    std::vector<uint8_t> words;
    if (!DtsTo16BitBigEndian(bytes, std::min<size_t>(size, 64), form, words) || words.size() < 24) return false;
    // Parsing starts after the four sync bytes. Converting at most 64 input bytes is enough,
    // because only the header is read.
    io::BitReader reader(words.data() + 4, words.size() - 4);
    DtsCoreHeader h;
    if (!ParseDtsCoreHeader(reader, h) || h.frameSize < 32) return false;
    if (frameSize) *frameSize = h.frameSize;
    if (info) *info = CodecProbeInfo{"DTS", h.channels + (h.lfe != 0 ? 1 : 0), h.sampleRate, false};
    return true;
}

bool ParseAdtsHeader(const uint8_t* b, size_t size, AdtsHeader* header) {
    // The mask 0xF6 compares the sync and layer bits and ignores the version and CRC bits, which
    // may take either value.
    if (!b || size < 7 || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return false;
    AdtsHeader h;
    h.samplingIndex = (b[2] >> 2) & 0x0F;
    if (h.samplingIndex > 12) return false;
    h.channelConfig = ((b[2] & 1) << 2) | (b[3] >> 6);
    // The length has 13 bits spread over three bytes: zero low bits in b[3], 0x20 in b[4] and zero
    // top bits in b[5] give 256.
    h.frameLength = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
    h.headerLength = (b[1] & 1) ? 7 : 9;
    if (h.frameLength <= h.headerLength) return false;
    h.profile = b[2] >> 6;
    h.sampleRate = kAdtsRates[h.samplingIndex];
    h.channels = h.channelConfig == 7 ? 8 : h.channelConfig;
    if (header) *header = h;
    return true;
}

std::vector<uint8_t> MakeAudioSpecificConfig(const AdtsHeader& h) {
    // The object type is the ADTS profile plus one. Profile 1 with sampling index 4 and two
    // channels gives the bytes 0x12 0x10.
    const int objectType = h.profile + 1;
    return {static_cast<uint8_t>((objectType << 3) | (h.samplingIndex >> 1)),
            static_cast<uint8_t>(((h.samplingIndex & 1) << 7) | (h.channelConfig << 3))};
}

bool ParseLatmSync(const uint8_t* b, size_t size, int32_t* frameSize) {
    if (!b || size < 3 || b[0] != 0x56 || (b[1] & 0xE0) != 0xE0) return false;
    int length = ((b[1] & 0x1F) << 8) | b[2];
    if (length == 0) return false;
    // The coded length leaves out the three header bytes: 0x56 0xE1 0x00 codes 256, a frame of 259
    // bytes.
    if (frameSize) *frameSize = length + 3;
    return true;
}

bool ProbeElementaryStream(const uint8_t* bytes, size_t size, CodecProbeInfo* info) {
    if (!bytes || size < 8) return false;
    const size_t limit = std::min<size_t>(size, 4096);
    for (size_t offset = 0; offset < limit && size - offset >= 8; ++offset) {
        const uint8_t* p = bytes + offset;
        const size_t rest = size - offset;
        CodecProbeInfo candidate;
        int64_t length = 0;
        bool found = false;
        if (p[0] == 0x0B && p[1] == 0x77) {
            int32_t frameSize = 0;
            bool eac3 = false;
            found = ProbeAc3Frame(p, rest, &eac3, &candidate, &frameSize);
            length = frameSize;
        }
        if (!found && LooksLikeMpegHeader(p)) {
            candidate = CodecProbeInfo{"MPEG audio", ((p[3] >> 6) == 3) ? 1 : 2, MpegSampleRate(p), true};
            length = core::MpegAudioFrameLength(p);
            found = true;
        }
        if (!found) {
            AdtsHeader adts;
            if (ParseAdtsHeader(p, rest, &adts)) {
                candidate = CodecProbeInfo{"AAC", adts.channels, adts.sampleRate, IsSystemAacDecoderAvailable()};
                length = adts.frameLength;
                found = true;
            }
        }
        if (!found) {
            int32_t frameSize = 0;
            if (ProbeDtsFrame(p, rest, &candidate, &frameSize)) {
                length = frameSize;
                found = true;
            }
        }
        if (!found) continue;

        // The check below reads up to four bytes after the frame. With a length of 417 and 420
        // bytes left they are not all there, so the candidate stands on its own header, as it does
        // when no usable length is known.
        bool accepted = length < 8 || static_cast<int64_t>(rest) < length + 4;
        if (!accepted) {
            const uint8_t* next = p + length;
            if (candidate.codec == "AC-3" || candidate.codec == "E-AC-3") {
                accepted = next[0] == 0x0B && next[1] == 0x77;
            } else if (candidate.codec == "MPEG audio") {
                accepted = LooksLikeMpegHeader(next);
            } else if (candidate.codec == "AAC") {
                accepted = next[0] == 0xFF && (next[1] & 0xF6) == 0xF0;
            } else {
                accepted = next[0] == 0x7F && next[1] == 0xFE && next[2] == 0x80 && next[3] == 0x01;
            }
        }
        if (accepted) {
            if (info) *info = candidate;
            return true;
        }
    }
    return false;
}

} // namespace audio
