#pragma once

#include "platform/child_process.h"
#include "support/temp_dir.h"

#include <map>
#include <memory>
#include <string>

// A real Icecast server on 127.0.0.1 (a free port) run from a configuration written into a temporary folder, with
// ffmpeg sources feeding its mounts with a sine tone. When the tests run as root the server drops to "nobody", as
// Icecast refuses to stream as root. Everything is stopped and removed when the object goes away.
class IcecastFixture {
public:
    IcecastFixture();
    ~IcecastFixture();

    // False with the reason when icecast2 is missing or does not come up within a few seconds.
    bool start(std::string& error);
    std::string url(const std::string& mount) const;
    // Starts ffmpeg feeding the mount ("/radio.mp3" as MP3, "/radio.ogg" as Ogg Vorbis, "/radio.opus" as Ogg Opus)
    // with a 440 Hz tone and waits until the mount answers; titleArgs are extra ffmpeg arguments (metadata of an Ogg
    // stream).
    bool startSource(const std::string& mount, const std::string& titleArgs = {});
    void stopSource(const std::string& mount);
    // Sets the StreamTitle an MP3 mount sends (Icecast's admin interface).
    bool setTitle(const std::string& mount, const std::string& title);

private:
    bool startOnce(const std::string& program, std::string& error);
    testsupport::TempDir dir_{"ulvo-icecast"};
    int port_ = 0;
    platform::ChildProcess server_;
    std::map<std::string, std::unique_ptr<platform::ChildProcess>> sources_;
};
