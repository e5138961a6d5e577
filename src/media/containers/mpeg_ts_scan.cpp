/*
 * Finds out how an MPEG file is packed and lists the audio and video streams in it from a bounded
 * stretch at its start. DetectMpegPacketisation comes first, as its result drives each later read:
 * the transport walk steps by packet size from the first sync byte, the program walk hunts for
 * start codes in large blocks. Both audio scans reduce a file to ScanStream entries holding a
 * sample of raw codec bytes, and ClassifyMpegAudioStreams turns these into codec, channels and
 * rate, preferring what the sample shows over what the tables say. The video listing needs only
 * ids and types, so it gathers no samples.
 */
#include "media/containers/mpeg_ts_scan.h"

#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"
#include "audio/decode/stream_probe.h"
#include "net/http_open.h"
#include "platform/files.h"
#include "platform/media/audio_decoder_transform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

namespace audio {

namespace {

// Stands in for the size when the source does not know it. Being the largest value, it drops out
// of each std::min against a scan limit.
constexpr int64_t kScanUnknownSize = std::numeric_limits<int64_t>::max();
// Bytes of codec data kept for one stream, which bounds the memory a scan can take at 32 streams
// of this size.
constexpr size_t kSampleLimit = 16384;

// What a scan gathers about one audio stream before its codec is settled. The sample holds payload
// with the PES headers taken off, so that the probe sees bare codec frames.
struct ScanStream {
    int32_t id = 0;
    int32_t streamType = 0;
    std::string language;
    std::vector<uint8_t> sample;
    // Tells a header byte that was read as 0 from one that was never met.
    bool lpcmSeen = false;
    uint8_t lpcmHeader = 0;
};

// Reassembly of one PSI section from transport packets.
struct SectionBuffer {
    std::vector<uint8_t> bytes;
    // Full section length with its three leading bytes; 0 while too few bytes have come to know
    // it.
    uint64_t expected = 0;

    // Feeds a packet payload; true when a whole section is in bytes.
    bool feed(const uint8_t* payload, size_t length, bool unitStart) {
        if (unitStart) {
            // The first payload byte of a unit start says how many bytes to pass over before the
            // new section begins. With 0 there the section starts at payload[1]; a count that
            // points beyond the packet is refused.
            if (length < 1 || static_cast<size_t>(payload[0]) + 1 > length) return false;
            bytes.assign(payload + 1 + payload[0], payload + length);
            expected = 0;
        } else {
            // Without a beginning the bytes cannot be placed in a section, so they are passed over
            // until the next unit start.
            if (bytes.empty()) return false;
            bytes.insert(bytes.end(), payload, payload + length);
        }
        if (expected == 0 && bytes.size() >= 3) {
            // The length field has 12 bits and counts what follows it, hence the 3 added. Bytes B0
            // 0D in second and third place give 13 + 3 = 16.
            expected = ((static_cast<uint64_t>(bytes[1] & 0x0F) << 8) | bytes[2]) + 3;
            // An oversized length drops the section. As bytes is then empty, continuation packets
            // are ignored until a new unit start.
            if (expected > 1024) {
                bytes.clear();
                expected = 0;
                return false;
            }
        }
        // The buffer may be longer than the section, since the rest of the last packet is appended
        // too. Callers therefore take the end from expected, not from the size of bytes.
        return expected != 0 && bytes.size() >= expected;
    }
    void clear() {
        bytes.clear();
        expected = 0;
    }
};

// One transport packet's payload; false when it is to be skipped.
bool TransportPayload(const uint8_t* packet, const uint8_t** payload, size_t* length, int* pid, bool* unitStart) {
    // Packets without the sync byte, with the error bit set or with scrambled payload are skipped,
    // as their bytes cannot be parsed.
    if (packet[0] != 0x47) return false;
    if (packet[1] & 0x80) return false;
    if ((packet[3] & 0xC0) != 0) return false;
    // Bit 0 announces a payload, bit 1 an adaptation field before it.
    const int control = (packet[3] >> 4) & 3;
    if (!(control & 1)) return false;
    size_t start = 4;
    if (control & 2) {
        // The adaptation field is its length byte plus that many bytes. A length of 7 puts the
        // payload at 12 and leaves 176 bytes; 183 gives a start of 188, which the check below
        // turns away as no payload.
        if (packet[4] > 183) return false;
        start = 5 + packet[4];
    }
    if (start >= 188) return false;
    *payload = packet + start;
    *length = 188 - start;
    *pid = ((packet[1] & 0x1F) << 8) | packet[2];
    *unitStart = (packet[1] & 0x40) != 0;
    return true;
}

// Stream types worth sampling. This is wider than what NameFromStreamType can name: a 0x06 stream,
// for one, is listed in the end only if the probe recognises its bytes.
bool IsScannedAudioType(int t) {
    return t == 0x03 || t == 0x04 || t == 0x06 || t == 0x0F || t == 0x11 || (t >= 0x80 && t <= 0x87) || t == 0x8A ||
           t == 0x91 || t == 0xA1 || t == 0xA2;
}

// The PAT and PMT walk shared by the audio and video scans. onPmtEntry gets
// (stream type, PID, descriptors, length) and answers whether to keep scanning.
template <class OnPacket> void WalkTransport(io::ByteStream* stream, const MpegPacketisation& p, OnPacket onPacket) {
    // At most 16 MiB are walked, or 2 MiB when the size is unknown.
    const int64_t limit = std::min<int64_t>(p.dataSize, p.dataSize == kScanUnknownSize ? 2 << 20 : 16 << 20);
    std::vector<uint8_t> packet(static_cast<size_t>(p.packetSize));
    for (int64_t at = p.firstSync; at + p.packetSize <= limit; at += p.packetSize) {
        stream->seek(at);
        // The walk ends at a short read or at the first packet out of step; it does not search for
        // a new sync position.
        if (stream->read(packet.data(), packet.size()) != packet.size() || packet[0] != 0x47) return;
        if (!onPacket(packet.data())) return;
    }
}

// Keeps two candidate lists in one pass: listed comes from the PMTs, byPes from audio start codes
// seen before a PMT turns up. Once a PMT has been parsed it alone decides, even if it names no
// audio.
std::vector<ScanStream> ScanTransport(io::ByteStream* stream, const MpegPacketisation& p) {
    std::vector<ScanStream> listed, byPes;
    bool pmtSeen = false;
    SectionBuffer pat;
    // One buffer for each PMT PID, because sections of different programs may arrive interleaved.
    std::vector<std::pair<int, SectionBuffer>> pmts;
    auto find = [](std::vector<ScanStream>& list, int id) -> ScanStream* {
        for (ScanStream& s : list)
            if (s.id == id) return &s;
        return nullptr;
    };
    WalkTransport(stream, p, [&](const uint8_t* packet) {
        const uint8_t* payload = nullptr;
        size_t length = 0;
        int pid = 0;
        bool unitStart = false;
        if (!TransportPayload(packet, &payload, &length, &pid, &unitStart)) return true;
        if (pid == 0) {
            if (pat.feed(payload, length, unitStart)) {
                const std::vector<uint8_t>& s = pat.bytes;
                if (s.size() > 7 && s[0] == 0) {
                    // Program entries of four bytes start at byte 8 and end before the four CRC
                    // bytes. A section of 16 bytes so holds one entry, 8 + 4 <= 12. The second
                    // bound keeps the index inside the bytes held.
                    for (uint64_t i = 8; i + 4 <= pat.expected - 4 && i + 4 <= s.size(); i += 4) {
                        const int program = (s[i] << 8) | s[i + 1];
                        const int pmtPid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
                        // Program 0 does not point to a PMT, so its entry is passed over.
                        if (program == 0 || pmtPid == 0 || pmts.size() >= 16) continue;
                        bool known = false;
                        for (auto& [known_pid, buffer] : pmts)
                            known = known || known_pid == pmtPid;
                        if (!known) pmts.push_back({pmtPid, SectionBuffer{}});
                    }
                }
                pat.clear();
            }
            return true;
        }
        for (auto& [pmtPid, buffer] : pmts) {
            if (pmtPid != pid) continue;
            if (buffer.feed(payload, length, unitStart)) {
                const std::vector<uint8_t>& s = buffer.bytes;
                // More than 11 bytes are needed because the length of the program descriptors is
                // read from bytes 10 and 11.
                if (buffer.expected > 11 && s[0] == 2) {
                    pmtSeen = true;
                    const uint64_t crc = buffer.expected - 4;
                    // The stream entries follow the program descriptors: with none of these the
                    // first entry is at 12, with 6 bytes of them at 18.
                    uint64_t i = 12 + (((s[10] & 0x0F) << 8) | s[11]);
                    while (i + 5 <= crc && listed.size() < 32) {
                        const int type = s[i];
                        const int esPid = ((s[i + 1] & 0x1F) << 8) | s[i + 2];
                        const uint64_t infoLength = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
                        // An entry whose descriptors would run into the CRC ends the parse; the
                        // entries before it stay.
                        if (i + 5 + infoLength > crc) break;
                        // Tables are repeated throughout a stream, so a PID already listed is not
                        // entered again and keeps the sample gathered so far.
                        if (IsScannedAudioType(type) && !find(listed, esPid)) {
                            ScanStream entry;
                            entry.id = esPid;
                            entry.streamType = type;
                            bool notAudio = false;
                            for (uint64_t d = i + 5; d + 2 <= i + 5 + infoLength;) {
                                const int tag = s[d], len = s[d + 1];
                                if (d + 2 + len > i + 5 + infoLength) break;
                                // The first usable language wins. Its three bytes must be
                                // printable, so that padding or binary data does not end up as a
                                // language name.
                                if (tag == 0x0A && len >= 3 && entry.language.empty()) {
                                    bool printable = true;
                                    for (int k = 0; k < 3; ++k)
                                        printable = printable && s[d + 2 + k] >= 0x21 && s[d + 2 + k] <= 0x7F;
                                    if (printable) entry.language.assign(reinterpret_cast<const char*>(&s[d + 2]), 3);
                                }
                                // These descriptors mark teletext and subtitles, which can share
                                // stream type 0x06 with audio.
                                if (tag == 0x56 || tag == 0x59) notAudio = true;
                                d += 2 + len;
                            }
                            if (!notAudio) listed.push_back(std::move(entry));
                        }
                        i += 5 + infoLength;
                    }
                }
                buffer.clear();
            }
            // A PMT PID carries tables only, so its packets must not fall through to the PES
            // handling below.
            return true;
        }
        if (ScanStream* s = find(listed, pid)) {
            if (unitStart) {
                PesHeader h;
                // Only a unit start carries a PES header, and it has to come off before sampling.
                // If it cannot be parsed or fills the packet, there is nothing to add.
                if (!ParsePesHeader(payload, length, &h) || h.headerLength >= length) return true;
                payload += h.headerLength;
                length -= h.headerLength;
            }
            // The inner min keeps the unsigned subtraction from wrapping. With 16300 bytes held
            // there is room for 84 more.
            const size_t room = kSampleLimit - std::min(kSampleLimit, s->sample.size());
            // Fallback while no PMT is known: a PES start code with an audio id or the private
            // stream id makes the PID a candidate. Its stream type stays 0, so only a successful
            // probe can give it a codec later.
            s->sample.insert(s->sample.end(), payload, payload + std::min(room, length));
        } else if (!pmtSeen && unitStart && length > 6 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 &&
                   ((payload[3] >= 0xC0 && payload[3] <= 0xDF) || payload[3] == 0xBD) && !find(byPes, pid) &&
                   byPes.size() < 32) {
            PesHeader h;
            if (ParsePesHeader(payload, length, &h) && h.headerLength < length) {
                ScanStream entry;
                entry.id = pid;
                entry.sample.assign(payload + h.headerLength, payload + length);
                byPes.push_back(std::move(entry));
            }
        }
        // Ends the walk early once each listed stream has a full sample. A listed PID that never
        // sends data keeps it going to the limit.
        if (pmtSeen && !listed.empty()) {
            bool full = true;
            for (const ScanStream& s : listed)
                full = full && s.sample.size() >= kSampleLimit;
            if (full) return false;
        }
        return true;
    });
    return pmtSeen ? listed : byPes;
}

// Walks the PES packets of a program stream block by block. onPacket gets
// (stream id, bytes from the start code, length L + 6) and answers whether to go on.
template <class OnPacket>
void WalkProgram(io::ByteStream* stream, const MpegPacketisation& p, bool videoWalk, OnPacket onPacket) {
    const int64_t limit = std::min<int64_t>(p.dataSize, 16 << 20);
    std::vector<uint8_t> block(262144);
    int64_t at = p.startOffset;
    while (at < limit) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(262144, limit - at));
        const size_t got = ReadMpegBytes(stream, p.sectors, at, block.data(), want);
        // Too little left for a useful packet, or the end of the data.
        if (got < 16) return;
        size_t i = 0;
        int64_t next = -1;
        while (i + 6 <= got) {
            // Moves on byte by byte until a start code shows, which also finds the next packet
            // after damaged data.
            if (!(block[i] == 0 && block[i + 1] == 0 && block[i + 2] == 1)) {
                ++i;
                continue;
            }
            const uint8_t id = block[i + 3];
            // Here only the start code is stepped over and the search goes on right behind it. The
            // video walk takes 0xBB as a packet with a length, the audio walk does not.
            if (id == 0xBA || id < (videoWalk ? 0xBB : 0xBC)) {
                i += 4;
                continue;
            }
            const size_t packetLength = (static_cast<size_t>(block[i + 4]) << 8) | block[i + 5];
            // Zero gives no length to jump by, so the search continues after the six bytes and
            // onPacket is not called.
            if (packetLength == 0) {
                i += 6;
                continue;
            }
            if (i + 6 + packetLength > got) {
                // A packet cut off by the block end is read again from its start code, so onPacket
                // gets whole packets only. A packet has at most 65541 bytes, far below the block
                // size; if one at i == 0 does not fit, the read came up short, and all of it is
                // passed over to avoid reading the same place forever.
                next = i == 0 ? at + static_cast<int64_t>(got) : at + static_cast<int64_t>(i);
                break;
            }
            if (!onPacket(id, block.data() + i, packetLength + 6)) return;
            i += 6 + packetLength;
        }
        // Up to five bytes at the end are left for the next block, since a start code may straddle
        // the two.
        if (next < 0) next = at + static_cast<int64_t>(i);
        if (next <= at) next = at + static_cast<int64_t>(got);
        at = next;
    }
}

// Goes through the whole stretch without an early stop, because a program stream has no table here
// that tells how many streams to expect; one that begins late is still found.
std::vector<ScanStream> ScanProgram(io::ByteStream* stream, const MpegPacketisation& p) {
    std::vector<ScanStream> list;
    WalkProgram(stream, p, false, [&](uint8_t id, const uint8_t* packet, size_t length) {
        PesHeader h;
        if (!ParsePesHeader(packet, length, &h) || h.headerLength >= length) return true;
        const uint8_t* payload = packet + h.headerLength;
        size_t payloadLength = length - h.headerLength;
        int32_t streamId = 0;
        bool lpcm = false;
        uint8_t lpcmByte = 0;
        if (id >= 0xC0 && id <= 0xDF) {
            streamId = id;
        } else if (id == 0xBD) {
            // At least eight bytes are needed: payload[5] is read below, and a 7-byte header must
            // leave some data.
            if (payloadLength <= 7) return true;
            const uint8_t sub = payload[0];
            size_t header = 0;
            // The first payload byte names the substream, and its range tells how long the private
            // header before the codec data is.
            if (sub >= 0x80 && sub <= 0x8F) {
                header = 4;
            } else if (sub >= 0xA0 && sub <= 0xA7) {
                header = 7;
                lpcm = true;
                lpcmByte = payload[5];
            } else {
                return true;
            }
            // The offset keeps substreams apart from plain stream ids: substream 0x81 becomes
            // 0xBD81, while MPEG audio stays at 0xC0 to 0xDF.
            streamId = 0xBD00 + sub;
            payload += header;
            payloadLength -= header;
        } else {
            return true;
        }
        ScanStream* s = nullptr;
        for (ScanStream& e : list)
            if (e.id == streamId) s = &e;
        if (!s) {
            if (list.size() >= 32) return true;
            list.push_back({});
            s = &list.back();
            s->id = streamId;
        }
        // The first LPCM header describes the stream; later ones do not replace it.
        if (lpcm && !s->lpcmSeen) {
            s->lpcmSeen = true;
            s->lpcmHeader = lpcmByte;
        }
        const size_t room = kSampleLimit - std::min(kSampleLimit, s->sample.size());
        s->sample.insert(s->sample.end(), payload, payload + std::min(room, payloadLength));
        return true;
    });
    return list;
}

// Last resort when the probe recognised nothing: goes by the declared stream type alone. An empty
// name tells the caller to drop the stream, and a name with decodable false lists it as present
// but not playable.
void NameFromStreamType(int type, int packetSize, std::string* codec, bool* decodable) {
    *decodable = false;
    codec->clear();
    switch (type) {
    case 0x03:
    case 0x04:
        *codec = "MPEG audio";
        *decodable = true;
        break;
    case 0x0F:
        *codec = "AAC";
        *decodable = IsSystemAacDecoderAvailable();
        break;
    case 0x11:
        *codec = "AAC (LATM)";
        *decodable = IsSystemAacDecoderAvailable();
        break;
    case 0x80:
        // This type is taken as PCM only with 192-byte packets; with other packet sizes it stays
        // unnamed.
        if (packetSize == 192) *codec = "PCM";
        break;
    case 0x81:
    case 0x91:
        *codec = "AC-3";
        *decodable = true;
        break;
    case 0x82:
    case 0x85:
    case 0x86:
    case 0x8A:
    case 0xA2:
        *codec = "DTS";
        break;
    case 0x83:
        *codec = "TrueHD";
        break;
    case 0x84:
    case 0x87:
    case 0xA1:
        *codec = "E-AC-3";
        break;
    default:
        break;
    }
}

bool EndsWithCi(const std::string& path, const char* suffix) {
    return platform::HasExtension(path, suffix);
}

} // namespace

// The stamp's 33 bits are spread over five bytes as 3 + 15 + 15, with marker bits between that the
// masks and shifts remove. Bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second.
int64_t ReadPts(const uint8_t* b) {
    return (static_cast<int64_t>(b[0] & 0x0E) << 29) | (static_cast<int64_t>(b[1]) << 22) |
           (static_cast<int64_t>(b[2] & 0xFE) << 14) | (static_cast<int64_t>(b[3]) << 7) | (b[4] >> 1);
}

int64_t PtsUnwrapper::unwrap(int64_t pts) {
    if (pts < 0) return pts;
    constexpr int64_t kWrap = int64_t{1} << 33;
    pts &= kWrap - 1;
    // The first stamp fixes the axis and is returned as it is.
    if (reference_ < 0) {
        reference_ = pts;
        return pts;
    }
    // The reference may already be several wraps along, so the difference is first reduced to less
    // than one wrap, then moved into the half wrap on either side. With the reference at 2^33 -
    // 100 and a stamp of 50, d is 150 - 2^33, becomes 150, and the result is 2^33 + 50.
    int64_t d = (pts - reference_) % kWrap;
    if (d >= kWrap / 2) d -= kWrap;
    if (d < -kWrap / 2) d += kWrap;
    int64_t continuous = reference_ + d;
    // Below 0 is a stamp just before a wrap met while the axis stands just after one (pictures stamped a little
    // before the sound that starts a file): it keeps its own value rather than a negative one.
    if (continuous < 0) continuous = pts;
    reference_ = continuous;
    return continuous;
}

bool HasMpegTsExtension(const std::string& path) {
    for (const char* e : {".ts", ".m2ts", ".mts", ".m2t", ".vob", ".m2p"})
        if (EndsWithCi(path, e)) return true;
    return net::IsHlsUrl(path);
}

// Takes more than HasMpegTsExtension: the general .mpg family counts too, and an address without
// an extension is judged by its content.
bool IsMpegTsFile(const std::string& path) {
    if (HasMpegTsExtension(path)) return true;
    if (io::IsHttpUrl(path) && LowerExtension(path).empty()) {
        const char* sniffed = SniffFormat(path);
        return sniffed && std::strcmp(sniffed, ".ts") == 0;
    }
    return EndsWithCi(path, ".mpg") || EndsWithCi(path, ".mpeg") || EndsWithCi(path, ".mpe");
}

// Shares no value with IsScannedAudioType, so a PMT entry can be listed as audio or as video but
// not as both.
bool IsMpegVideoStreamType(int t) {
    return t == 0x01 || t == 0x02 || t == 0x10 || t == 0x1B || t == 0x24 || t == 0x25 || t == 0x33 || t == 0x42 ||
           t == 0xD1 || t == 0xEA;
}

size_t ReadMpegBytes(io::ByteStream* stream, const VcdSectorLayout& sectors, int64_t offset, uint8_t* destination,
                     size_t length) {
    if (!stream || offset < 0 || length == 0) return 0;
    if (!sectors.present) {
        if (!stream->seek(offset)) return 0;
        return stream->read(destination, length);
    }
    // Integer division leaves out an incomplete sector at the end.
    const int64_t sectorCount = (sectors.dataEnd - sectors.dataStart) / sectors.sectorSize;
    const int64_t logicalSize = sectorCount * sectors.payloadSize;
    if (offset >= logicalSize) return 0;
    length = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), logicalSize - offset));
    // Works out which sectors the range touches. Offset 5000 with 100 bytes falls in sector 2
    // alone, as 2 * 2324 = 4648, and starts 352 bytes into its payload.
    const int64_t first = offset / sectors.payloadSize;
    const int64_t count = (offset + static_cast<int64_t>(length) - 1) / sectors.payloadSize - first + 1;
    const int64_t byteStart = sectors.dataStart + first * sectors.sectorSize;
    const int64_t byteCount = std::min(count * sectors.sectorSize, sectors.dataEnd - byteStart);
    // Fetches all touched sectors in a single read, headers included; the loop then copies out the
    // payloads.
    std::vector<uint8_t> raw(static_cast<size_t>(std::max<int64_t>(byteCount, 0)));
    stream->seek(byteStart);
    const size_t got = stream->read(raw.data(), raw.size());
    size_t copied = 0;
    // Applies to the first sector only; later ones are copied from the start of their payload.
    size_t skip = static_cast<size_t>(offset - first * sectors.payloadSize);
    for (int64_t k = 0; k < count && copied < length; ++k) {
        const size_t sectorStart = static_cast<size_t>(k * sectors.sectorSize) + sectors.headerSize;
        // After a short read the bytes copied so far are returned, so callers must go by the count
        // and not by the length they asked for.
        if (sectorStart >= got) break;
        const size_t available = std::min<size_t>(sectors.payloadSize, got - sectorStart);
        if (skip >= available) {
            skip -= available;
            continue;
        }
        const size_t take = std::min(available - skip, length - copied);
        std::memcpy(destination + copied, raw.data() + sectorStart + skip, take);
        copied += take;
        skip = 0;
    }
    return copied;
}

// Tries the layouts from the outside in: raw CD sectors first, then transport packets, then a
// program stream. *out is written only on success.
bool DetectMpegPacketisation(io::ByteStream* stream, MpegPacketisation* out) {
    if (!stream || !stream->source || !out) return false;
    MpegPacketisation p;
    const int64_t size = stream->size();
    const bool known = size >= 0;
    p.dataSize = known ? size : kScanUnknownSize;
    p.sectors.dataEnd = known ? size : kScanUnknownSize;
    if (known && size < 1024) return false;
    std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(p.dataSize, known ? 262144 : 131072)));
    stream->seek(0);
    size_t have = stream->read(head.data(), head.size());
    if (have < 1024) return false;
    head.resize(have);

    // The sector layout needs an end position, so it is looked for only when the size is known.
    if (known && have >= 64 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "CDXA", 4) == 0) {
        size_t at = 12;
        while (at + 8 <= have) {
            const uint32_t chunk =
                head[at + 4] | (head[at + 5] << 8) | (head[at + 6] << 16) | (static_cast<uint32_t>(head[at + 7]) << 24);
            if (std::memcmp(head.data() + at, "data", 4) == 0) {
                const size_t start = at + 8;
                // Start pattern of a raw CD sector. Without it the data chunk is not unwrapped and
                // the file is examined as plain bytes.
                static constexpr uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
                if (start + 24 <= have && static_cast<int64_t>(start) + 2352 <= size &&
                    std::memcmp(head.data() + start, kSync, 12) == 0) {
                    VcdSectorLayout sectors;
                    sectors.present = true;
                    sectors.dataStart = static_cast<int64_t>(start);
                    sectors.dataEnd = size;
                    // Logical size counts payload only: ten raw sectors of 23520 bytes hold 23240.
                    const int64_t logical = (size - sectors.dataStart) / 2352 * 2324;
                    if (logical < 1024) return false;
                    std::vector<uint8_t> logicalHead(static_cast<size_t>(std::min<int64_t>(logical, 262144)));
                    const size_t got = ReadMpegBytes(stream, sectors, 0, logicalHead.data(), logicalHead.size());
                    if (got < 1024) return false;
                    logicalHead.resize(got);
                    // From here on head holds logical bytes, so the searches below and the offsets
                    // they yield match what ReadMpegBytes expects.
                    head.swap(logicalHead);
                    have = got;
                    p.sectors = sectors;
                    p.dataSize = logical;
                }
                break;
            }
            if (chunk > have) break;
            // RIFF chunks are padded to an even length: a chunk of 17 bytes moves on by 8 + 17 + 1
            // = 26.
            at += 8 + chunk + (chunk & 1);
        }
    }

    for (size_t i = 0; i < 1024 && i + 8 <= have; ++i) {
        if (head[i] != 0x47) continue;
        for (int stride : {188, 192, 204, 208}) {
            // 0x47 is an ordinary byte value, so one match proves nothing. Eight more at the same
            // spacing are required, which for 188 means 1504 bytes beyond the first. The count
            // stops at 23.
            int hits = 0;
            for (size_t k = 1; hits < 23; ++k) {
                const size_t at = i + k * static_cast<size_t>(stride);
                if (at >= have || head[at] != 0x47) break;
                ++hits;
            }
            if (hits >= 8) {
                p.isTransportStream = true;
                // Points at the sync byte itself. Where packets carry a prefix of four bytes this
                // is 4, and each 192-byte read then ends with the prefix of the next packet.
                p.firstSync = p.startOffset = static_cast<int64_t>(i);
                p.packetSize = stride;
                *out = p;
                return true;
            }
        }
    }
    // Comes after the transport test, because these four bytes can also occur inside transport
    // packets.
    for (size_t i = 0; i < 262144 && i + 4 <= have; ++i) {
        if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && (head[i + 3] == 0xBA || head[i + 3] == 0xBB)) {
            p.isTransportStream = false;
            p.startOffset = static_cast<int64_t>(i);
            *out = p;
            return true;
        }
    }
    return false;
}

// Succeeds only when the whole header lies within length, so headerLength never exceeds it. On
// failure *header is left untouched, and a null header makes this a mere check.
bool ParsePesHeader(const uint8_t* b, size_t length, PesHeader* header) {
    if (!b || length < 6 || b[0] != 0 || b[1] != 0 || b[2] != 1) return false;
    PesHeader h;
    h.streamId = b[3];
    h.packetLength = (static_cast<uint64_t>(b[4]) << 8) | b[5];
    const uint8_t id = b[3];
    // Packets with these ids have no optional header fields; the payload follows the length field
    // directly.
    if (id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF) {
        h.headerLength = 6;
        if (header) *header = h;
        return true;
    }
    if (length < 7) return false;
    // Without the 10 marker bits this is the MPEG-1 form: stuffing bytes, an optional two-byte
    // buffer field, then the stamps. Two stuffing bytes and a buffer field put the pts at byte 10
    // and the payload at 15.
    if ((b[6] & 0xC0) != 0x80) {
        size_t i = 6;
        size_t stuffing = 0;
        while (i < length && b[i] == 0xFF && stuffing < 24) {
            ++i;
            ++stuffing;
        }
        if (i >= length) return false;
        if ((b[i] & 0xC0) == 0x40) {
            i += 2;
            if (i >= length) return false;
        }
        if ((b[i] & 0xF0) == 0x20) {
            if (i + 5 > length) return false;
            h.pts = ReadPts(b + i);
            h.headerLength = i + 5;
        } else if ((b[i] & 0xF0) == 0x30) {
            if (i + 10 > length) return false;
            h.pts = ReadPts(b + i);
            h.dts = ReadPts(b + i + 5);
            // A pts and a dts take five bytes each.
            h.headerLength = i + 10;
        } else if (b[i] == 0x0F) {
            h.headerLength = i + 1;
        } else {
            return false;
        }
    } else {
        // Byte 8 counts the header bytes after it, stuffing included, so a value of 5 means that
        // the payload starts at 14.
        if (length < 9 || 9u + b[8] > length) return false;
        // The flags alone are not relied on: the header must also be long enough for the stamp,
        // otherwise it stays -1.
        if ((b[7] & 0x80) && b[8] > 4) h.pts = ReadPts(b + 9);
        if ((b[7] & 0xC0) == 0xC0 && b[8] > 9) h.dts = ReadPts(b + 14);
        h.headerLength = 9u + b[8];
    }
    if (header) *header = h;
    return true;
}

// Settles each stream in a fixed order: PCM by its header byte, then what the probe finds in the
// sample, then the name from the substream id, and last the stream type.
std::vector<MpegTsStreamInfo> ClassifyMpegAudioStreams(io::ByteStream* stream, const MpegPacketisation& p) {
    std::vector<MpegTsStreamInfo> out;
    if (!stream) return out;
    const std::vector<ScanStream> found = p.isTransportStream ? ScanTransport(stream, p) : ScanProgram(stream, p);
    for (const ScanStream& s : found) {
        MpegTsStreamInfo info;
        info.id = s.id;
        info.streamType = s.streamType;
        info.language = s.language;
        std::string named;
        // PIDs end at 0x1FFF, so ids this high come from ScanProgram alone, and the substream
        // range already suggests a codec.
        if (s.id >= 0xBD00) {
            const int sub = s.id - 0xBD00;
            named = sub >= 0x80 && sub <= 0x87 ? "AC-3" : sub >= 0x88 && sub <= 0x8F ? "DTS" : "PCM";
        }
        if (named == "PCM") {
            info.codec = "PCM";
            info.decodable = true;
            // Bits 4 and 5 choose the rate and the low three bits hold channels minus one: 0x01 is
            // 48000 Hz stereo, 0x11 is 96000 Hz stereo. For other values the stream is still
            // listed as PCM, with rate and channels left at 0.
            if (s.lpcmSeen && s.lpcmHeader < 0xC0 && (s.lpcmHeader & 0x30) <= 0x10) {
                info.sampleRate = (s.lpcmHeader & 0x30) ? 96000 : 48000;
                info.channels = (s.lpcmHeader & 7) + 1;
                info.probed = true;
            }
            out.push_back(info);
            continue;
        }
        CodecProbeInfo probe;
        bool usable = ProbeElementaryStream(s.sample, &probe) && !probe.codec.empty();
        // A probe result that contradicts the substream range is taken as a chance match and
        // discarded.
        if (usable && named == "AC-3") usable = probe.codec == "AC-3" || probe.codec == "E-AC-3";
        if (usable && named == "DTS") usable = probe.codec == "DTS";
        // The probe knows no LATM framing: what it finds in a LATM stream's bytes is a chance match.
        if (usable && s.streamType == 0x11) usable = false;
        if (usable) {
            info.codec = probe.codec;
            info.channels = probe.channels;
            info.sampleRate = probe.sampleRate;
            info.decodable = probe.ownDecoder;
            info.probed = true;
        } else if (!named.empty()) {
            info.codec = named;
            info.decodable = true;
        } else {
            NameFromStreamType(s.streamType, p.packetSize, &info.codec, &info.decodable);
            // Neither data nor tables give a codec, so the stream is not reported.
            if (info.codec.empty()) continue;
        }
        out.push_back(info);
    }
    return out;
}

std::vector<MpegTsStreamInfo> ScanMpegTsAudioStreams(const std::string& path) {
    // Holds the result for one address only; a scan of another address replaces it.
    struct Cache {
        std::mutex mutex;
        std::string path;
        std::vector<MpegTsStreamInfo> list;
        int64_t at = 0;
    };
    // Never destroyed: background readers may still scan while the process runs its exit destructors.
    static Cache& cache = *new Cache;
    std::mutex& cacheMutex = cache.mutex;
    std::string& cachedPath = cache.path;
    std::vector<MpegTsStreamInfo>& cachedList = cache.list;
    int64_t& cachedAt = cache.at;
    const bool address = io::IsHttpUrl(path);
    // A steady clock, so that changes to the system time neither extend nor cut short the life of
    // an entry.
    const auto now = []() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    if (address) {
        // The lock covers the lookup and the store but not the scan, so a slow address does not
        // block other callers. Two threads may scan the same address at once; the later store
        // wins.
        std::lock_guard<std::mutex> guard(cacheMutex);
        if (cachedPath == path && now() - cachedAt <= 29999999999LL) return cachedList;
    }
    std::unique_ptr<io::ByteStream> stream = io::OpenByteStream(path, nullptr);
    if (!stream) return {};
    MpegPacketisation p;
    if (!DetectMpegPacketisation(stream.get(), &p)) return {};
    std::vector<MpegTsStreamInfo> list = ClassifyMpegAudioStreams(stream.get(), p);
    // An empty result is not kept, so the next call tries again. Local paths are scanned afresh on
    // each call.
    if (address && !list.empty()) {
        std::lock_guard<std::mutex> guard(cacheMutex);
        cachedPath = path;
        cachedList = list;
        cachedAt = now();
    }
    return list;
}

// The track number is the position in the scan list, so it depends on that order staying the same
// between calls.
std::vector<AudioTrackInfo> ListMpegTsAudioTracks(const std::string& path) {
    std::vector<AudioTrackInfo> out;
    const std::vector<MpegTsStreamInfo> streams = ScanMpegTsAudioStreams(path);
    for (size_t i = 0; i < streams.size(); ++i)
        out.push_back({static_cast<int>(i), streams[i].codec, streams[i].language, "", streams[i].channels,
                       streams[i].sampleRate, streams[i].decodable});
    return out;
}

// Walks the same tables as ScanTransport but needs no payload, so it can stop at the first PMT
// that names a video stream. Streams of programs whose PMT comes later are then not listed.
std::vector<MpegVideoStream> ListMpegVideoStreams(const std::string& path) {
    std::vector<MpegVideoStream> out;
    std::unique_ptr<io::ByteStream> stream = io::OpenByteStream(path, nullptr);
    MpegPacketisation p;
    if (!stream || !DetectMpegPacketisation(stream.get(), &p)) return out;
    if (p.isTransportStream) {
        SectionBuffer pat;
        std::vector<std::pair<int, SectionBuffer>> pmts;
        WalkTransport(stream.get(), p, [&](const uint8_t* packet) {
            const uint8_t* payload = nullptr;
            size_t length = 0;
            int pid = 0;
            bool unitStart = false;
            if (!TransportPayload(packet, &payload, &length, &pid, &unitStart)) return true;
            if (pid == 0) {
                if (pat.feed(payload, length, unitStart)) {
                    const std::vector<uint8_t>& s = pat.bytes;
                    if (s.size() > 7 && s[0] == 0)
                        for (uint64_t i = 8; i + 4 <= pat.expected - 4 && i + 4 <= s.size(); i += 4) {
                            const int program = (s[i] << 8) | s[i + 1];
                            const int pmtPid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
                            bool known = false;
                            for (auto& e : pmts)
                                known = known || e.first == pmtPid;
                            if (program != 0 && pmtPid != 0 && !known && pmts.size() < 16) pmts.push_back({pmtPid, {}});
                        }
                    pat.clear();
                }
                return true;
            }
            for (auto& [pmtPid, buffer] : pmts) {
                // Goes on only for the matching PID and once its section is complete.
                if (pmtPid != pid || !buffer.feed(payload, length, unitStart)) continue;
                const std::vector<uint8_t>& s = buffer.bytes;
                if (buffer.expected > 11 && s[0] == 2) {
                    const uint64_t crc = buffer.expected - 4;
                    uint64_t i = 12 + (((s[10] & 0x0F) << 8) | s[11]);
                    while (i + 5 <= crc && out.size() < 32) {
                        const int type = s[i];
                        const int esPid = ((s[i + 1] & 0x1F) << 8) | s[i + 2];
                        const uint64_t infoLength = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
                        if (i + 5 + infoLength > crc) break;
                        bool known = false;
                        for (const MpegVideoStream& v : out)
                            known = known || v.id == esPid;
                        // The id check keeps a repeated table from entering a stream twice.
                        if (IsMpegVideoStreamType(type) && !known) out.push_back({esPid, type});
                        i += 5 + infoLength;
                    }
                }
                buffer.clear();
                if (!out.empty()) return false;
            }
            return true;
        });
    } else {
        WalkProgram(stream.get(), p, true, [&](uint8_t id, const uint8_t*, size_t) {
            // Video packets are known by id alone here. No table gives a type, so streamType is 0.
            if (id >= 0xE0 && id <= 0xEF) {
                bool known = false;
                for (const MpegVideoStream& v : out)
                    known = known || v.id == id;
                if (!known) out.push_back({id, 0});
            }
            // No early end after the first find, as further video ids may follow; the walk stops
            // at 32 streams or at its limit.
            return out.size() < 32;
        });
    }
    return out;
}

} // namespace audio
