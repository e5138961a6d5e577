#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The text of a match (element 0) and of each of the pattern's groups ("" for a group that took no part).
using Groups = std::vector<std::string>;

// An ECMAScript regular expression (std::regex) for checking text in tests. The matching is compiled once in the
// support library: <regex> costs each file that uses it seconds of compile time.
class Pattern {
public:
    explicit Pattern(const std::string& expression);
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;

    // The whole text matches (std::regex_match).
    bool Matches(const std::string& text) const;
    bool Matches(const std::string& text, Groups& groups) const;
    // A part of the text matches (std::regex_search): the first such part.
    bool Finds(const std::string& text) const;
    bool Finds(const std::string& text, Groups& groups) const;
    // Every match, left to right, that do not overlap (std::sregex_iterator).
    std::vector<Groups> FindAll(const std::string& text) const;
    // The text with each match replaced by `replacement`, in which $& and $n name the match and its groups
    // (std::regex_replace).
    std::string ReplaceAll(const std::string& text, const std::string& replacement) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace testsupport
