/*
 * Picks the decoder for a video track by trying candidates in a fixed order. CreateVideoDecoder
 * sends some kinds straight to a decoder of their own, tries that first for others, and gives the
 * rest to VideoDecoderSystem; VC-1 and VP9 have further candidates when that one refuses. A null
 * result means that no candidate took the track. The GPU switch is read while a decoder is being
 * created, so a change counts for decoders made later.
 */
#include "video/decoder_selection.h"

#include "platform/log.h"
#include "video/decoders/own_decoders.h"
#include "video/ffmpeg_fallback.h"
#include "video/h264_parameter_sets.h"
#include "video/own_first_decoder.h"
#include "video/system_decoder.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace video {

namespace {

// Relaxed order is enough: the flag stands alone and no other data is published through it.
std::atomic<bool> gGpuDecoding{false};

std::unique_ptr<VideoDecoder> OwnHighProfileH264(uint32_t width, uint32_t height,
                                                 const std::vector<uint8_t>& codecPrivate) {
    // Relies on CreateVideoDecoder having checked that at least 7 bytes are there and that the
    // first is 1.
    const unsigned profile = codecPrivate[1];
    H264Sps sps;
    H264Pps pps;
    int lengthSize = 0;
    std::string reason;
    if (!ParseAvcC(codecPrivate.data(), codecPrivate.size(), sps, pps, lengthSize)) {
        reason = "hlavicky avcC se nedaji precist";
    } else if (sps.supportedByOwnDecoder(&reason) && pps.supportedByOwnDecoder(&reason)) {
        platform::Log("obraz: H.264 profile_idc %u - system dekoder ho neumi, beru vlastni (%dx%d, %d bitu)", profile,
                      static_cast<int>(width), static_cast<int>(height), static_cast<int>(sps.bitDepthLuma));
        if (auto own = CreateOwnH264Decoder(width, height, codecPrivate)) return own;
        reason = "vlastni dekoder se nepodarilo postavit";
    }
    platform::Log("obraz: H.264 profile_idc %u (High10/422/444) - vlastni dekoder nejde pouzit (%s), dekoduje "
                  "knihovna libavcodec",
                  profile, reason.c_str());
    return nullptr;
}

// MS-MPEG4 v3 and WMV1: the own decoder, with libavcodec's taking over the stream when the own one refuses it (at
// creation or at a picture using something it does not decode).
std::unique_ptr<VideoDecoder> OwnThenSystem(CodecKind kind, uint32_t width, uint32_t height,
                                            const std::vector<uint8_t>& codecPrivate) {
    // Captures codecPrivate by copy, because the lambda goes into the returned OwnFirstDecoder and
    // may run after the caller's vector is gone.
    auto system = [kind, width, height, codecPrivate]() -> std::unique_ptr<VideoDecoder> {
        auto decoder = std::make_unique<VideoDecoderSystem>();
        if (!decoder->init(kind, width, height, codecPrivate)) return nullptr;
        return decoder;
    };
    auto own = kind == CodecKind::Wmv1 ? CreateWmv1Decoder(width, height) : CreateMsmpeg4v3Decoder(width, height);
    if (!own) {
        platform::Log("obraz: %s - vlastni dekoder odmitl stopu, dekoduje libavcodec", CodecDisplayName(kind));
        return system();
    }
    return std::make_unique<OwnFirstDecoder>(std::move(own), system);
}

} // namespace

void SetGpuDecodingEnabled(bool enabled) {
    gGpuDecoding.store(enabled, std::memory_order_relaxed);
}
bool GpuDecodingEnabled() {
    return gGpuDecoding.load(std::memory_order_relaxed);
}

std::unique_ptr<VideoDecoder> CreateVideoDecoder(CodecKind kind, uint32_t width, uint32_t height,
                                                 const std::vector<uint8_t>& codecPrivate) {
    switch (kind) {
    case CodecKind::MsVideo1:
        return CreateMsVideo1Decoder(width, height);
    case CodecKind::Tscc2:
        return CreateTscc2Decoder(width, height);
    case CodecKind::Flv1:
        return CreateFlv1Decoder(width, height);
    case CodecKind::Wmv1:
        return OwnThenSystem(kind, width, height, codecPrivate);
    case CodecKind::Wmv3:
        if (auto own = CreateWmv3Decoder(width, height, codecPrivate)) return own;
        platform::Log("obraz: WMV3 - vlastni dekoder stream neprevezme, dekoduje systemovy dekoder");
        break;
    case CodecKind::Msmpeg4v3:
        return OwnThenSystem(kind, width, height, codecPrivate);
    case CodecKind::Ffmpeg:
        return CreateFfmpegVideoDecoder(width, height);
    default:
        break;
    }
    if (kind == CodecKind::H264 && codecPrivate.size() >= 7 && codecPrivate[0] == 1) {
        const unsigned profile = codecPrivate[1];
        // These are High 10, High 4:2:2, High 4:4:4 Predictive and CAVLC 4:4:4 Intra. Profile 100
        // (High) skips this step and goes to the system decoder, as does a track the own decoder
        // turns down.
        if (profile == 110 || profile == 122 || profile == 244 || profile == 44)
            if (auto own = OwnHighProfileH264(width, height, codecPrivate)) return own;
    }
    auto system = std::make_unique<VideoDecoderSystem>();
    system->requestGpu(GpuDecodingEnabled());
    if (system->init(kind, width, height, codecPrivate)) return system;
    // The refused decoder is released before the next candidates are created, so the two do not
    // hold resources side by side.
    system.reset();
    if (kind == CodecKind::Vc1) {
        const char* env = std::getenv("ULVO_VC1_DXVA");
        // Only a value starting with 0 turns DXVA off; unset, empty or 1 leaves it on.
        const bool dxvaOff = env && env[0] == '0';
        if (!dxvaOff) {
            if (auto gpu = CreateVc1DxvaDecoder(width, height, codecPrivate)) {
                platform::Log("obraz: VC-1 - MF odmitl vstupni typ, dekoduje GRAFIKA (DXVA)");
                return gpu;
            }
        }
        auto own = CreateVc1Decoder(width, height, codecPrivate);
        if (own)
            platform::Log("obraz: VC-1 - MF odmitl vstupni typ a DXVA %s, pouzit vlastni dekoder",
                          dxvaOff ? "je vypnuta (ULVO_VC1_DXVA=0)" : "nejde");
        return own;
    }
    if (kind == CodecKind::Vp9) {
        auto gpu = CreateVp9DxvaDecoder(width, height);
        platform::Log(gpu ? "obraz: VP9 - rozsireni ze Storu nedostupne, pouzita vlastni DXVA cesta (D3D11VideoDecoder)"
                          : "obraz: VP9 - neni ani rozsireni ze Storu, ani DXVA profil na grafice");
        return gpu;
    }
    return nullptr;
}

// Four kinds are answered without a probe, since CreateVideoDecoder has own decoders for them. The
// others are tested by initialising a system decoder for a nominal 1920x1080 picture with no codec
// private data; it is dropped on return.
bool CanDecodeVideoCodec(CodecKind kind) {
    if (kind == CodecKind::MsVideo1 || kind == CodecKind::Wmv1 || kind == CodecKind::Wmv3 ||
        kind == CodecKind::Msmpeg4v3)
        return true;
    VideoDecoderSystem probe;
    return probe.init(kind, 1920, 1080, {});
}

} // namespace video
