// Linked into the test executables whose tests look at what a playlist call did as soon as it returns (ulvo_test's
// SYNC_OPENING): their files open on the calling thread. Tests of the background opening switch it on for themselves.

#include "audio/engine/playlist.h"

namespace {
const bool kSyncOpening = [] {
    Playlist::SetBackgroundOpening(false);
    return true;
}();
} // namespace
