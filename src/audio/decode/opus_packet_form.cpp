#include "audio/decode/opus_packet_form.h"

#include <opus/opus.h>

namespace audio {

bool OpusPacketForm::suspect(const uint8_t* packet, size_t length) {
    if (packet == nullptr || length == 0 || length > static_cast<size_t>(INT32_MAX)) return false;
    const int samples = opus_packet_get_nb_samples(packet, static_cast<opus_int32>(length), 48000);
    // One the decoder refuses tells nothing of the stream; it is lost either way.
    if (samples <= 0 || samples > 5760) return false;
    const int config = packet[0] >> 3;
    const Form form{samples, (packet[0] & 0x04) != 0, config < 12 ? 0 : config < 16 ? 1 : 2};
    // The packet that changed the form and the one that changes it back (decoded from the state the other left).
    const bool changed = last_.samples != 0 && !(form == last_);
    if (!changed) stream_ = form;
    last_ = form;
    return changed || (stream_.samples != 0 && !(form == stream_));
}

int OpusPacketForm::mutedLength(int decoded, int truth) const {
    if (truth > 0 && truth <= 5760) return truth;
    return stream_.samples != 0 ? stream_.samples : decoded;
}

void OpusPacketForm::reset() {
    stream_ = Form{};
    last_ = Form{};
}

} // namespace audio
