/*
 * Converts text between UTF-8, UTF-16 and Windows-1250, checks, repairs and cuts UTF-8, and
 * compares strings without regard to ASCII case. Malformed input does not stop a conversion: what
 * cannot be read becomes U+FFFD. UTF-8 is parsed in two places, DecodeOne for Utf8ToWide and
 * Utf8SequenceLength for the check and the repair; both hold the same byte ranges and must be
 * changed together. A count of the process's threads is here as well.
 */
#include "platform/text_convert.h"

#include <dirent.h>
#include <iconv.h>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes one code point starting at text[pos]. On an invalid sequence it
// answers U+FFFD and consumes the maximal valid prefix of the sequence (at
// least one byte), so that a following valid character is not swallowed.
char32_t DecodeOne(const std::string& text, size_t& pos) {
    // The caller guarantees pos < text.size(). Every path moves pos forward, which is what ends
    // the loop in Utf8ToWide.
    const size_t size = text.size();
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII, and leads
    // above F4 because they would pass U+10FFFF. Those and stray continuation bytes reach the last
    // branch, which consumes one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // above U+10FFFF
    } else {
        ++pos;
        return kReplacement;
    }
    size_t next = pos + 1;
    for (int i = 1; i < length; ++i, ++next) {
        if (next >= size) {
            pos = next;
            return kReplacement;
        }
        const unsigned char byte = static_cast<unsigned char>(text[next]);
        const bool ok = i == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
        if (!ok) {
            // pos stays on the offending byte, which is decoded afresh: E2 82 41 gives one U+FFFD
            // and then "A".
            pos = next;
            return kReplacement;
        }
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    pos = next;
    return value;
}

} // namespace

// Encodes cp as given, without testing for surrogates or values above U+10FFFF; WideToUtf8
// replaces lone surrogates before it calls this.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u16string Utf8ToWide(const std::string& text) {
    std::u16string out;
    if (text.empty()) return out;
    // A UTF-16 text never has more units than the UTF-8 text has bytes.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = DecodeOne(text, pos);
        if (cp >= 0x10000) {
            // The 20 bits left after the subtraction are split between two surrogates: U+1F600
            // leaves 0xF600, which gives D83D and DE00.
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string WideToUtf8(const std::u16string& text) {
    std::string out;
    if (text.empty()) return out;
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                // The low half is consumed here together with the high one; otherwise the next
                // round would take it for a lone surrogate.
                ++i;
            } else {
                cp = kReplacement;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Linux lists one entry per thread in this folder. The names starting with a dot are "." and "..",
// not threads. 0 means the folder could not be opened, since a running process has at least one
// thread.
unsigned CountProcessThreads() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    unsigned count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// Length in bytes, 1 to 4, of the well-formed sequence starting at i; 0 when i is past the end,
// the sequence is cut short or a byte is out of range. The narrowed second-byte ranges refuse
// overlong forms, surrogates and values above U+10FFFF.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
    const size_t n = text.size();
    if (i >= n) return 0;
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return 1;
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, which rely on all len bytes being there.
    if (i + len > n) return 0;
    const unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (second < lo || second > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

// An empty text counts as well formed. The zero length has to return at once, as i would not
// advance otherwise.
bool IsWellFormedUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t len = Utf8SequenceLength(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string SanitizeUtf8(const std::string& text) {
    // The UTF-8 bytes of U+FFFD; inside this function the name hides the code point constant
    // above.
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    // Good bytes are copied in runs: a document of tens of megabytes is copied at memory speed, not byte by byte.
    size_t run = 0;
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (const size_t len = Utf8SequenceLength(text, i); len > 0) {
            i += len;
            continue;
        }
        // Copies the good bytes gathered since the last bad one, possibly none.
        out.append(text, run, i - run);
        out.append(kReplacement);
        // Only one byte is skipped, so each bad byte gets its own mark: E2 82 41 gives two U+FFFD
        // and "A", where Utf8ToWide gives one.
        run = ++i;
    }
    // After a bad last byte run equals size(), which append accepts and copies nothing.
    out.append(text, run, std::string::npos);
    return out;
}

// Keeps at most n bytes without splitting a character. While the first byte to be cut off is a
// continuation byte, the cut moves back to the lead: for "a" followed by E2 82 AC and n = 3 it
// goes from 3 to 1, leaving "a".
std::string TruncateUtf8(const std::string& text, size_t n) {
    if (n >= text.size()) return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

} // namespace platform

namespace platform {

// Orders by unsigned byte value with A to Z folded to lower case, so non-ASCII letters differ by
// case. Folding down puts "_" (0x5F) before the letters. When one text is the start of the other,
// the shorter comes first: "ab" against "ABC" gives -1.
int CompareAsciiNoCase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareAsciiNoCase(a, b) == 0;
}

bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && CompareAsciiNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// The size test also keeps the subtraction from wrapping below zero. An empty suffix matches every
// text.
bool EndsWithAsciiNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && CompareAsciiNoCase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

} // namespace platform

namespace platform {

std::string Cp1250ToUtf8(std::string_view text) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter: keep ASCII, mark the rest as unknown.
        for (char c : text)
            out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
        return out;
    }
    char buffer[256];
    // One byte is converted per call, which works because each CP1250 character is a single byte.
    // A byte the converter refuses then costs just one U+FFFD and the rest of the text is still
    // converted.
    for (size_t i = 0; i < text.size(); ++i) {
        char in = text[i];
        char* inPtr = &in;
        size_t inLeft = 1;
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            out += "\xEF\xBF\xBD";
            // A call with null buffers puts the converter back in its initial state before the
            // next byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
    }
    iconv_close(cd);
    return out;
}

} // namespace platform
