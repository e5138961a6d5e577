#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "ulvo-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR at folders inside
// a TempDir for the life of the object and restores the previous values
// afterwards (a player started by a test holds its own single-instance lock).
class ScopedAppFolders {
public:
    ScopedAppFolders();
    ~ScopedAppFolders();
    const TempDir& root() const { return dir_; }
    std::filesystem::path dataFolder() const;   // $XDG_DATA_HOME/ulvo
    std::filesystem::path configFolder() const; // $XDG_CONFIG_HOME/ulvo
    // The stored-state member `"vstScanFolders": [...]` naming one empty folder of these folders. A player started
    // on a state without it scans the standard plug-in folders, each plug-in described in a process of its own all
    // through the case; a case that has nothing to do with plug-ins stores this instead.
    std::string noPluginFoldersMember() const;
    std::filesystem::path emptyPluginFolder() const; // the folder it names, made on the first call

private:
    TempDir dir_;
    std::string oldData_, oldConfig_, oldRuntime_;
    bool hadData_ = false, hadConfig_ = false, hadRuntime_ = false;
};

// Whole file as bytes; empty when it cannot be read.
// A FIFO made at path for the life of the object. Code that must not wait
// for a writer is tested on it; should it wait anyway, from rescueAfterMs on
// a writer keeps opening the FIFO and closing it at once, so the test fails
// on its time check instead of hanging.
class ScopedFifo {
public:
    explicit ScopedFifo(std::filesystem::path path, int rescueAfterMs = 3000);
    ~ScopedFifo();
    ScopedFifo(const ScopedFifo&) = delete;
    ScopedFifo& operator=(const ScopedFifo&) = delete;
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool ending_ = false;
    std::thread rescue_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Runs a shell command line, returns its exit status (-1 when it could not run).
int RunCommand(const std::string& commandLine);

} // namespace testsupport
