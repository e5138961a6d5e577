#pragma once

#include <filesystem>
#include <string>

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

// Points XDG_DATA_HOME and XDG_CONFIG_HOME at folders inside a TempDir for the
// life of the object and restores the previous values afterwards.
class ScopedAppFolders {
public:
    ScopedAppFolders();
    ~ScopedAppFolders();
    const TempDir& root() const { return dir_; }
    std::filesystem::path dataFolder() const;   // $XDG_DATA_HOME/ulvo
    std::filesystem::path configFolder() const; // $XDG_CONFIG_HOME/ulvo

private:
    TempDir dir_;
    std::string oldData_, oldConfig_;
    bool hadData_ = false, hadConfig_ = false;
};

// Whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Runs a shell command line, returns its exit status (-1 when it could not run).
int RunCommand(const std::string& commandLine);

} // namespace testsupport
