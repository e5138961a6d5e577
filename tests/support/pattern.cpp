/*
 * Runs std::regex behind a pointer to a type that is complete only here. Groups are copied out of
 * each match as strings, so they outlive the searched text.
 */
#include "support/pattern.h"

#include <regex>

namespace testsupport {

struct Pattern::Compiled {
    std::regex expression;
};

namespace {

// A group that took no part still gets its element, which keeps the indexes those of the pattern:
// (a)|(b) on "b" gives "b", "", "b".
Groups GroupsOf(const std::smatch& match) {
    Groups groups;
    groups.reserve(match.size());
    for (const auto& part : match)
        groups.push_back(part.str());
    return groups;
}

} // namespace

Pattern::Pattern(const std::string& expression) : compiled_(new Compiled{std::regex(expression)}) {}
// Defaulted here because unique_ptr needs the complete Compiled to delete it. A moved-from Pattern
// holds null and must not match anything until it is assigned again.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

bool Pattern::Matches(const std::string& text) const {
    return std::regex_match(text, compiled_->expression);
}

bool Pattern::Matches(const std::string& text, Groups& groups) const {
    std::smatch match;
    const bool found = std::regex_match(text, match, compiled_->expression);
    // A failed match empties groups, so nothing from an earlier call stays in it.
    groups = found ? GroupsOf(match) : Groups();
    return found;
}

bool Pattern::Finds(const std::string& text) const {
    return std::regex_search(text, compiled_->expression);
}

bool Pattern::Finds(const std::string& text, Groups& groups) const {
    std::smatch match;
    const bool found = std::regex_search(text, match, compiled_->expression);
    groups = found ? GroupsOf(match) : Groups();
    return found;
}

std::vector<Groups> Pattern::FindAll(const std::string& text) const {
    std::vector<Groups> all;
    // The default-constructed iterator marks the end; text without a match gives an empty vector.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), compiled_->expression); it != std::sregex_iterator();
         ++it)
        all.push_back(GroupsOf(*it));
    return all;
}

std::string Pattern::ReplaceAll(const std::string& text, const std::string& replacement) const {
    return std::regex_replace(text, compiled_->expression, replacement);
}

} // namespace testsupport
