// These interface tests look at what a playlist call did as soon as it returns: their files open on the calling
// thread. The background opening has tests of its own with the audio engine.

#include "audio/engine/playlist.h"

namespace {
const bool kSyncOpening = [] {
    Playlist::SetBackgroundOpening(false);
    return true;
}();
} // namespace
