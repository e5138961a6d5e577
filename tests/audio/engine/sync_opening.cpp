// Most tests of this program check what a call did as soon as it returns: their files open on the calling thread.
// Tests of the background opening switch it on for themselves.

#include "audio/engine/playlist.h"

namespace {
const bool kSyncOpening = [] {
    Playlist::SetBackgroundOpening(false);
    return true;
}();
} // namespace
