// Codec set-up and packet decoding of the Matroska reader.
#include "audio/core/mpeg_audio_header.h"
#include "audio/decode/vorbis_channel_order.h"
#include "media/containers/aac_config.h"
#include "media/containers/matroska_reader.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opus/opus.h>
#include <opus/opus_multistream.h>
#include <vorbis/codec.h>

namespace audio {

// Sets up a decoder for the track's codec and turns its packets into interleaved float samples.
// openCodec picks the decoder from codecId and the codec's private data and settles channels and
// sample rate; decodePacket then sends each packet to whichever decoder is active and leaves the
// sound in audio.samples, with readIndex back at 0. Packets come either from the file, through
// decodeNextPacket, or from a caller without a file, through openFeed and decodedFedPacket's
// buffer-filling path. In feed mode nothing is probed from a file and the format follows the
// stream; otherwise it is fixed once opened. resetDecoders must run before another codec is set
// up.
struct MatroskaVorbisState {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    bool infoReady = false;
    bool synthesisReady = false;

    // libvorbis wants info and comment initialised before the first header packet is read into
    // them; dsp and block become valid only later, which synthesisReady tells.
    MatroskaVorbisState() {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
        infoReady = true;
    }
    ~MatroskaVorbisState() {
        // The block refers to the dsp state and the dsp state to info, so they are cleared in that
        // order, the reverse of their set-up. A state dropped after a bad header never had dsp or
        // block initialised, hence the flag.
        if (synthesisReady) {
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        if (infoReady) {
            vorbis_comment_clear(&comment);
            vorbis_info_clear(&info);
        }
    }
};

// The delete needs the complete type, which is defined just above.
void MatroskaVorbisDeleter::operator()(MatroskaVorbisState* state) const {
    delete state;
}

namespace {

uint16_t MatroskaLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

// Chooses by codecId, which must be set beforehand, as must path and audioIndex when not in feed
// mode, since several branches read packets of the track to learn its real format. Success leaves
// one decoder selected and audio.channels and audio.sampleRate filled in. After false, parts may
// be left set; openFeed clears them with resetDecoders.
bool MatroskaReader::openCodec(const std::vector<uint8_t>& priv) {
    const std::string& id = codecId;
    if (id == "A_OPUS") {
        int channelCount = static_cast<int>(audio.channels);
        int family = 0, streams = 0, coupled = 0;
        unsigned char mapping[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        // Twelve bytes reach just past the pre-skip at 10 and 11; gain and mapping family need the
        // full 19. A shorter head therefore gives only the pre-skip, and the channel count stays
        // the container's.
        const bool head = priv.size() >= 12 && std::memcmp(priv.data(), "OpusHead", 8) == 0;
        if (head && priv.size() >= 19) {
            if (priv[9] != 0) channelCount = priv[9];
            opusPreSkip = MatroskaLe16(priv.data() + 10);
            const int16_t gain = static_cast<int16_t>(MatroskaLe16(priv.data() + 16));
            // The gain is a signed count of 1/256 dB. A stored 256 is 1 dB, so samples are
            // multiplied by 10^(1/20), about 1.122; -1536 is -6 dB, about 0.501.
            opusGain = gain == 0 ? 1.0f : static_cast<float>(std::pow(10.0, gain / 256.0 / 20.0));
            family = priv[18];
            if (family != 0) {
                // The mapping table starts at byte 21 with one byte per channel, so six channels
                // need 27 bytes. The limit of 8 is also the size of the mapping array that the
                // copy below fills.
                if (channelCount < 1 || channelCount > 8 || priv.size() < 21u + channelCount) return false;
                streams = priv[19];
                coupled = priv[20];
                if (streams == 0 || coupled > streams) return false;
                std::memcpy(mapping, priv.data() + 21, static_cast<size_t>(channelCount));
            }
        } else if (head) {
            opusPreSkip = MatroskaLe16(priv.data() + 10);
        }
        if (channelCount <= 0 || channelCount > 255) return false;
        int error = 0;
        if (family == 0 && channelCount <= 2) {
            opus = opus_decoder_create(48000, channelCount, &error);
            if (error != OPUS_OK || !opus) {
                opus = nullptr;
                return false;
            }
        } else {
            if (channelCount > 8) return false;
            // With no mapping table in the header, each channel becomes a mono stream of its own,
            // and the identity values in mapping route stream n to channel n.
            if (family == 0) {
                streams = channelCount;
                coupled = 0;
            }
            opusMulti = opus_multistream_decoder_create(48000, channelCount, streams, coupled, mapping, &error);
            if (error != OPUS_OK || !opusMulti) {
                opusMulti = nullptr;
                return false;
            }
        }
        // Family 1 carries the Vorbis channel order; the engine expects WAVE order.
        if (family == 1) reorderMap = VorbisChannelOrderMap(channelCount);
        audio.channels = static_cast<uint32_t>(channelCount);
        audio.sampleRate = 48000;
        // Pre-skip is counted in 48 kHz frames, the rate the decoder is opened at, so it needs no
        // conversion: 312 means the first 312 frames, 6.5 ms, are dropped. A header without one
        // leaves 0.
        audio.skip = static_cast<uint64_t>(std::max(opusPreSkip, 0));
        return true;
    }
    if (id == "A_VORBIS") {
        // The first byte holds the number of packets minus one, and Vorbis has exactly three
        // headers: identification, comment and setup.
        if (priv.size() < 3 || priv[0] != 2) return false;
        size_t at = 1;
        size_t sizes[2] = {0, 0};
        // The first two sizes are written as a run of bytes that are added up, ended by the first
        // byte below 255: 255, 255, 10 means 520. A size of exactly 255 is written 255, 0. The
        // third size is not stored.
        for (size_t& size : sizes) {
            for (;;) {
                if (at >= priv.size()) return false;
                const uint8_t b = priv[at++];
                size += b;
                if (b != 255) break;
            }
        }
        // Must come before the subtraction below, which is unsigned and would wrap to a huge third
        // length if the first two sizes ran past the end.
        if (sizes[0] + sizes[1] > priv.size() - at) return false;
        const size_t third = priv.size() - at - sizes[0] - sizes[1];
        std::unique_ptr<MatroskaVorbisState, MatroskaVorbisDeleter> state(new MatroskaVorbisState);
        const size_t lengths[3] = {sizes[0], sizes[1], third};
        size_t offset = at;
        for (int i = 0; i < 3; ++i) {
            ogg_packet packet{};
            packet.packet = const_cast<unsigned char*>(priv.data() + offset);
            packet.bytes = static_cast<long>(lengths[i]);
            // libvorbis accepts the identification header only from a packet marked as the
            // beginning of the stream.
            packet.b_o_s = i == 0;
            packet.packetno = i;
            if (vorbis_synthesis_headerin(&state->info, &state->comment, &packet) != 0) return false;
            offset += lengths[i];
        }
        if (vorbis_synthesis_init(&state->dsp, &state->info) != 0) return false;
        vorbis_block_init(&state->dsp, &state->block);
        // Set only after both dsp and block are initialised, as the destructor clears the two
        // together.
        state->synthesisReady = true;
        if (state->info.channels > 0) audio.channels = static_cast<uint32_t>(state->info.channels);
        if (state->info.rate > 0) audio.sampleRate = static_cast<uint32_t>(state->info.rate);
        reorderMap = VorbisChannelOrderMap(static_cast<int>(audio.channels));
        // Only the pointer moves. The state stays at its address, which matters because dsp keeps
        // a pointer to info.
        vorbis = std::move(state);
        return true;
    }
    if (id == "A_PCM/INT/LIT" || id == "A_PCM/FLOAT/IEEE") {
        // Stored back because decodePacket derives the bytes per sample from bitDepth.
        bitDepth = static_cast<uint32_t>(DefaultPcmBitDepth(id, static_cast<int32_t>(bitDepth)));
        if (!IsPcmBitDepthSupported(id, static_cast<int32_t>(bitDepth))) {
            platform::Log("matroska: PCM %u bitu neumime, stopu neotviram", bitDepth);
            return false;
        }
        return audio.channels != 0 && audio.sampleRate != 0;
    }
    if (id == "A_FLAC") {
        // 42 bytes are the 4-byte marker, a 4-byte block header and the 34 bytes of STREAMINFO.
        // The low seven bits of the block header are its type, and STREAMINFO is type 0; the top
        // bit only marks the last metadata block.
        if (priv.size() < 42 || std::memcmp(priv.data(), "fLaC", 4) != 0 || (priv[4] & 0x7F) != 0) return false;
        // The rate is 20 bits wide, across two bytes and the high half of a third. For 0A C4 4x
        // that is 40960 + 3136 + 4 = 44100.
        const uint32_t rate = (static_cast<uint32_t>(priv[18]) << 12) | (priv[19] << 4) | (priv[20] >> 4);
        if (rate == 0) return false;
        // Three bits hold the channel count minus one, so stored 1 is stereo and the range is 1 to
        // 8. The bit below them belongs to the sample size.
        const uint32_t channels = ((priv[20] >> 1) & 7) + 1;
        const uint64_t total = (static_cast<uint64_t>(priv[21] & 0x0F) << 32) |
                               (static_cast<uint64_t>(priv[22]) << 24) | (priv[23] << 16) | (priv[24] << 8) | priv[25];
        // Matroska FLAC blocks are whole frames: the system decoder takes them one by one.
        if (!system.open(kMfFlac, static_cast<int>(channels), static_cast<int>(rate), priv)) {
            platform::Log("matroska: FLAC stopu nejde otevrit (hlavicka %zu B)", priv.size());
            return false;
        }
        systemActive = true;
        audio.channels = channels;
        audio.sampleRate = rate;
        // A total of zero means unknown in FLAC, so the length found elsewhere is kept.
        if (total != 0) audio.length = total;
        return true;
    }
    if (id == "A_TRUEHD") return false;
    // Reads through a separate reader with a stream of its own, so probing does not move this
    // reader's position. An empty vector means no packet could be read.
    auto firstPacket = [&]() {
        std::vector<std::vector<uint8_t>> packets = ReadMatroskaPackets(path, audioIndex, 1);
        return packets.empty() ? std::vector<uint8_t>{} : std::move(packets.front());
    };
    if (id == "A_EAC3") {
        ac3.eac3.reset();
        ac3.eac3Active = true;
        if (feedMode) return true;
        const std::vector<uint8_t> packet = firstPacket();
        if (!packet.empty() && ac3.eac3.decodeFrame(packet.data(), packet.size()) > 0) {
            audio.channels = static_cast<uint32_t>(ac3.eac3.outputChannels());
            audio.sampleRate = static_cast<uint32_t>(ac3.eac3.sampleRate());
            ac3.eac3.reset();
            return audio.channels != 0 && audio.sampleRate != 0;
        }
        // The first packet did not decode as E-AC-3, so the same packet is tried with the AC-3
        // decoder. The active flags are switched along with it, because decodePacket chooses by
        // them.
        ac3.eac3Active = false;
        ac3.ac3.reset();
        ac3.ac3Active = true;
        if (packet.empty() || ac3.ac3.decodeFrame(packet.data(), packet.size()) <= 0) {
            ac3.ac3Active = false;
            return false;
        }
        audio.channels = static_cast<uint32_t>(ac3.ac3.outputChannels());
        audio.sampleRate = static_cast<uint32_t>(ac3.ac3.sampleRate());
        ac3.ac3.reset();
        if (audio.channels == 0 || audio.sampleRate == 0) return false;
        platform::Log("matroska: stopa hlasi A_EAC3, ale ramce zacinaji AC-3 jadrem (bsid pod 11) - beru dekoder "
                      "AC-3, rozsireni na 7.1 se preskoci");
        return true;
    }
    if (id == "A_DTS") {
        ac3.dts.reset();
        ac3.dtsActive = true;
        if (feedMode) return true;
        const std::vector<uint8_t> packet = firstPacket();
        if (!packet.empty() && ac3.dts.decodeFrame(packet.data(), packet.size()) > 0) {
            audio.channels = static_cast<uint32_t>(ac3.dts.outputChannels());
            audio.sampleRate = static_cast<uint32_t>(ac3.dts.sampleRate());
            ac3.dts.reset();
            return audio.channels != 0 && audio.sampleRate != 0;
        }
        ac3.dtsActive = false;
        return false;
    }
    if (id == "A_AC3") {
        ac3.ac3.reset();
        ac3.ac3Active = true;
        if (feedMode) return true;
        const std::vector<uint8_t> packet = firstPacket();
        if (!packet.empty() && ac3.ac3.decodeFrame(packet.data(), packet.size()) > 0) {
            audio.channels = static_cast<uint32_t>(ac3.ac3.outputChannels());
            audio.sampleRate = static_cast<uint32_t>(ac3.ac3.sampleRate());
            // The probe has already consumed the first packet, which playback will deliver again,
            // so the decoder starts over.
            ac3.ac3.reset();
        }
        // A first packet that fails to decode does not refuse the track here: channels and rate
        // from the container are enough. decodePacket later drops frames whose channel count
        // differs from this one.
        if (audio.channels != 0 && audio.sampleRate != 0) return true;
        ac3.ac3Active = false;
        return false;
    }
    if (id.rfind("A_MPEG/", 0) == 0) {
        // resetDecoders leaves this object alive and clears only mpegMode, so a seek that sets the
        // codec up again reuses it after a reset.
        if (!mpeg) mpeg = std::make_unique<core::MpegAudioFrameDecoder>();
        if (!mpeg->isReady()) return false;
        mpeg->reset();
        mpegMode = true;
        if (feedMode) return true;
        // Two packets are tried because an MP3 frame may need data from the one before it and give
        // no sound alone. The first that yields samples settles the format.
        std::vector<std::vector<uint8_t>> packets = ReadMatroskaPackets(path, audioIndex, 2);
        std::vector<float> pcm(core::MaxSamplesPerMpegAudioFrame * 2);
        for (const std::vector<uint8_t>& packet : packets) {
            core::MpegAudioFrameInfo info;
            const int32_t samples = mpeg->decodeFrame(packet.data(), packet.size(), pcm.data(), &info);
            if (samples > 0 && info.channels > 0 && info.sampleRate > 0) {
                audio.channels = static_cast<uint32_t>(info.channels);
                audio.sampleRate = static_cast<uint32_t>(info.sampleRate);
                break;
            }
        }
        mpeg->reset();
        // The sample buffers for MPEG audio hold two channels, so more are refused.
        if (audio.channels == 0 || audio.sampleRate == 0 || audio.channels > 2) {
            mpegMode = false;
            return false;
        }
        return true;
    }
    int32_t codec = 0;
    // Despite its name, openAacPath opens whichever codec this lookup maps to the system decoder;
    // its AAC-only steps test the codec themselves.
    if (MfCodecFromMatroskaId(id, &codec)) return openAacPath(codec, priv);
    return false;
}

// Tells whether the system decoder, already opened by the caller, accepts one of the track's first
// eight packets. An open alone does not prove that a changed configuration fits the data. The
// packets remain in the decoder's state, so the caller opens it again before playback.
bool MatroskaReader::probeSystemDecoder() {
    std::vector<float> out;
    for (const std::vector<uint8_t>& packet : ReadMatroskaPackets(path, audioIndex, 8)) {
        out.clear();
        if (system.decode(packet.data(), packet.size(), out)) return true;
    }
    return false;
}

bool MatroskaReader::openAacPath(int32_t codec, const std::vector<uint8_t>& priv) {
    int32_t channels = static_cast<int32_t>(audio.channels);
    int32_t rate = static_cast<int32_t>(audio.sampleRate);
    // Only AAC carries rate and channels in its private data, so other codecs without them in the
    // container are refused just below.
    if ((channels == 0 || rate == 0) && (codec == kMfAacRaw || codec == kMfAacLatm)) {
        int32_t r = 0, c = 0;
        if (ReadAacRateAndChannels(priv, &r, &c)) {
            rate = r;
            channels = c;
        }
    }
    if (channels == 0 || rate == 0) return false;
    std::vector<uint8_t> config = priv;
    bool rebuilt = false, downgraded = false;
    // After 5 bits of object type and 4 of frequency index come 4 bits of channel configuration,
    // which 0x78 picks from the second byte. 11 90 is stereo (0x90 & 0x78 = 0x10); 11 80 gives 0,
    // meaning the layout is described by a program config element instead.
    if (codec == kMfAacRaw && config.size() >= 2 && (config[1] & 0x78) == 0) {
        AacChannelLayout layout;
        if (!ParseAudioSpecificConfig(config, &layout) || layout.configuration < 1) {
            platform::Log("matroska: AAC ma rozlozeni kanalu v PCE, ktere neodpovida zadne tabulkove konfiguraci "
                          "(%u kanalu, %zu prvku) - systemovy dekoder to neumi, stopu neotviram",
                          static_cast<unsigned>(layout.channelCount), layout.elements.size());
            return false;
        }
        uint64_t acc = 0;
        int32_t count = 0;
        std::vector<uint8_t> rebuiltConfig;
        BitWriter writer{acc, count, rebuiltConfig};
        // Writes a plain configuration with the matching table entry. The fields add up to 16
        // bits, two whole bytes, so no partial byte is left to flush. Object type 2, frequency
        // index 3 and configuration 6 give 11 B0.
        writer.putBits(static_cast<uint32_t>(layout.objectType & 31), 5);
        writer.putBits(static_cast<uint32_t>(layout.frequencyIndex), 4);
        writer.putBits(static_cast<uint32_t>(layout.configuration), 4);
        writer.putBits(static_cast<uint32_t>(layout.frameLengthFlag), 1);
        writer.putBits(0, 1);
        writer.putBits(0, 1);
        config = rebuiltConfig;
        channels = layout.channelCount;
        platform::Log("matroska: AAC ma rozlozeni v PCE, ale odpovida konfiguraci %d (%u kanalu) - prestavuji "
                      "hlavicku a dekoduji vlastni cestou",
                      layout.configuration, static_cast<unsigned>(layout.channelCount));
        rebuilt = true;
    }
    if (!system.open(codec, channels, rate, config)) {
        // The top five bits of the first byte are the object type, and 0x08 there is type 1, Main.
        // Other profiles that fail to open have no second try.
        if (codec != kMfAacRaw || config.size() < 2 || (config[0] & 0xF8) != 0x08) return false;
        std::vector<uint8_t> lc = config;
        // Changes the object type to 2, LC, and keeps the low three bits, which belong to the
        // frequency index: 0A becomes 12. LC lacks the prediction tool of Main, so only real
        // packets show whether the stream can be read this way.
        lc[0] = static_cast<uint8_t>((lc[0] & 7) | 0x10);
        if (!system.open(codec, channels, rate, lc)) return false;
        if (!probeSystemDecoder()) {
            system.close();
            platform::Log("matroska: AAC hlasi profil Main a jako LC to nejde dekodovat - stopu neotviram");
            return false;
        }
        platform::Log("matroska: AAC hlasi profil Main (Windows ho neumi), cte se jako LC - dekoduje se");
        config = lc;
        downgraded = true;
    }
    if (rebuilt && !probeSystemDecoder()) {
        system.close();
        platform::Log("matroska: AAC ma rozlozeni kanalu az v datech (PCE) a systemovy dekoder z nej nic nevyda - "
                      "stopu neotviram");
        return false;
    }
    if (rebuilt || downgraded) {
        // The probe left its packets in the decoder. Opening it again makes playback start from a
        // decoder that has seen none.
        if (!system.open(codec, channels, rate, config)) {
            platform::Log("matroska: AAC po sonde uz nejde postavit - stopu neotviram");
            return false;
        }
        // Added only on the first open. repositionTo sets reopening while it reads the header
        // again, so that the skip after a seek is worked out from the seek target alone.
        if (!reopening) audio.skip += 1024;
    }
    systemActive = true;
    // The decoder's own output format wins over the container's, since decodePacket compares the
    // two for each packet and would refuse a mismatch.
    if (system.channels() > 0) audio.channels = static_cast<uint32_t>(system.channels());
    if (system.sampleRate() > 0) audio.sampleRate = static_cast<uint32_t>(system.sampleRate());
    return true;
}

// Replaces audio.samples with the sound of one packet. False means no samples: decodeNextPacket
// counts that as a refused packet and notes a gap in time. The branches are tried in a fixed
// order, and PCM is what remains when no decoder is active.
bool MatroskaReader::decodePacket(const uint8_t* bytes, size_t length) {
    std::vector<float>& out = audio.samples;
    out.clear();
    audio.readIndex = 0;
    if (!bytes || length == 0) return false;
    const int channels = static_cast<int>(audio.channels);
    if (opus || opusMulti) {
        if (channels <= 0 || length > static_cast<size_t>(INT32_MAX)) return false;
        const bool suspect = opusForm.suspect(bytes, length);
        // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can last. The buffer is cut
        // to the decoded length afterwards.
        out.resize(5760 * static_cast<size_t>(channels));
        int n = opusMulti ? opus_multistream_decode_float(opusMulti, bytes, static_cast<opus_int32>(length), out.data(),
                                                          5760, 0)
                          : opus_decode_float(opus, bytes, static_cast<opus_int32>(length), out.data(), 5760, 0);
        if (n <= 0) {
            out.clear();
            lossyGuard.noteGap();
            return false;
        }
        out.resize(static_cast<size_t>(n) * channels);
        if (lossyGuard.process(out.data(), static_cast<size_t>(n), static_cast<uint32_t>(channels), false, suspect)) {
            // Muted: the time it stands for. A block of this one packet that states its duration tells it.
            const bool alone = packetStartsBlock && packetQueue.empty();
            // The duration covers the whole block, so it is used only when this packet is the
            // block's sole one, and only up to the 120 ms limit: 0.02 s gives 960 frames.
            // Otherwise 0 is passed, for a length not known.
            const int truth = alone && blockDuration > 0 && blockDuration <= 0.12
                                  ? static_cast<int>(SpanToFrames(blockDuration, 48000, true))
                                  : 0;
            n = opusForm.mutedLength(n, truth);
            // If the muted length is longer than what was decoded, the added part is silence.
            out.resize(static_cast<size_t>(n) * channels, 0.0f);
        }
        ReorderInterleaved(out.data(), static_cast<size_t>(n), channels, reorderMap);
        if (opusGain != 1.0f)
            for (float& v : out)
                v *= opusGain;
        return true;
    }
    if (vorbis) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(bytes);
        packet.bytes = static_cast<long>(length);
        packet.packetno = 3;
        if (vorbis_synthesis(&vorbis->block, &packet) != 0) return false;
        vorbis_synthesis_blockin(&vorbis->dsp, &vorbis->block);
        float** pcm = nullptr;
        int n = 0;
        const int vorbisChannels = vorbis->info.channels;
        // libvorbis hands out one array per channel, which is interleaved here. The first packet
        // after set-up only primes the overlap and yields nothing, so it returns false; the next
        // success clears that one failure.
        while ((n = vorbis_synthesis_pcmout(&vorbis->dsp, &pcm)) > 0) {
            const size_t base = out.size();
            out.resize(base + static_cast<size_t>(n) * vorbisChannels);
            for (int f = 0; f < n; ++f)
                for (int c = 0; c < vorbisChannels; ++c)
                    out[base + static_cast<size_t>(f) * vorbisChannels + c] = pcm[c][f];
            // Tells libvorbis the samples were taken; without it pcmout would return the same ones
            // and the loop would not end.
            vorbis_synthesis_read(&vorbis->dsp, n);
        }
        // Vorbis delivers L C R ...; reorder to WAVE order like the Opus path.
        if (vorbisChannels > 0) {
            ReorderInterleaved(out.data(), out.size() / vorbisChannels, vorbisChannels, reorderMap);
            lossyGuard.process(out.data(), out.size() / vorbisChannels, static_cast<uint32_t>(vorbisChannels));
        }
        return !out.empty();
    }
    auto appendOwn = [&](const float* from, int frames, int frameChannels) {
        if (!from || frames <= 0 || frameChannels <= 0) return false;
        out.assign(from, from + static_cast<size_t>(frames) * frameChannels);
        return true;
    };
    if (ac3.eac3Active) {
        // The E-AC-3 state only follows the stream; it yields no samples.
        ac3.eac3.decodeFrame(bytes, length);
        return false;
    }
    if (ac3.ac3Active) {
        const int n = ac3.ac3.decodeFrame(bytes, length);
        if (n <= 0 || (!feedMode && ac3.ac3.outputChannels() != channels)) return false;
        return appendOwn(ac3.ac3.output(), n, ac3.ac3.outputChannels());
    }
    if (mpegMode && mpeg) {
        size_t at = 0;
        float pcm[core::MaxSamplesPerMpegAudioFrame * 2];
        // A packet may hold several frames, so the loop advances by each frame's size. Four bytes
        // are the least that can hold a header. Frames with another channel count are stepped
        // over, since mixing them in would shift the interleaving.
        while (length - at >= 4) {
            core::MpegAudioFrameInfo info;
            const int32_t samples = mpeg->decodeFrame(bytes + at, length - at, pcm, &info);
            if (info.frameBytes < 1) break;
            if (samples > 0 && info.channels == channels)
                out.insert(out.end(), pcm, pcm + static_cast<size_t>(samples) * info.channels);
            at += static_cast<size_t>(info.frameBytes);
        }
        return !out.empty();
    }
    if (systemActive) {
        if (!system.decode(bytes, length, out)) return false;
        if (system.channels() != channels) {
            // Outside feed mode the data source has already reported its channel count, so sound
            // in another layout is dropped.
            if (!feedMode) {
                out.clear();
                return false;
            }
            audio.channels = static_cast<uint32_t>(system.channels()); // the feed follows the stream
        }
        if (feedMode && system.sampleRate() > 0) audio.sampleRate = static_cast<uint32_t>(system.sampleRate());
        return !out.empty();
    }
    if (ac3.dtsActive) {
        ac3.dts.decodeFrame(bytes, length); // yields no samples either
        return false;
    }
    // PCM.
    const uint32_t bytesPerSample = bitDepth / 8;
    if (bytesPerSample < 1 || bytesPerSample > 8) return false;
    const bool isFloat = codecId == "A_PCM/FLOAT/IEEE";
    const size_t count = length / bytesPerSample;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + i * bytesPerSample;
        float v = 0.0f;
        switch (bytesPerSample) {
        case 1:
            // 8-bit PCM is unsigned with silence at 128; the wider integer sizes are signed.
            v = (static_cast<int>(p[0]) - 128) / 128.0f;
            break;
        case 2:
            v = static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0f;
            break;
        case 3: {
            int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
            // Extends the sign from 24 to 32 bits: FF FF FF is 16777215, less 16777216 gives -1,
            // and 00 00 80 becomes -8388608, or -1.0 after scaling.
            if (x & 0x800000) x -= 0x1000000;
            v = static_cast<float>(x) / 8388608.0f;
            break;
        }
        case 4: {
            uint32_t x = static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
            if (isFloat) {
                // Copies the bits unchanged; a cast would convert the integer's value instead.
                std::memcpy(&v, &x, 4);
            } else {
                v = static_cast<float>(static_cast<double>(static_cast<int32_t>(x)) / 2147483648.0);
            }
            break;
        }
        case 8:
            if (isFloat) {
                uint64_t x = 0;
                for (int b = 7; b >= 0; --b)
                    x = (x << 8) | p[b];
                double d;
                std::memcpy(&d, &x, 8);
                v = static_cast<float>(d);
                break;
            }
            return false;
        default:
            return false;
        }
        out.push_back(v);
    }
    // Drops a frame cut off at the end of the packet, so the buffer holds whole frames only: 7
    // stereo samples become 6.
    if (channels > 0) out.resize(out.size() / channels * channels);
    return !out.empty();
}

// Frees or deactivates the decoders and clears the Opus gain, pre-skip and channel order, so that
// the next openCodec starts without the previous track's settings. Pointers are nulled, so a
// second call in a row does nothing more to them. Format, bit depth and the MPEG decoder object
// remain.
void MatroskaReader::resetDecoders() {
    if (opus) opus_decoder_destroy(opus);
    if (opusMulti) opus_multistream_decoder_destroy(opusMulti);
    opus = nullptr;
    opusMulti = nullptr;
    opusForm.reset();
    reorderMap.clear();
    opusGain = 1.0f;
    opusPreSkip = 0;
    if (systemActive) system.close();
    systemActive = false;
    mpegMode = false;
    ac3.deactivate();
    vorbis.reset();
}

} // namespace audio

namespace audio {

// Prepares decoding of packets handed in by a caller, with no file or stream behind them. The
// given channels and rate are a starting value that decodeFedPacket corrects from the decoded
// sound.
bool MatroskaReader::openFeed(const std::string& codec, int channelCount, int rate,
                              const std::vector<uint8_t>& codecPrivate, int depth) {
    close();
    if (codec.empty() || channelCount < 1 || channelCount > 8 || rate < 1000) return false;
    // After close, which clears the flag, and before openCodec, which reads it to skip probing
    // packets from a file.
    feedMode = true;
    codecId = codec;
    bitDepth = static_cast<uint32_t>(std::max(depth, 0));
    audio.channels = static_cast<uint32_t>(channelCount);
    audio.sampleRate = static_cast<uint32_t>(rate);
    trackNumber = audioIndex = -1;
    if (openCodec(codecPrivate)) return true;
    resetDecoders();
    feedMode = false;
    return false;
}

// Gives the caller the sound of the bytes passed in, replacing what out held. For MPEG audio the
// bytes need not line up with frames: they are collected, whole frames are decoded and the rest
// waits for the next call, so false may simply mean that a frame is not complete yet.
bool MatroskaReader::decodeFedPacket(const uint8_t* bytes, size_t length, std::vector<float>& out) {
    out.clear();
    if (!bytes || length == 0) return false;
    if (mpegMode && mpeg) {
        // Limits what is held to 64 KiB by dropping the older bytes, not the new ones.
        if (feedMp3Buffer.size() + length > 65536) feedMp3Buffer.clear();
        feedMp3Buffer.insert(feedMp3Buffer.end(), bytes, bytes + length);
        size_t at = 0;
        float pcm[core::MaxSamplesPerMpegAudioFrame * 2];
        while (feedMp3Buffer.size() - at >= 4) {
            const uint8_t* b = feedMp3Buffer.data() + at;
            // Checks the 11 sync bits and refuses the reserved layer, version, bitrate index 15
            // and sample rate index 3. FF FB 90 passes; FF FB F0 fails on the bitrate.
            const bool valid = b[0] == 0xFF && b[1] >= 0xE0 && (b[1] & 0x06) != 0 && (b[1] & 0x18) != 0x08 &&
                               b[2] < 0xF0 && (b[2] & 0x0C) != 0x0C;
            if (!valid) {
                const int32_t next = FindMpegAudioSync(b, feedMp3Buffer.size() - at);
                if (next < 0) {
                    // No sync was found, but a 4-byte header may have begun in the last three
                    // bytes, so those are kept for the next call.
                    at = feedMp3Buffer.size() - 3;
                    break;
                }
                at += static_cast<size_t>(next);
                continue;
            }
            const uint32_t frameLength = core::MpegAudioFrameLength(b);
            // No length can be worked out from this header, so the search moves on by one byte.
            if (frameLength == 0) {
                ++at;
                continue;
            }
            if (feedMp3Buffer.size() - at < frameLength) break;
            core::MpegAudioFrameInfo info;
            const int32_t samples = mpeg->decodeFrame(b, frameLength, pcm, &info);
            if (samples > 0 && info.channels > 0) {
                out.insert(out.end(), pcm, pcm + static_cast<size_t>(samples) * info.channels);
                audio.channels = static_cast<uint32_t>(info.channels);
                if (info.sampleRate > 0) audio.sampleRate = static_cast<uint32_t>(info.sampleRate);
                decodedAny = true;
            }
            at += frameLength;
        }
        // Removes what was decoded or passed over; an incomplete frame stays at the front.
        feedMp3Buffer.erase(feedMp3Buffer.begin(), feedMp3Buffer.begin() + static_cast<std::ptrdiff_t>(at));
        return !out.empty();
    }
    bool ok = decodePacket(bytes, length);
    // The switch to AC-3 is tried only until the feed has given its first sound. If that fails
    // too, the flags go back as they were and the next packet repeats the attempt.
    if (!ok && !decodedAny && ac3.eac3Active) {
        ac3.eac3Active = false;
        ac3.ac3.reset();
        ac3.ac3Active = true;
        ok = decodePacket(bytes, length);
        if (!ok) {
            ac3.ac3Active = false;
            ac3.eac3.reset();
            ac3.eac3Active = true;
            return false;
        }
        platform::Log("matroska: krmena stopa hlasi A_EAC3, ale ramce zacinaji AC-3 jadrem - beru dekoder AC-3");
    }
    if (!ok) return false;
    decodedAny = true;
    if (ac3.eac3Active && ac3.eac3.outputChannels() > 0) {
        audio.channels = static_cast<uint32_t>(ac3.eac3.outputChannels());
        if (ac3.eac3.sampleRate() > 0) audio.sampleRate = static_cast<uint32_t>(ac3.eac3.sampleRate());
    } else if (ac3.ac3Active && ac3.ac3.outputChannels() > 0) {
        audio.channels = static_cast<uint32_t>(ac3.ac3.outputChannels());
        if (ac3.ac3.sampleRate() > 0) audio.sampleRate = static_cast<uint32_t>(ac3.ac3.sampleRate());
    } else if (ac3.dtsActive && ac3.dts.outputChannels() > 0) {
        audio.channels = static_cast<uint32_t>(ac3.dts.outputChannels());
        if (ac3.dts.sampleRate() > 0) audio.sampleRate = static_cast<uint32_t>(ac3.dts.sampleRate());
    }
    // Hands the samples over without copying. out was emptied at the start, so the reader is left
    // with an empty buffer and its read position is cleared with it.
    out.swap(audio.samples);
    audio.clearBuffer();
    return !out.empty();
}

// For a jump in the fed stream: the held piece of an MPEG frame would not be continued by the next
// bytes. The chosen codec and the format stay.
void MatroskaReader::resetFeed() {
    feedMp3Buffer.clear();
    if (mpeg) mpeg->reset();
}

} // namespace audio
