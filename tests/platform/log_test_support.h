#pragma once

#include "platform/log.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace platformtest {

// A log opened in its own data folder for one test and closed afterwards.
class LogFixture {
public:
    std::string logPath() const { return (folders.dataFolder() / "ulvo.log").string(); }
    std::string olderPath() const { return logPath() + ".1"; }
    std::string logText() const { return testsupport::ReadFile(logPath()); }

    // The text of each line, without its timestamp and thread prefix.
    static std::vector<std::string> Messages(const std::string& logText) {
        std::vector<std::string> messages;
        size_t start = 0;
        while (start < logText.size()) {
            size_t end = logText.find('\n', start);
            if (end == std::string::npos) end = logText.size();
            const std::string line = logText.substr(start, end - start);
            const size_t close = line.find("] ");
            messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
            start = end + 1;
        }
        return messages;
    }
    std::vector<std::string> messages() const { return Messages(logText()); }

    testsupport::ScopedAppFolders folders;
};

} // namespace platformtest
