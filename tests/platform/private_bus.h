#pragma once

#include "support/temp_dir.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platformtest {

// dbus-daemon on a socket in a temporary folder, made the session bus (or,
// with envName DBUS_SYSTEM_BUS_ADDRESS, the system bus) of this process.
class PrivateBus {
public:
    explicit PrivateBus(const char* envName = "DBUS_SESSION_BUS_ADDRESS") : envName_(envName) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string address = "--address=unix:dir=" + dir_.str();
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", address.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[512] = {};
        if (pid_ > 0 && out && std::fgets(line, sizeof line, out)) {
            address_ = line;
            while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
                address_.pop_back();
        }
        if (out) std::fclose(out);
        const char* old = std::getenv(envName_);
        if (old) oldAddress_ = old, hadAddress_ = true;
        setenv(envName_, address_.c_str(), 1);
    }
    ~PrivateBus() {
        if (hadAddress_)
            setenv(envName_, oldAddress_.c_str(), 1);
        else
            unsetenv(envName_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    const char* envName_;
    testsupport::TempDir dir_{"ulvo-bus"};
    pid_t pid_ = -1;
    std::string address_, oldAddress_;
    bool hadAddress_ = false;
};

} // namespace platformtest
