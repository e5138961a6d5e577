#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

// Follows the coded form of an Opus stream's packets (what each packet's table-of-contents byte states: its length
// in time, whether its frames are coded as stereo, and its mode, SILK, hybrid or CELT) and tells which packet changed
// it. An encoder keeps a packet's length in time for the whole stream (it packs longer packets of shorter frames where
// a mode has none of that length) and changes the stereo coding and the mode rarely, for a run of packets; one damaged
// bit in that byte changes them for one packet, and the decoder makes a burst of what follows, as no checksum tells.
// A packet whose length in time, stereo coding or mode differs from the stream's is `suspect` for the damaged frame
// guard: muted when it rises over the programme's recent peak, passed untouched otherwise. The stream's form is the
// one two packets in a row had, so that a packet after a damaged one is compared with the stream, not with the damage.
// The bandwidth a packet states is not followed: encoders change it often, with the material. One per stream, reset
// after a seek.
class OpusPacketForm {
public:
    // Whether `packet` (a whole Opus packet, or the first of a multistream packet's) changed the stream's form.
    bool suspect(const uint8_t* packet, size_t length);
    // The length in time a packet the guard muted takes, in samples at 48000 Hz: `truth` where its container tells
    // it (from 1 to 5760; 0 where it does not), else the stream's length where the packet's own (`decoded`) differs
    // from it, else `decoded`. Damage is muted, never dropped: a packet whose damaged table of contents halved its
    // length must not pull what follows earlier. One that plays keeps its decoded length, as a real change does.
    int mutedLength(int decoded, int truth = 0) const;
    void reset();

private:
    struct Form {
        int samples = 0; // at 48000 Hz; 0: none yet
        bool stereo = false;
        int mode = 0;
        bool operator==(const Form&) const = default;
    };
    Form stream_;
    Form last_;
};

} // namespace audio
