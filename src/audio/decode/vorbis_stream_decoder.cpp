#include "audio/decode/vorbis_stream_decoder.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/decode/vorbis_channel_order.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <vorbis/vorbisfile.h>

namespace audio {

struct VorbisStreamState {
    OggVorbis_File file{};
    bool open = false;
    core::DamagedFrameGuard guard;
};

namespace {

size_t ReaderRead(void* destination, size_t size, size_t count, void* user) {
    auto* reader = static_cast<VorbisStreamDecoder::Reader*>(user);
    const uint64_t want = static_cast<uint64_t>(size) * count;
    if (want == 0 || size == 0) return 0;
    return static_cast<size_t>((*reader)(destination, want) / size);
}

// No seek and no tell: vorbisfile then reads the stream strictly forward, links included.
const ov_callbacks kStreamCallbacks = {ReaderRead, nullptr, nullptr, nullptr};

// The value of a "KEY=value" comment, key compared ignoring ASCII case.
std::string CommentValue(const std::vector<std::string>& comments, const char* key) {
    const std::string k(key);
    for (const std::string& c : comments) {
        const size_t eq = c.find('=');
        if (eq == k.size() && platform::CompareAsciiNoCase(c.substr(0, eq), k) == 0) return c.substr(eq + 1);
    }
    return {};
}

} // namespace

VorbisStreamDecoder::VorbisStreamDecoder() = default;

VorbisStreamDecoder::~VorbisStreamDecoder() {
    close();
}

std::string VorbisStreamDecoder::TitleFromComments(const std::vector<std::string>& comments) {
    const std::string title = CommentValue(comments, "TITLE");
    const std::string artist = CommentValue(comments, "ARTIST");
    if (title.empty()) return {};
    return artist.empty() ? title : artist + " - " + title;
}

bool VorbisStreamDecoder::open(Reader reader, TitleCallback onTitle) {
    close();
    reader_ = std::move(reader);
    onTitle_ = std::move(onTitle);
    state_ = std::make_unique<VorbisStreamState>();
    if (ov_open_callbacks(&reader_, &state_->file, nullptr, 0, kStreamCallbacks) != 0) {
        state_.reset();
        reader_ = {};
        return false;
    }
    state_->open = true;
    const vorbis_info* info = ov_info(&state_->file, -1);
    if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
        close();
        return false;
    }
    channels_ = static_cast<uint32_t>(info->channels);
    sampleRate_ = static_cast<uint32_t>(info->rate);
    channelOrder_ = VorbisChannelOrderMap(info->channels);
    announceTitle(-1);
    lastSerial_ = ov_serialnumber(&state_->file, -1);
    return true;
}

void VorbisStreamDecoder::close() {
    if (state_ && state_->open) ov_clear(&state_->file);
    state_.reset();
    reader_ = {};
    channels_ = 0;
    sampleRate_ = 0;
    lastSerial_ = -1;
}

void VorbisStreamDecoder::announceTitle(int link) {
    if (!onTitle_ || !state_) return;
    vorbis_comment* vc = ov_comment(&state_->file, link);
    if (vc == nullptr) return;
    std::vector<std::string> comments;
    for (int i = 0; i < vc->comments; ++i)
        comments.emplace_back(vc->user_comments[i], static_cast<size_t>(std::max(0, vc->comment_lengths[i])));
    const std::string title = TitleFromComments(comments);
    if (!title.empty()) onTitle_(title);
}

uint64_t VorbisStreamDecoder::readFrames(float* out, uint64_t frames) {
    if (!state_ || channels_ == 0) return 0;
    uint64_t done = 0;
    while (done < frames) {
        float** planes = nullptr;
        int link = 0;
        const int want = static_cast<int>(std::min<uint64_t>(4096, frames - done));
        const long got = ov_read_float(&state_->file, &planes, want, &link);
        if (got == OV_HOLE) { // a lost page (a reconnect): decoding resumes after it
            state_->guard.noteGap();
            continue;
        }
        if (got <= 0) break;
        // A forward-only stream keeps its links in one slot; a new link shows as a new serial number.
        const long serial = ov_serialnumber(&state_->file, -1);
        if (serial != lastSerial_) {
            announceTitle(-1);
            lastSerial_ = serial;
        }
        const vorbis_info* info = ov_info(&state_->file, -1);
        if (info == nullptr || static_cast<uint32_t>(info->channels) != channels_ ||
            static_cast<uint32_t>(info->rate) != sampleRate_)
            break; // a link of another layout cannot continue this stream
        float* frame = out + done * channels_;
        for (long i = 0; i < got; ++i)
            for (uint32_t c = 0; c < channels_; ++c)
                frame[i * channels_ + c] = planes[c][i];
        ReorderInterleaved(frame, static_cast<size_t>(got), static_cast<int>(channels_), channelOrder_);
        state_->guard.process(frame, static_cast<size_t>(got), channels_);
        done += static_cast<uint64_t>(got);
    }
    return done;
}

} // namespace audio
