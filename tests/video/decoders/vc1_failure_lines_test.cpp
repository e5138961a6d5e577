// The lines the VC-1 decoder writes to standard error when a P or B picture, a residual block or a coefficient
// cannot be read: which line each kind of coefficient failure gives, and, for the switch film cut short at every
// length, that a failing picture ends with one line of its picture type after the lines of the block that failed.
#include "video/decoders/vc1_code_sets.h"
#include "video/decoders/vc1_coefficients.h"
#include "video/decoders/vc1_switch_film.h"
#include "video/decoders/vc1_tables.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace video;

// Standard error of this process goes to a file while the object lives; take() ends that and returns the lines.
class CapturedStderr {
public:
    CapturedStderr() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        if (file_) dup2(fileno(file_), STDERR_FILENO);
    }
    ~CapturedStderr() {
        restore();
        if (file_) std::fclose(file_);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::vector<std::string> take() {
        restore();
        std::vector<std::string> lines;
        if (!file_) return lines;
        std::rewind(file_);
        std::string text;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;)
            text.append(chunk, n);
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// The bits of the given coding set's code for symbol s.
void PutSymbol(vc1test::BitWriter& w, int set, int symbol) {
    vc1test::PutCode(w, vc1test::AcSetName(set), symbol);
}

TEST(Vc1FailureLines, EachKindOfCoefficientFailureHasItsLine) {
    const int set = 5; // Mid Rate Inter: its codes leave gaps
    const Vc1AcCodingSet& coding = GetVc1CodeSets().ac[set];
    const int escape = coding.escape();
    uint32_t invalid = 0x10000;
    for (uint32_t bits = 0; bits < 0x10000 && invalid == 0x10000; ++bits) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits), 0xFF, 0xFF};
        Vc1BitReader r(bytes, sizeof bytes);
        if (r.decodeVlc(coding.table) < 0) invalid = bits;
    }
    ASSERT_LT(invalid, 0x10000u) << "no 16 bits that are no code of the set";
    struct Case {
        const char* what;
        std::function<void(vc1test::BitWriter&)> bits;
        bool cut; // the data ends where the writing stops
        std::string line;
    };
    const int plain = 3;
    const Case cases[] = {
        {"an invalid first code", [&](vc1test::BitWriter& w) { w.put(invalid, 16); }, false,
         "    AC FAIL initVlc codingset=5 acSize=" + std::to_string(escape + 1) + " bitpos=0"},
        {"escape mode 1 followed by ESCAPE",
         [&](vc1test::BitWriter& w) {
             PutSymbol(w, set, escape);
             w.bit(1);
             PutSymbol(w, set, escape);
         },
         false, "    AC FAIL escVlc esc=0 index=" + std::to_string(escape) + " acSize=" + std::to_string(escape + 1)},
        {"escape mode 2 followed by ESCAPE",
         [&](vc1test::BitWriter& w) {
             PutSymbol(w, set, escape);
             w.put(0b01, 2);
             PutSymbol(w, set, escape);
         },
         false, "    AC FAIL escVlc esc=1 index=" + std::to_string(escape) + " acSize=" + std::to_string(escape + 1)},
        {"the data ends inside a mode-3 escape",
         [&](vc1test::BitWriter& w) {
             PutSymbol(w, set, escape);
             w.put(0b00, 2);
             w.bit(0);    // LAST
             w.put(3, 3); // level size 3 (PQUANT 5)
             w.put(1, 2); // run size 4
             w.put(0, 4); // run
         },
         true, "    AC FAIL badEsc3 lvlLen=3 runLen=4"},
        {"the data ends at the sign of an escape-mode-1 symbol",
         [&](vc1test::BitWriter& w) {
             PutSymbol(w, set, escape);
             w.bit(1);
             PutSymbol(w, set, plain);
         },
         true, "    AC FAIL badAfterSign2 codingset=5 index=" + std::to_string(plain) + " esc=0"},
        {"the data ends at the sign of a plain symbol", [&](vc1test::BitWriter& w) { PutSymbol(w, set, plain); }, true,
         "    AC FAIL badAfterSign1 codingset=5 index=" + std::to_string(plain)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's bits end a byte: zeros in front of them, skipped by the reader.
        vc1test::BitWriter measure;
        c.bits(measure);
        const int pad = static_cast<int>((8 - measure.bitCount() % 8) % 8);
        vc1test::BitWriter w;
        w.put(0, pad);
        c.bits(w);
        if (!c.cut) w.put(0xFFFF, 16);
        const std::vector<uint8_t> bytes = w.bytes();
        Vc1BitReader r(bytes.data(), bytes.size());
        r.bitPosition = static_cast<uint64_t>(pad);
        Vc1EscapeState state;
        Vc1AcSymbol symbol;
        CapturedStderr captured;
        EXPECT_FALSE(Vc1DecodeInterAcCoefficient(r, coding, set, state, 5, false, symbol));
        const std::vector<std::string> lines = captured.take();
        ASSERT_EQ(lines.size(), 1u);
        if (c.line.find("escVlc") != std::string::npos) {
            EXPECT_EQ(lines[0].rfind(c.line + " bitpos=", 0), 0u) << lines[0];
        } else {
            EXPECT_EQ(lines[0], c.line);
        }
    }
}

// Every length of each P and B picture of the film short of its whole: a picture that fails and says so ends with
// exactly one line of its picture type, after the lines of the block that failed; a picture that decodes says
// nothing.
TEST(Vc1FailureLines, PicturesCutShortSayWhereTheyFailed) {
    const vc1test::SwitchFilm film = vc1test::MakeSwitchFilm(2024, false);
    Vc1SequenceHeader s;
    Vc1EntryPoint e;
    ASSERT_TRUE(ParseWmv3SequenceHeader(film.codecPrivate.data(), film.codecPrivate.size(), s, e));
    e.codedWidth = film.width;
    e.codedHeight = film.height;
    Vc1Picture intra, p1;
    bool rounding = false;
    Vc1PictureHeader h;
    ASSERT_TRUE(ParseWmv3PictureHeader(film.packets[0].data(), film.packets[0].size(), s, e, rounding, h));
    ASSERT_TRUE(DecodeWmv3IntraPicture(film.packets[0].data(), film.packets[0].size(), s, e, h, intra));
    ASSERT_TRUE(ParseWmv3PictureHeader(film.packets[1].data(), film.packets[1].size(), s, e, rounding, h));
    Vc1IntensityState intensity; // the film compensates no intensity
    ResetVc1Intensity(intensity);
    ASSERT_TRUE(DecodeWmv3PPicture(film.packets[1].data(), film.packets[1].size(), s, e, h, intra, intensity, p1));

    std::set<std::string> seen;
    for (const size_t packet : {size_t{1}, size_t{2}}) {
        const std::vector<uint8_t>& whole = film.packets[packet];
        const bool isP = packet == 1;
        const std::string own = isP ? "P FAIL " : "B FAIL ";
        for (size_t length = 6; length < whole.size(); ++length) {
            SCOPED_TRACE((isP ? "P picture cut to " : "B picture cut to ") + std::to_string(length) + " bytes");
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            bool r = false;
            if (!ParseWmv3PictureHeader(cut.data(), cut.size(), s, e, r, h)) continue;
            Vc1Picture out;
            CapturedStderr captured;
            const bool ok = isP ? DecodeWmv3PPicture(cut.data(), cut.size(), s, e, h, intra, intensity, out)
                                : DecodeWmv3BPicture(cut.data(), cut.size(), s, e, h, intra, p1, intensity, out);
            const std::vector<std::string> lines = captured.take();
            if (ok) {
                EXPECT_TRUE(lines.empty()) << lines.front();
                continue;
            }
            if (lines.empty()) continue; // the data ran out in the last macroblock: the picture fails silently
            EXPECT_EQ(lines.back().rfind(own, 0), 0u) << lines.back();
            const std::string kind = lines.back().substr(0, lines.back().find_first_of(" ", own.size()));
            seen.insert(kind.substr(0, kind.find('#')));
            for (size_t i = 0; i + 1 < lines.size(); ++i) {
                const bool residual = lines[i].rfind("  RES FAIL ", 0) == 0,
                           coefficient = lines[i].rfind("    AC FAIL ", 0) == 0;
                EXPECT_TRUE(residual || coefficient) << lines[i];
                if (coefficient) {
                    seen.insert("AC FAIL");
                    ASSERT_LT(i + 1, lines.size());
                    EXPECT_TRUE(lines[i + 1].rfind("  RES FAIL ", 0) == 0 || lines[i + 1].rfind(own, 0) == 0)
                        << "the block or the intra block of the coefficient follows: " << lines[i + 1];
                }
                if (residual) {
                    seen.insert("RES FAIL");
                    EXPECT_TRUE(lines.back().find("Residual") != std::string::npos ||
                                lines.back().find("residual") != std::string::npos)
                        << lines.back();
                }
            }
        }
    }
    for (const char* kind :
         {"P FAIL DecodeMvDiff", "P FAIL mquantHasCoeffs", "P FAIL PBlockResidual", "B FAIL DecodeMvDiff",
          "B FAIL inter-mquant", "B FAIL inter-residual", "B FAIL direct-residual", "AC FAIL", "RES FAIL"})
        EXPECT_TRUE(seen.count(kind)) << kind << " never seen; seen: " << ::testing::PrintToString(seen);
}

} // namespace
