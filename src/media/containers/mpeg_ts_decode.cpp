// Decoding of the selected audio stream of the MPEG-TS/PS reader: payloads
// become one elementary-stream buffer, decoded frame by frame.
#include "audio/core/mpeg_audio_header.h"
#include "audio/decode/stream_probe.h"
#include "media/containers/mpeg_ts_reader.h"
#include "media/containers/reader_frame.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

// Appends the next payload of the selected stream to esBuffer, where esConsumed is the read cursor
// and everything before it is spent. Both the erase and the insert can move the data, so a pointer
// into esBuffer taken before this call must not be used after it. On false the unread bytes stay
// in the buffer, and the decoders can still finish with them.
bool MpegTsReader::pullPayload() {
    if (endOfData || givenUp) return false;
    std::vector<uint8_t> payload;
    int64_t pts = -1;
    if (!readPayloadChecked(payload, &pts)) return false;
    // The spent bytes are cut off only past 64 KiB, so the unread rest is not moved down for each
    // payload. The erase and the zeroing belong together: the cursor counts from the start of the
    // buffer.
    if (esConsumed > 65536) {
        esBuffer.erase(esBuffer.begin(), esBuffer.begin() + static_cast<std::ptrdiff_t>(esConsumed));
        esConsumed = 0;
    }
    // lpcmBytes still excludes this payload here, so the mark pairs its position with the number
    // of PCM bytes before it. Adding first would shift each mark by one payload.
    if (lpcmCountBytes && lpcmCounted) {
        markLpcmPayload(lastPayloadPosition, lpcmBytes);
        lpcmBytes += payload.size();
    }
    esBuffer.insert(esBuffer.end(), payload.begin(), payload.end());
    // Bytes to drop are stepped over by the cursor, and a drop longer than the payload carries on
    // into the next: with 5000 to drop and payloads of 2000, three calls skip 2000, 2000 and 1000.
    if (lpcmDropBytes > 0) {
        const uint64_t drop = std::min<uint64_t>(lpcmDropBytes, payload.size());
        esConsumed += drop;
        lpcmDropBytes -= drop;
    }
    if (lpcmAlignAfterSeek && isLpcm) {
        // DVD LPCM payloads need not start at their stamped access unit: the bytes before it come earlier.
        lpcmAlignAfterSeek = false;
        const int ch = channels > 0 ? channels : 2;
        // The smallest run of bytes that holds whole frames. For stereo that is 4 bytes with one
        // frame at 16 bits, 10 bytes with two frames at 20 bits, and 12 bytes with two frames at
        // 24 bits.
        const int64_t unit = lpcmBits == 16 ? 2 * ch : lpcmBits == 24 ? 6 * ch : 5 * ch;
        const int64_t framesPerUnit = lpcmBits == 16 ? 1 : 2;
        // The lead bytes hold sound from before the stamp, so their whole units are added to the
        // frames to skip. At 20-bit stereo, 95 lead bytes make 9 units, or 18 frames.
        skipFrames += static_cast<uint64_t>(lpcmLeadBytes / unit * framesPerUnit);
        alignLpcmAfterSeek();
    }
    // decodeNextFrame zeroes this count after each decoded frame, so it measures an unbroken run
    // of payloads without sound. The 513th sets givenUp, and later calls then fail at once until
    // the state is reset, as resetVideoDecodeState does.
    if (++payloadsWithoutFrame >= 513) {
        givenUp = true;
        platform::Log("MpegTs: stopa 0x%X nevydala rámec po %u paketech, vzdávám to", static_cast<unsigned>(selectedId),
                      512u);
        return false;
    }
    return true;
}

// The unread amount is worked out again on each pass, since pullPayload can move the cursor as
// well as grow the buffer. False means the data ran out first; what was there stays unread.
bool MpegTsReader::waitFor(uint64_t bytes) {
    while (esBuffer.size() - esConsumed < bytes)
        if (!pullPayload()) return false;
    return true;
}

// Picks the decoder from the flags setUpDecoder left; AAC is known by its open system decoder, and
// the AC-3 family is what remains. A decoder that returns true has left interleaved samples in
// pcm, so reading restarts at index 0. On false the read index and the give-up count keep their
// values.
bool MpegTsReader::decodeNextFrame() {
    bool ok = false;
    if (isMpegAudio)
        ok = decodeMpeg();
    else if (mfOpen)
        ok = decodeAac();
    else if (isDts)
        ok = decodeDts();
    else if (isLpcm)
        ok = decodeLpcm();
    else
        ok = decodeAc3Family();
    if (!ok) return false;
    pcmReadIndex = 0;
    payloadsWithoutFrame = 0;
    return true;
}

// Applies the channel rule to a decoded frame: the first one fixes the
// count; a frame with another count is dropped (false).
static bool AcceptChannels(int32_t& channels, int frameChannels) {
    // A count below 1 is refused before it can be stored, because 0 in channels means "not known
    // yet". Setup relies on that when it zeroes channels ahead of its trial decode.
    if (frameChannels < 1) return false;
    if (channels == 0) channels = frameChannels;
    return frameChannels == channels;
}

// Goes from sync word to sync word: the header gives the frame size, the whole frame is waited for
// and then consumed before it is decoded. A frame the decoder refuses is therefore already behind
// the cursor, and the loop cannot meet it again.
bool MpegTsReader::decodeAc3Family() {
    for (;;) {
        if (!waitFor(8)) return false;
        const int64_t sync = FindAc3Sync(esBuffer.data() + esConsumed, esBuffer.size() - esConsumed);
        if (sync < 0) {
            // The last byte stays, because the two-byte sync word may be split between this
            // payload and the next.
            esConsumed = esBuffer.size() - 1;
            if (!pullPayload()) return false;
            continue;
        }
        esConsumed += static_cast<uint64_t>(sync);
        const uint64_t left = esBuffer.size() - esConsumed;
        // Too few bytes follow the sync word for its header. The cursor already stands on it, so
        // the next pass finds it at distance 0.
        if (left <= 7) {
            if (!pullPayload()) return false;
            continue;
        }
        io::BitReader reader(esBuffer.data() + esConsumed, left);
        int32_t frameSize = 0;
        if (isAc3) {
            Ac3FrameHeader h;
            if (ParseAc3Header(reader, h)) frameSize = h.frameSize;
        } else {
            Eac3FrameHeader h;
            if (ParseEac3Header(reader, h)) frameSize = h.frameSize;
        }
        // frameSize is still 0 when the header did not parse, so a false sync word and an
        // impossible size are handled alike: step over the two sync bytes and search on.
        if (frameSize <= 7) {
            esConsumed += 2;
            continue;
        }
        if (!waitFor(static_cast<uint64_t>(frameSize))) return false;
        // Taken after waitFor, which may have reallocated esBuffer.
        const uint8_t* frame = esBuffer.data() + esConsumed;
        esConsumed += static_cast<uint64_t>(frameSize);
        if (isAc3) {
            const int n = ac3.decodeFrame(frame, static_cast<size_t>(frameSize));
            if (n <= 0 || !AcceptChannels(channels, ac3.outputChannels())) continue;
            if (sampleRate == 0) sampleRate = static_cast<uint32_t>(ac3.sampleRate());
            pcm.assign(ac3.output(), ac3.output() + static_cast<size_t>(n) * channels);
            return true;
        }
        eac3.decodeFrame(frame, static_cast<size_t>(frameSize)); // yields no samples in this program
    }
}

bool MpegTsReader::decodeDts() {
    for (;;) {
        if (!waitFor(32)) return false;
        int form = 0;
        const int64_t sync = FindDtsSync(esBuffer.data() + esConsumed, esBuffer.size() - esConsumed, &form);
        if (sync < 0) {
            // Three bytes stay, one less than the four-byte sync word, so that one cut by the
            // payload's end is still recognised.
            esConsumed = esBuffer.size() - 3;
            if (!pullPayload()) return false;
            continue;
        }
        esConsumed += static_cast<uint64_t>(sync);
        if (!waitFor(96)) return false;
        std::vector<uint8_t> words;
        DtsCoreHeader h;
        bool valid = false;
        // The stream may store its words in different forms, told by form, so the header is parsed
        // from a converted copy. The copy must have 24 bytes: 4 of sync word, which the reader
        // skips, and 20 for the header.
        if (DtsTo16BitBigEndian(esBuffer.data() + esConsumed, 64, form, words) && words.size() >= 24) {
            io::BitReader reader(words.data() + 4, words.size() - 4);
            valid = ParseDtsCoreHeader(reader, h) && h.frameSize > 0;
        }
        if (!valid) {
            // Not a real frame: stepping past the sync word keeps the next search from finding the
            // same place.
            esConsumed += 4;
            continue;
        }
        if (!waitFor(static_cast<uint64_t>(h.frameSize))) return false;
        dts.decodeFrame(esBuffer.data() + esConsumed, static_cast<size_t>(h.frameSize)); // no samples here
        esConsumed += static_cast<uint64_t>(h.frameSize);
    }
}

// Finds an ADTS or LATM frame, waits until it is whole and gives it to the system decoder. A frame
// that is refused or has the wrong channel count is passed over, and the loop goes on until one
// yields samples or the data ends.
bool MpegTsReader::decodeAac() {
    for (;;) {
        // Unlike waitFor, running out here is no failure: the last frames of a stream are decoded
        // from whatever is left.
        while (esBuffer.size() - esConsumed < 8192)
            if (!pullPayload()) break;
        if (esBuffer.size() - esConsumed < 8) return false;
        // Makes the two framings look alike to the code below. An ADTS header is cut off before
        // decoding, since the decoder is opened for raw AAC and gets its configuration separately;
        // a LATM frame goes in whole, hence a header length of 0.
        auto frameAt = [&](uint64_t at, int32_t* frameLength, int32_t* headerLength) {
            const uint8_t* b = esBuffer.data() + at;
            const size_t n = esBuffer.size() - at;
            if (isLatm) {
                *headerLength = 0;
                return ParseLatmSync(b, n, frameLength);
            }
            AdtsHeader h;
            if (!ParseAdtsHeader(b, n, &h)) return false;
            *frameLength = h.frameLength;
            *headerLength = h.headerLength;
            return true;
        };
        int32_t frameLength = 0, headerLength = 0;
        bool found = false;
        // Each byte position is tried, which passes over junk before the next frame. A length no
        // greater than its header is refused, as nothing would be left to decode.
        for (uint64_t at = esConsumed; at + 8 <= esBuffer.size(); ++at) {
            if (frameAt(at, &frameLength, &headerLength) && frameLength > headerLength) {
                esConsumed = at;
                found = true;
                break;
            }
        }
        if (!found) {
            // The last 8 bytes are kept, because a header cut by the payload's end may begin in
            // them. In a buffer of 100 bytes the last start tried is 92, and the cursor goes
            // there.
            esConsumed = esBuffer.size() >= 9 ? esBuffer.size() - 8 : 0;
            if (!pullPayload()) return false;
            continue;
        }
        if (!waitFor(static_cast<uint64_t>(frameLength))) return false;
        const uint8_t* frame = esBuffer.data() + esConsumed + headerLength;
        const size_t size = static_cast<size_t>(frameLength - headerLength);
        // Consumed before decoding, so that each way of passing over the frame below makes
        // progress.
        esConsumed += static_cast<uint64_t>(frameLength);
        pcm.clear();
        // The subtraction is bounded because skipFrames is unsigned: with 300 frames left to skip
        // and a refused frame of 1024, it ends at 0 instead of wrapping round.
        if (!system.decode(frame, size, pcm) || pcm.empty()) {
            // A frame passed over still takes its time: after a seek it counts toward the run-up, so
            // that LATM frames waiting for their in-band configuration do not shift the landing.
            skipFrames -= std::min<uint64_t>(skipFrames, aacFrameSamples);
            continue;
        }
        // The decoder's own count comes first, then the one already fixed for the stream. With
        // neither, the samples cannot be divided into frames.
        int frameChannels = system.channels() > 0 ? system.channels() : channels;
        if (frameChannels <= 0) continue;
        // pcm is interleaved: 2048 values in stereo are 1024 samples per channel. The figure is
        // kept as the length a later refused frame is taken to have.
        aacFrameSamples = pcm.size() / static_cast<size_t>(frameChannels);
        // Read before AcceptChannels, which fills channels in; afterwards the first frame could
        // not be told from the rest.
        const bool first = channels == 0;
        if (!AcceptChannels(channels, frameChannels)) continue;
        if (first && system.sampleRate() > 0) sampleRate = static_cast<uint32_t>(system.sampleRate());
        return true;
    }
}

// A payload after a seek starts anywhere in a frame, whose bytes may look like a header. The first frame taken is
// one that matches the stream (rate, channels) and is followed by another of its kind where its length says.
// Moves esConsumed there (true), or past what cannot start such a frame (false: more bytes are needed).
bool MpegTsReader::findAgreeingMpegFrame() {
    const uint8_t* b = esBuffer.data();
    const size_t end = esBuffer.size();
    for (size_t at = static_cast<size_t>(esConsumed); at + 4 <= end; ++at) {
        core::MpegAudioHeader h, next;
        if (!core::ParseMpegAudioHeader(b + at, &h)) continue;
        // A rate or channel count of 0 is not known yet and agrees with any header.
        if ((sampleRate != 0 && h.sampleRate != sampleRate) || (channels != 0 && h.channels != channels)) continue;
        // The next header is not in the buffer yet. A frame of 417 bytes at position 100 needs 521
        // bytes to be checked; the cursor stays on the candidate, so the next call tests it again
        // with more data.
        if (at + h.frameBytes + 4 > end) {
            esConsumed = at;
            return false;
        }
        if (!core::ParseMpegAudioHeader(b + at + h.frameBytes, &next) || next.version != h.version ||
            next.layer != h.layer || next.sampleRate != h.sampleRate || next.channels != h.channels)
            continue;
        esConsumed = at;
        return true;
    }
    // Fewer than four bytes cannot be tested as a header, so the last three are kept. The maximum
    // keeps the cursor from moving backwards.
    esConsumed = end >= 3 ? std::max<uint64_t>(esConsumed, end - 3) : esConsumed;
    return false;
}

// Offers the decoder all unread bytes and moves on by what info.frameBytes says was used; 0 means
// that no whole frame was found. While mpegLeadIn is set, after a seek, findAgreeingMpegFrame must
// place the cursor first.
bool MpegTsReader::decodeMpeg() {
    for (;;) {
        while (esBuffer.size() - esConsumed < 4096)
            if (!pullPayload()) break;
        if (esBuffer.size() - esConsumed < 4) return false;
        if (mpegLeadIn && !findAgreeingMpegFrame()) {
            // At the end of the data the last frame has none after it to agree with.
            if (!pullPayload()) mpegLeadIn = false;
            continue;
        }
        // The decoder writes straight into pcm, so it gets room for the longest frame in stereo
        // first and is cut to the real length after decoding.
        pcm.assign(core::MaxSamplesPerMpegAudioFrame * 2, 0.0f);
        core::MpegAudioFrameInfo info;
        const int32_t samples =
            mpeg->decodeFrame(esBuffer.data() + esConsumed, esBuffer.size() - esConsumed, pcm.data(), &info);
        if (info.frameBytes > 0) {
            // The bytes are spent even when no samples came of them, so the cursor moves before
            // that is checked.
            esConsumed += static_cast<uint64_t>(info.frameBytes);
            if (samples <= 0) continue;
            mpegLeadIn = false;
            // Sound has come again, so the next stretch of junk is a new gap.
            mpegPassingJunk = false;
            const bool first = channels == 0;
            if (!AcceptChannels(channels, info.channels)) continue;
            if (first && info.sampleRate > 0) sampleRate = static_cast<uint32_t>(info.sampleRate);
            pcm.resize(static_cast<size_t>(samples) * channels);
            return true;
        }
        // No frame that chains with the stream starts here: junk (or a frame cut by lost packets) is passed over.
        // Once the stream has played, that is damage: the decoder fades in after it, and it is counted once.
        if (channels != 0 && !mpegLeadIn && !mpegPassingJunk) mpeg->noteGap(false);
        mpegPassingJunk = true;
        // The search starts one byte on, or the place just refused would be found again. The
        // cursor makes up for it: a hit at index 9 moves it by 10.
        const int32_t next = esBuffer.size() - esConsumed > 1
                                 ? FindMpegAudioSync(esBuffer.data() + esConsumed + 1, esBuffer.size() - esConsumed - 1)
                                 : -1;
        if (next >= 0) {
            esConsumed += static_cast<uint64_t>(next) + 1;
        } else {
            esConsumed = esBuffer.size();
            if (!pullPayload()) return false;
        }
    }
}

// Muxers may cut DVD LPCM packets anywhere inside a sample, and the first
// access unit pointer is not always set right; after a seek the byte at which
// whole samples start is unknown. Sound is smooth and misaligned samples are
// noise, so the offset whose first samples change least from one to the next
// is taken.
void MpegTsReader::alignLpcmAfterSeek() {
    const size_t ch = static_cast<size_t>(channels > 0 ? channels : 2);
    const size_t unit = lpcmBits == 16 ? 2 * ch : lpcmBits == 24 ? 6 * ch : 5 * ch;
    const size_t framesPerUnit = lpcmBits == 16 ? 1 : 2;
    const size_t available = esBuffer.size() - esConsumed;
    // With fewer than 64 units, 256 bytes at 16-bit stereo, there is too little to compare, and
    // the cursor stays where it is.
    if (available < unit * 64) return;
    // The upper 16 bits of frame f, channel c, in a run starting at b.
    auto upper = [&](const uint8_t* b, size_t f, size_t c) {
        // A unit stores the upper halves of all its samples first. In 20-bit stereo, frame 3 is
        // the second frame of unit 1, so its left sample lies at 10 + 2 * 2 = 14.
        const uint8_t* w = b + (f / framesPerUnit) * unit + 2 * ((f % framesPerUnit) * ch + c);
        return static_cast<int16_t>((w[0] << 8) | w[1]);
    };
    double bestRoughness = -1;
    size_t bestOffset = 0;
    // Offsets within one unit cover all cases, since a whole unit further on gives the same
    // alignment again.
    for (size_t offset = 0; offset < unit; ++offset) {
        const uint8_t* b = esBuffer.data() + esConsumed + offset;
        // Counting units from the offset keeps the reads inside the buffer. After the check above
        // at least 63 units remain; 256 are the most compared.
        const size_t frames = std::min<size_t>((available - offset) / unit, 256) * framesPerUnit;
        double roughness = 0;
        for (size_t f = 1; f < frames; ++f)
            for (size_t c = 0; c < ch; ++c)
                roughness += std::abs(upper(b, f, c) - upper(b, f - 1, c));
        // Strictly smaller, so in a tie the earliest offset stays. In digital silence all
        // differences are 0 and nothing is shifted.
        if (bestRoughness < 0 || roughness < bestRoughness) {
            bestRoughness = roughness;
            bestOffset = offset;
        }
    }
    esConsumed += bestOffset;
}

// PCM has no frame headers, so each call converts a block of whole units, at most 2048 frames. A
// unit cut by the payload's end waits in esBuffer for the rest.
bool MpegTsReader::decodeLpcm() {
    const int ch = channels > 0 ? channels : 2;
    const size_t unit = lpcmBits == 16 ? 2 * ch : lpcmBits == 24 ? 6 * ch : 5 * ch;
    const size_t framesPerUnit = lpcmBits == 16 ? 1 : 2;
    if (!waitFor(unit)) return false;
    const size_t available = static_cast<size_t>(esBuffer.size() - esConsumed);
    // For 20-bit stereo the limit is 2048 / 2 * 10 = 10240 bytes, which is 1024 units or 2048
    // frames.
    const size_t units = std::max<size_t>(1, std::min(available, 2048 / framesPerUnit * unit) / unit);
    pcm.resize(units * framesPerUnit * ch);
    const uint8_t* b = esBuffer.data() + esConsumed;
    for (size_t u = 0; u < units; ++u, b += unit) {
        float* out = pcm.data() + u * framesPerUnit * ch;
        if (lpcmBits == 16) {
            for (int c = 0; c < ch; ++c)
                out[c] = static_cast<int16_t>((b[2 * c] << 8) | b[2 * c + 1]) / 32768.0f;
            continue;
        }
        // At 20 and 24 bits a unit holds two frames: the upper 16 bits of all samples, high byte
        // first, and after them the low bits of all samples in the same order.
        const int samples = 2 * ch;
        for (int k = 0; k < samples; ++k) {
            const uint32_t word = (static_cast<uint32_t>(b[2 * k]) << 8) | b[2 * k + 1];
            uint32_t low = 0;
            if (lpcmBits == 24) {
                low = static_cast<uint32_t>(b[2 * samples + k]) << 8;
            } else {
                // Two samples share a byte, the even one in its high half. In stereo, samples 0
                // and 1 take byte 8 and samples 2 and 3 take byte 9.
                const uint8_t nibbles = b[2 * samples + k / 2];
                low = static_cast<uint32_t>((k % 2 == 0) ? (nibbles >> 4) : (nibbles & 0x0F)) << 12;
            }
            // Both depths are aligned to the top of 32 bits, so the sign bit falls into place and
            // one divisor serves both: upper bits of 0x4000 give 0.5.
            const int32_t value = static_cast<int32_t>((word << 16) | low);
            out[k] = static_cast<float>(value / 2147483648.0);
        }
    }
    esConsumed += units * unit;
    return !pcm.empty();
}

// Opens the system decoder twice. The first time it uses the layout announced by the header or the
// stream list, and one trial frame shows what really comes out; the second time it uses that
// measured layout. The cursor then returns to the first frame, so the trial frame is also played.
bool MpegTsReader::setUpAac() {
    isLatm = streams[selectedIndex].codec == "AAC (LATM)";
    uint64_t hit = 0;
    bool found = false;
    const uint64_t need = isLatm ? 3 : 7;
    int32_t headerChannels = 0, headerRate = 0;
    // The first frame must begin within the first 64 KiB of the buffer, otherwise the stream is
    // refused.
    for (uint64_t at = 0; at <= 65535 && at + need <= esBuffer.size(); ++at) {
        if (isLatm) {
            int32_t size = 0;
            found = ParseLatmSync(esBuffer.data() + at, esBuffer.size() - at, &size);
        } else {
            AdtsHeader h;
            found = ParseAdtsHeader(esBuffer.data() + at, esBuffer.size() - at, &h);
            if (found) {
                // Raw frames no longer carry the ADTS header, so the decoder configuration is
                // built from the first one found.
                codecConfig = MakeAudioSpecificConfig(h);
                headerChannels = h.channels;
                headerRate = h.sampleRate;
            }
        }
        if (found) {
            hit = at;
            break;
        }
    }
    if (!found) return false;
    esConsumed = hit;
    const MpegTsStreamInfo& s = streams[selectedIndex];
    // The frame header is believed first, then the stream list, then a default of stereo at 48000
    // Hz. These values serve the trial only.
    int openChannels = headerChannels ? headerChannels : s.channels ? s.channels : 2;
    int openRate = headerRate ? headerRate : s.sampleRate ? s.sampleRate : 48000;
    if (isLatm) codecConfig.clear();
    const int32_t codec = isLatm ? kMfAacLatm : kMfAacRaw;
    if (!system.open(codec, openChannels, openRate, codecConfig)) return false;
    mfOpen = true;
    // Lets the trial frame set the count instead of being compared with one left from earlier.
    channels = 0;
    if (!decodeAac()) return false;
    if (system.channels() > 0) channels = system.channels();
    if (system.sampleRate() > 0) sampleRate = static_cast<uint32_t>(system.sampleRate());
    if (channels == 0 || sampleRate == 0) return false;
    mfOpen = system.open(codec, channels, static_cast<int>(sampleRate), codecConfig);
    if (!mfOpen) return false;
    esConsumed = hit;
    pcm.clear();
    pcmReadIndex = 0;
    computeLength();
    return true;
}

// Tests whether the first time stamp fits the AAC frames in its payload. Up to six payloads are
// joined, the frames starting in each are counted, and the later stamps give the ticks per frame.
// Any doubt ends the test without a correction. It uses up payloads, which is why setUpDecoder
// resets the payload state afterwards.
void MpegTsReader::correctFirstPtsByFrameCount() {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<int64_t> times;
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> payload;
        int64_t pts = -1;
        if (!readPayloadChecked(payload, &pts)) break;
        payloads.push_back(std::move(payload));
        times.push_back(pts);
    }
    const size_t n = payloads.size();
    // The first and last payload give no ratio, so four are the fewest that leave two to compare.
    if (n < 4) return;
    for (size_t i = 0; i < n; ++i)
        if (payloads[i].empty() || times[i] == -1) return;
    std::vector<uint8_t> joined;
    std::vector<size_t> starts;
    for (const auto& p : payloads) {
        starts.push_back(joined.size());
        joined.insert(joined.end(), p.begin(), p.end());
    }
    auto frameAt = [&](size_t at, int32_t* length) {
        if (isLatm) return ParseLatmSync(joined.data() + at, joined.size() - at, length);
        AdtsHeader h;
        if (!ParseAdtsHeader(joined.data() + at, joined.size() - at, &h)) return false;
        *length = h.frameLength;
        return true;
    };
    size_t b = 0;
    int32_t frameLength = 0;
    bool found = false;
    for (; b + 3 <= joined.size(); ++b)
        if (frameAt(b, &frameLength)) {
            found = true;
            break;
        }
    if (!found) return;
    std::vector<int64_t> frames(n, 0);
    while (b + 3 <= joined.size()) {
        // From the first frame on, each must begin where the last one ended. A break means the
        // counts cannot be relied on.
        if (!frameAt(b, &frameLength) || frameLength <= 0) return;
        // Finds the last payload that starts at or before b. With starts 0, 1000 and 2000, a frame
        // at 1000 belongs to payload 1.
        const size_t payloadIndex =
            static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), b) - starts.begin()) - 1;
        ++frames[payloadIndex];
        b += static_cast<size_t>(frameLength);
    }
    if (frames[0] == 0) return;
    std::vector<double> ratios;
    int64_t middleFrames = 0;
    // Payload 0 is the one being tested, and the last has no later stamp to measure its length by,
    // so both are left out.
    for (size_t j = 1; j + 1 < n; ++j) {
        if (frames[j] == 0) return;
        ratios.push_back(static_cast<double>(PtsDifference(times[j + 1], times[j])) / frames[j]);
        middleFrames += frames[j];
    }
    if (ratios.size() < 2 || middleFrames == 0) return;
    // Average ticks of the 90 kHz clock per frame; 1024 samples at 48000 Hz last 1920.
    const double t = static_cast<double>(PtsDifference(times[n - 1], times[1])) / middleFrames;
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    // Only frame lengths from 10 to about 133 ms are accepted, and the payloads must agree to
    // within 5 percent.
    if (t < 900 || t > 12000 || *hi - *lo > 0.05 * t) return;
    // With 4 frames of 1920 ticks the first two stamps should be 7680 apart. If they are 5000
    // apart, the error of 2680 exceeds a quarter frame, 480, and the anchor becomes the second
    // stamp less 7680.
    if (std::fabs(static_cast<double>(PtsDifference(times[1], times[0])) - frames[0] * t) > 0.25 * t) {
        correctedAnchor = times[1] - std::llround(frames[0] * t);
        correctedAnchorValid = true;
        platform::Log("MpegTs: stopa 0x%X — značka prvního paketu (%lld) k jeho obsahu nepatří, kotva času opravena na "
                      "%lld (rozdíl %lld ticků)",
                      static_cast<unsigned>(selectedId), static_cast<long long>(times[0]),
                      static_cast<long long>(correctedAnchor), static_cast<long long>(times[0] - correctedAnchor));
    }
}

// Prepares the stream at selectedIndex: clears what the last one left, fills esBuffer, finds the
// first frame and decodes it as a trial to learn channels and rate. The decoder is then reset and
// the cursor put back, so playing begins with that same frame. PCM needs no trial, as its header
// byte gives the layout.
bool MpegTsReader::setUpDecoder() {
    isAc3 = isEac3 = isMpegAudio = isDts = isLpcm = false;
    if (mfOpen) system.close();
    mfOpen = false;
    lpcmMarks.clear();
    lpcmCountBytes = !isTransportStream && streams[selectedIndex].codec == "PCM";
    resetPayloadState();
    correctedAnchor = 0;
    correctedAnchorValid = false;
    const std::string codec = streams[selectedIndex].codec;
    if (codec == "AAC" || codec == "AAC (LATM)") {
        isLatm = codec == "AAC (LATM)";
        correctFirstPtsByFrameCount();
        resetPayloadState();
    }
    while (esBuffer.size() < 8192)
        if (!pullPayload()) break;
    if (esBuffer.empty()) return false;
    // The payloads pulled to fill the buffer should not count towards giving up.
    payloadsWithoutFrame = 0;
    // For failures after a codec flag or the system decoder was set; the plain returns below come
    // before that, while the flags are still clear.
    auto fail = [&]() {
        isAc3 = isEac3 = isMpegAudio = isDts = isLpcm = false;
        if (mfOpen) system.close();
        mfOpen = false;
        return false;
    };
    uint64_t firstFrame = 0;
    if (codec == "MPEG audio") {
        const int32_t sync = FindMpegAudioSync(esBuffer.data(), esBuffer.size());
        if (sync < 0) return false;
        esConsumed = firstFrame = static_cast<uint64_t>(sync);
        if (!mpeg) mpeg = std::make_unique<core::MpegAudioFrameDecoder>();
        if (!mpeg->isReady()) return false;
        mpeg->reset();
        isMpegAudio = true;
        channels = 0;
        if (!decodeMpeg()) return fail();
        // The trial frame will be decoded once more, so the decoder must not keep it as the past
        // of itself.
        mpeg->reset();
    } else if (codec == "AAC" || codec == "AAC (LATM)") {
        if (!setUpAac()) return fail();
        return true;
    } else if (codec == "DTS") {
        int form = 0;
        const int64_t sync = FindDtsSync(esBuffer.data(), esBuffer.size(), &form);
        if (sync < 0) return false;
        esConsumed = firstFrame = static_cast<uint64_t>(sync);
        dts.reset();
        isDts = true;
        channels = 0;
        if (!decodeDts()) return fail();
        if (dts.sampleRate()) sampleRate = static_cast<uint32_t>(dts.sampleRate());
        dts.reset();
    } else if (codec == "PCM") {
        for (int pulls = 0; !lpcmHeaderSeen; ++pulls)
            if (pulls >= 64 || !pullPayload()) return false;
        // The top two bits give the depth, bit 0x10 the rate and the low three bits the channels
        // less one. 0x91 is thus 24 bits, 96000 Hz and 2 channels; depth code 3 and a set bit 0x20
        // are refused.
        if (lpcmHeader > 0xBF || (lpcmHeader & 0x20)) return false;
        const int code = lpcmHeader >> 6;
        lpcmBits = code == 0 ? 16 : code == 1 ? 20 : 24;
        isLpcm = true;
        sampleRate = (lpcmHeader & 0x10) ? 96000 : 48000;
        channels = (lpcmHeader & 7) + 1;
        platform::Log("MpegTs: DVD LPCM %u bitu, %u Hz, %u kanalu", static_cast<unsigned>(lpcmBits), sampleRate,
                      static_cast<unsigned>(channels));
        computeLength();
        return true;
    } else {
        const int64_t sync = FindAc3Sync(esBuffer.data(), esBuffer.size());
        if (sync < 0) return false;
        esConsumed = firstFrame = static_cast<uint64_t>(sync);
        io::BitReader r1(esBuffer.data() + esConsumed, esBuffer.size() - esConsumed);
        Ac3FrameHeader a;
        // A second reader on the same bytes, since the AC-3 attempt has moved the first.
        io::BitReader r2(esBuffer.data() + esConsumed, esBuffer.size() - esConsumed);
        Eac3FrameHeader e;
        if (ParseAc3Header(r1, a) && a.frameSize > 7) {
            isAc3 = true;
            if (a.sampleRate) sampleRate = static_cast<uint32_t>(a.sampleRate);
        } else if (ParseEac3Header(r2, e) && e.frameSize > 7 && e.blocks >= 1) {
            isEac3 = true;
            if (e.sampleRate) sampleRate = static_cast<uint32_t>(e.sampleRate);
        } else {
            return false;
        }
        channels = 0;
        if (!decodeAc3Family()) return fail();
        if (isAc3 && ac3.sampleRate()) sampleRate = static_cast<uint32_t>(ac3.sampleRate());
        if (isAc3) ac3.reset();
        if (isEac3) eac3.reset();
    }
    if (channels == 0 || sampleRate == 0) return fail();
    esConsumed = firstFrame;
    pcm.clear();
    pcmReadIndex = 0;
    computeLength();
    return true;
}

// Drops the decoders' past after a jump but keeps the stream's channels and rate. The system
// decoder is reset by opening it again with the measured layout; if that fails, mfOpen stays false
// and the caller must treat the jump as failed.
bool MpegTsReader::resetDecoders() {
    if (isAc3) ac3.reset();
    if (isEac3) eac3.reset();
    if (isMpegAudio && mpeg) mpeg->reset();
    mpegPassingJunk = false;
    if (mfOpen) {
        mfOpen = system.open(isLatm ? kMfAacLatm : kMfAacRaw, channels, static_cast<int>(sampleRate), codecConfig);
        if (!mfOpen) return false;
    }
    return true;
}

} // namespace audio
