#pragma once

#include <string>
#include <string_view>

// Conversions between the program's UTF-8 text and UTF-16, used only where a
// text really is UTF-16 (tags, protocol fields). Paths stay UTF-8 everywhere.
// All functions are pure, thread-safe and never throw for bad input.
namespace platform {

// UTF-16 form of a UTF-8 text. The whole string is converted, embedded NULs
// included. Each invalid UTF-8 sequence (a stray or truncated byte sequence,
// an overlong form, an encoded surrogate, a value above U+10FFFF) becomes one
// U+FFFD; conversion then goes on after it.
std::u16string Utf8ToWide(const std::string& text);

// Appends the UTF-8 bytes of one code point (the caller gives a valid one).
void AppendUtf8(std::string& out, char32_t cp);

// UTF-8 form of a UTF-16 text; unpaired surrogates become U+FFFD. Embedded
// NULs are kept.
std::string WideToUtf8(const std::u16string& text);

// Three-way comparison of two texts with ASCII letters folded to lower case (other bytes compare as unsigned
// values): negative, 0 or positive, like the C runtime's case-insensitive compare.
int CompareAsciiNoCase(std::string_view a, std::string_view b);
// The ASCII letters A-Z lowered; every other byte (UTF-8 sequences included) unchanged.
constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ToLowerAscii(std::string_view text);
// Equality, prefix and suffix tests with ASCII letters folded as LowerAscii does.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);
bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix);
bool EndsWithAsciiNoCase(std::string_view text, std::string_view suffix);
// (Trimming blanks: platform::Trim and platform::TrimEnd in files.h.)

// Number of threads of the current process (entries of /proc/self/task);
// 0 when it cannot be read.
unsigned CountProcessThreads();

// Length in bytes of the well-formed UTF-8 sequence that starts at byte i
// (1 for ASCII); 0 when the bytes there are not well-formed: overlong forms,
// surrogates, values above U+10FFFF, stray or missing continuation bytes.
size_t Utf8SequenceLength(const std::string& text, size_t i);
// Whether the whole text is well-formed UTF-8 in that sense.
bool IsWellFormedUtf8(const std::string& text);
// Repairs invalid UTF-8: every bad byte becomes U+FFFD.
std::string SanitizeUtf8(const std::string& text);
// At most n bytes, never splitting a character (a cut inside one drops it).
std::string TruncateUtf8(const std::string& text, size_t n);
// UTF-8 form of a text in code page 1250 (the Central European code page of older tags and texts); bytes that code
// page leaves undefined become U+FFFD.
std::string Cp1250ToUtf8(std::string_view text);

} // namespace platform
