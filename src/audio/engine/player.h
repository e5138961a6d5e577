#pragma once

// The application's audio object. Until the playlist engine lands it holds no
// playlists and plays nothing; the shell already asks it the questions it
// will answer then.
class Player {
public:
    Player() = default;
    // The sound library's context came up.
    bool isAudioReady() const { return audioReady_; }
    // Any playlist is playing.
    bool anyPlaying() const { return false; }
    int playlistCount() const { return 0; }

private:
    bool audioReady_ = true;
};
