/*
 * Turns the text of subtitle files and of single container events into display text, and for files
 * into timed cues. Both file parsers drop a byte order mark, split the text into lines and walk
 * forward, skipping what they cannot read, so damaged input gives fewer cues rather than an error.
 * Markup is removed first and FinishCueText runs last, so its length limit applies to the text as
 * shown. Cues whose text is empty after that are left out. No state is kept between calls.
 */
#include "video/subtitle_text.h"

#include "platform/files.h"
#include "platform/text_convert.h"

#include <cctype>

namespace video {

namespace {

std::string DropByteOrderMark(const std::string& text) {
    // With the mark left in place, a timing line or section header on the first line would not be
    // recognised.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) return text.substr(3);
    return text;
}

// Cut on a character boundary and never pass invalid bytes on.
std::string FinishCueText(const std::string& text) {
    return platform::TruncateUtf8(platform::SanitizeUtf8(text), kMaxCueTextBytes);
}

} // namespace

// Blank lines are kept as empty strings, because ParseSrtSubtitles ends a cue at one. A line break
// at the very end adds no extra line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : text) {
        if (lines.size() >= kMaxSubtitleLines) return lines;
        // Dropped wherever it stands, so "\r\n" reads as "\n"; a lone '\r' does not break a line.
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(std::move(current));
            // A moved-from string has no defined content, so it is cleared before it collects the
            // next line.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty() && lines.size() < kMaxSubtitleLines) lines.push_back(std::move(current));
    return lines;
}

std::string TrimSpaces(const std::string& text) {
    return platform::Trim(text, " \t\v\f");
}

// The last field takes the rest of the text with its commas: "a,b,c,d" with a limit of 3 gives
// "a", "b" and "c,d". Fewer commas give fewer fields, but there is always at least one, which the
// callers' back() relies on.
std::vector<std::string> SplitFields(const std::string& text, size_t maxFields) {
    if (maxFields <= 1) return {text};
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() + 1 < maxFields) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) break;
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// Leaves seconds untouched when it returns false. "1:02:03,5" gives 3600 + 120 + 3.5 = 3723.5.
// Minutes and seconds are not limited to 59.
bool ParseSubtitleTime(const std::string& input, double& seconds) {
    const std::string text = TrimSpaces(input);
    if (text.empty()) return false;
    double parts[3] = {};
    int count = 0;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (part.empty()) return false;
        // scale is 0 while whole digits are read, and after the decimal point it is the weight of
        // the next digit: "3,25" adds 2 * 0.1 and then 5 * 0.01 to 3.
        double value = 0, scale = 0;
        for (char c : part) {
            if (c >= '0' && c <= '9') {
                if (scale == 0) {
                    value = value * 10 + (c - '0');
                } else {
                    value += (c - '0') * scale;
                    scale /= 10;
                }
            } else if (c == '.' || c == ',') {
                if (scale == 0) scale = 0.1;
            } else {
                return false;
            }
        }
        if (count == 3) {
            parts[2] = value; // a fourth part takes the place of the seconds
            break;
        }
        parts[count++] = value;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (count == 1)
        seconds = parts[0];
    else if (count == 2)
        seconds = parts[0] * 60 + parts[1];
    else
        seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
}

bool ParseSrtTimingLine(const std::string& line, double& start, double& end) {
    if (line.size() <= 2) return false;
    const size_t arrow = line.find("-->");
    if (arrow == std::string::npos) return false;
    std::string after = TrimSpaces(line.substr(arrow + 3));
    const size_t space = after.find(' ');
    // Cuts off what follows the end time, such as the cue settings of WebVTT, which would make the
    // time unreadable.
    if (space != std::string::npos) after.resize(space);
    double s = 0, e = 0;
    if (!ParseSubtitleTime(line.substr(0, arrow), s) || !ParseSubtitleTime(after, e)) return false;
    // Written only after both times were read, so a failed call leaves the caller's values as they
    // were.
    start = s;
    end = e;
    return true;
}

std::string CleanHtmlSubtitleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    static const struct {
        const char* entity;
        const char* replacement;
    } kEntities[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", " "}};
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '<' && i + 1 < text.size()) {
            // isalnum is undefined for negative values, which a plain char can hold in UTF-8 text.
            const unsigned char n = static_cast<unsigned char>(text[i + 1]);
            // A '<' counts as a tag only with such a character behind it and a '>' within 64
            // characters, before any other '<'. "a < b" and "I <3 you" thus keep their text.
            if (std::isalnum(n) || n == '/' || n == '!') {
                size_t close = std::string::npos;
                for (size_t j = i + 1; j < text.size() && j <= i + 64; ++j) {
                    if (text[j] == '<') break;
                    if (text[j] == '>') {
                        close = j;
                        break;
                    }
                }
                if (close != std::string::npos) {
                    i = close + 1;
                    continue;
                }
            }
        }
        if (c == '&') {
            bool replaced = false;
            for (const auto& e : kEntities) {
                const size_t len = std::char_traits<char>::length(e.entity);
                // Near the end compare uses the shorter remainder, which is simply unequal.
                if (text.compare(i, len, e.entity) == 0) {
                    out += e.replacement;
                    // Goes on behind the entity, so a replacement is not read again: "&amp;lt;"
                    // becomes "&lt;", not "<".
                    i += len;
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Depth counts nested braces; a '{' that is never closed drops the rest of the text, and a stray
// '}' is dropped alone. "{\i1}Hi\Nyou" gives "Hi" and "you" on two lines. Other backslashes stay
// in the text.
std::string CleanAssText(const std::string& text) {
    std::string out;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth > 0) --depth;
        } else if (depth > 0) {
            continue;
        } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'N' || text[i + 1] == 'n')) {
            out += '\n';
            ++i;
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'h') {
            out += ' ';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::string AssEventText(const std::string& event) {
    // Eight commas separate the nine fields, so commas in the spoken text survive in the last one.
    return FinishCueText(CleanAssText(SplitFields(event, 9).back()));
}

bool IsValidUtf8(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        size_t follow = 0;
        if (b < 0x80)
            follow = 0;
        else if ((b & 0xE0) == 0xC0)
            follow = 1;
        else if ((b & 0xF0) == 0xE0)
            follow = 2;
        else if ((b & 0xF8) == 0xF0)
            follow = 3;
        else
            return false;
        // i is below the size here, so the subtraction cannot wrap. A sequence cut off by the end
        // of the text makes the whole text invalid.
        if (bytes.size() - i - 1 < follow) return false;
        for (size_t k = 1; k <= follow; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += follow + 1;
    }
    return true;
}

std::string SubtitleBytesToUtf8(const std::string& bytes) {
    // One invalid sequence sends the whole text to the code page, while plain ASCII passes as
    // UTF-8. SanitizeUtf8 still runs because IsValidUtf8 looks only at the pattern of lead and
    // continuation bytes.
    if (IsValidUtf8(bytes)) return platform::SanitizeUtf8(bytes);
    return platform::Cp1250ToUtf8(bytes);
}

std::vector<SubtitleCue> ParseSrtSubtitles(const std::string& input) {
    const std::vector<std::string> lines = SplitLines(DropByteOrderMark(input));
    std::vector<SubtitleCue> cues;
    size_t i = 0;
    while (i < lines.size()) {
        double start = 0, end = 0;
        // The counter line above a timing line is skipped here like any other line that holds no
        // times.
        if (!ParseSrtTimingLine(lines[i], start, end)) {
            ++i;
            continue;
        }
        ++i;
        std::string joined;
        while (i < lines.size()) {
            double s, e;
            // A timing line ends the cue even without a blank line before it. i is not moved on,
            // so the outer loop reads the same line as the start of the next cue.
            if (ParseSrtTimingLine(lines[i], s, e)) break;
            const std::string line = TrimSpaces(lines[i]);
            ++i;
            if (line.empty()) break;
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        std::string text = FinishCueText(CleanHtmlSubtitleText(joined));
        if (!text.empty() && cues.size() < kMaxSubtitleCues) cues.push_back({start, end, std::move(text)});
    }
    return cues;
}

std::vector<SubtitleCue> ParseAssSubtitles(const std::string& input) {
    const std::vector<std::string> lines = SplitLines(DropByteOrderMark(input));
    std::vector<SubtitleCue> cues;
    bool inEvents = false;
    // The layout used when no Format line comes before the dialogue: ten columns with Start and
    // End in the second and third.
    size_t fieldCount = 10, startColumn = 1, endColumn = 2;
    for (const std::string& raw : lines) {
        const std::string line = TrimSpaces(raw);
        if (line.empty()) continue;
        if (line[0] == '[') {
            // Any other section header switches event reading off again.
            inEvents = platform::StartsWithAsciiNoCase(line, "[events]");
            continue;
        }
        if (!inEvents) continue;
        if (platform::StartsWithAsciiNoCase(line, "format:")) {
            const std::vector<std::string> names = SplitFields(line.substr(7), std::string::npos);
            // The column count decides where splitting stops, so the last column keeps its commas:
            // with ten columns, "0,0:00:01.00,0:00:02.50,D,,0,0,0,,Hi, you" ends in "Hi, you".
            fieldCount = names.size();
            for (size_t k = 0; k < names.size(); ++k) {
                const std::string name = TrimSpaces(names[k]);
                if (platform::StartsWithAsciiNoCase(name, "start"))
                    startColumn = k;
                else if (platform::StartsWithAsciiNoCase(name, "end"))
                    endColumn = k;
            }
        } else if (platform::StartsWithAsciiNoCase(line, "dialogue:")) {
            const std::vector<std::string> fields = SplitFields(TrimSpaces(line.substr(9)), fieldCount);
            double start = 0, end = 0;
            // The columns come from the file's Format line and a dialogue line may be shorter, so
            // both are checked before they are used as indexes.
            if (startColumn >= fields.size() || endColumn >= fields.size() ||
                !ParseSubtitleTime(fields[startColumn], start) || !ParseSubtitleTime(fields[endColumn], end))
                continue;
            // The text is taken from the last column, whatever name the Format line gives it.
            std::string text = FinishCueText(CleanAssText(fields.back()));
            if (!text.empty() && cues.size() < kMaxSubtitleCues) cues.push_back({start, end, std::move(text)});
        }
    }
    return cues;
}

} // namespace video
