// The diagnostic switches of the software VC-1 decoder, each set in the environment of a child process that decodes
// the switch film (vc1_switch_film.h): the lines each one writes, the pictures unchanged by those that only report,
// and the pictures that those that change decoding give instead.
#include "platform/build_paths.h"
#include "platform/media/system_video_decoder.h"
#include "support/pattern.h"
#include "support/temp_dir.h"
#include "video/decoders/vc1_reference_pictures.h"
#include "video/decoders/vc1_switch_film.h"
#include "video/decoders/vc1_transform.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Shows what each environment switch does to decoding by running a separate program on a saved
// film and comparing what comes back. Decode writes the film to a temporary file, starts the child
// with a chosen environment, waits for it, and returns its exit status, both output streams as
// lines, and the pictures. The fixture makes one film and its plain decoding for the whole suite;
// reported lines are taken apart with Field and patterns. Expected pictures for the switches that
// alter decoding are made in this process, under ScopedSwitch where the film itself depends on the
// switch.
extern char** environ;

namespace {

using Pictures = std::vector<std::vector<uint8_t>>;

// A file that is missing or empty yields an empty string and no failure, so a child that wrote
// nothing looks the same as one whose output file could not be opened.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// getline drops the line end and adds no empty line after the final one, and empty text gives no
// lines at all. The checks on the number of lines in out and err rest on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

// Result of one child. A run that could not be started keeps status -1 and empty lists, so a check
// for status 0 fails on it; otherwise status is the raw value from waitpid, which is 0 only for a
// normal exit with code 0.
struct ChildRun {
    int status = -1;
    std::vector<std::string> out, err;
    Pictures pictures;
};

// Decodes the film in a child process whose environment holds none of the decoder's switches except `switches`
// ("NAME=value").
ChildRun Decode(const testsupport::TempDir& dir, const vc1test::SwitchFilm& film,
                const std::vector<std::string>& switches) {
    static int number = 0;
    const std::string name = "run" + std::to_string(++number);
    const std::string filmPath = (dir / (name + ".film")).string(),
                      picturesPath = (dir / (name + ".pictures")).string();
    const std::string outPath = (dir / (name + ".out")).string(), errPath = (dir / (name + ".err")).string();
    ChildRun run;
    if (!vc1test::SaveSwitchFilm(film, filmPath)) {
        ADD_FAILURE() << "cannot write " << filmPath;
        return run;
    }
    std::vector<std::string> environment;
    // Drops every variable that starts with VC1_, so a switch set in the shell that runs the tests
    // cannot reach the child; the rest is passed on, followed by the requested switches.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VC1_", 0) != 0) environment.emplace_back(*e);
    environment.insert(environment.end(), switches.begin(), switches.end());
    // posix_spawn takes null-terminated arrays of char pointers. These point into the strings of
    // environment, so that vector must not grow or change once the pointers are taken, and it has
    // to live until the spawn call.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{std::string(ULVO_VC1_SWITCH_CHILD), filmPath, picturesPath};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's streams go to two files, so lines are in order within each stream but their
    // order between the two is not known. Files need no reading while the child runs, unlike
    // pipes, which would block it once full.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ULVO_VC1_SWITCH_CHILD, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number rather than setting errno. With no child there is no
    // valid pid, and returning here keeps waitpid from being called with -1, which would wait for
    // any child.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << ULVO_VC1_SWITCH_CHILD;
        return run;
    }
    waitpid(pid, &run.status, 0);
    run.out = Lines(ReadFile(outPath));
    run.err = Lines(ReadFile(errPath));
    // A child that never wrote its pictures leaves the list empty without a failure here; callers
    // see it when they compare the pictures or their number.
    if (std::FILE* file = std::fopen(picturesPath.c_str(), "rb")) {
        run.pictures = vc1test::ReadStrings(file);
        std::fclose(file);
    }
    return run;
}

// Sets an environment variable for this process while it lives (films and expected pictures made under a switch).
class ScopedSwitch {
public:
    // The name is kept as a pointer, not copied, so the string must outlive the object; the
    // callers pass literals. The value replaces one already set.
    ScopedSwitch(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    // Removes the variable and does not put an earlier value back, so two scopes for the same name
    // must not be nested.
    ~ScopedSwitch() { unsetenv(name_); }
    ScopedSwitch(const ScopedSwitch&) = delete;
    ScopedSwitch& operator=(const ScopedSwitch&) = delete;

private:
    const char* name_;
};

// Reads the number after name= in a reported line. The name must stand at the start of the line or
// after a space or an opening bracket, so asking for n does not hit a longer name ending in n.
// With "PSTATS n=1 mbTotal=12", n gives 1. The name goes into the pattern unescaped and so must
// hold no pattern characters.
int Field(const std::string& line, const std::string& name) {
    const testsupport::Pattern pattern("(^|[ (])" + name + "=(-?[0-9]+)");
    testsupport::Groups m;
    if (!pattern.Finds(line, m)) {
        ADD_FAILURE() << "no " << name << " in: " << line;
        return 0;
    }
    return std::stoi(m[2]);
}

// Compares only the pictures both lists have; a difference in length is not counted. An empty list
// therefore gives 0, which fails a caller that expects at least one difference.
size_t DifferingPictures(const Pictures& a, const Pictures& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += a[i] != b[i];
    return n;
}

// The lines of a dumped P picture: a grid line per macroblock, each followed by the macroblock's own line. Adds the
// kinds of macroblock lines seen to `kinds`.
void CheckMacroblockDump(const std::vector<std::string>& err, std::set<std::string>& kinds) {
    const std::vector<std::string> grid = LinesStartingWith(err, "MBGRID ");
    // The film has 12 macroblocks, 4 across and 3 down, and each writes one grid line whatever its
    // kind.
    ASSERT_EQ(grid.size(), 12u);
    // Position in err that only moves forward, so grid lines must turn up in the order they were
    // collected. It stays on the grid line just found; the next one has another mbY or mbX and so
    // cannot match there.
    size_t at = 0;
    for (const std::string& g : grid) {
        EXPECT_TRUE(testsupport::Pattern(R"(MBGRID mbY=\d mbX=\d bit=\d+ skip=[01] fourmv=[01])").Matches(g)) << g;
        // Every macroblock line follows its grid line, for the same macroblock.
        while (at < err.size() && err[at] != g)
            ++at;
        ASSERT_LT(at + 1, err.size());
        const std::string& next = err[at + 1];
        const std::string place = "mbY=" + std::to_string(Field(g, "mbY")) + " mbX=" + std::to_string(Field(g, "mbX"));
        // A macroblock with four vectors that is also skipped has no check on the line after it
        // and adds no kind.
        if (Field(g, "fourmv")) {
            if (!Field(g, "skip")) {
                kinds.insert("MB4MV");
                EXPECT_TRUE(testsupport::Pattern("MB4MV " + place +
                                                 R"( intraMask=[0-9a-f] intraCount=[0-4] )"
                                                 R"(mv=(\(-?\d+,-?\d+\)){4} rep=\(-?\d+,-?\d+\))")
                                .Matches(next))
                    << next;
            }
        } else if (Field(g, "skip")) {
            kinds.insert("MBMV skip=1");
            EXPECT_TRUE(testsupport::Pattern("MBMV " + place + R"( skip=1 mv=\(-?\d+,-?\d+\) qpel)").Matches(next))
                << next;
        } else {
            kinds.insert("MBMV skip=0");
            EXPECT_TRUE(testsupport::Pattern("MBMV " + place +
                                             R"( skip=0 intra=[01] coef=[01] dmv=\(-?\d+,-?\d+\) )"
                                             R"(mv=\(-?\d+,-?\d+\) mvdataBitu=\d+ vlc=\d+ idx=\d+)")
                            .Matches(next))
                << next;
        }
    }
    if (!LinesStartingWith(err, "MBCBP ").empty()) kinds.insert("MBCBP");
}

// Fixture that shares one film and its decoding among all tests of the suite through static
// pointers, while dir_ belongs to the single test, since googletest builds a new fixture object
// for each. Tests must treat film and plain as read-only, which is why the accessors return const
// references.
class Vc1Switches : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The film comes first because the plain pictures are decoded from it. Both calls run in
        // this process, whose own environment is not filtered as the child's is.
        film_ = new vc1test::SwitchFilm(vc1test::MakeSwitchFilm());
        plain_ = new Pictures(vc1test::DecodeSwitchFilm(*film_));
    }
    static void TearDownTestSuite() {
        delete film_;
        delete plain_;
        film_ = nullptr;
        plain_ = nullptr;
    }
    static const vc1test::SwitchFilm& film() { return *film_; }
    static const Pictures& plain() { return *plain_; }

    testsupport::TempDir dir_{"ulvo-vc1-switches"};

private:
    static vc1test::SwitchFilm* film_;
    static Pictures* plain_;
};

vc1test::SwitchFilm* Vc1Switches::film_ = nullptr;
Pictures* Vc1Switches::plain_ = nullptr;

// Without switches the child decodes every picture as libavcodec does and writes nothing; each switch that only
// reports leaves every picture as it was and writes its lines.
TEST_F(Vc1Switches, ReportingSwitchesWriteTheirLinesAndLeaveThePictures) {
    // libavcodec shows I0 B1 P2 B3 P4 for the decoding order I0 P2 B1 P4 B3.
    const Pictures reference = vc1test::Reference(platform::SystemVideoCodec::Wmv3, film().width, film().height,
                                                  film().codecPrivate, film().packets);
    ASSERT_EQ(reference.size(), 5u);
    const ChildRun none = Decode(dir_, film(), {});
    ASSERT_EQ(none.status, 0);
    ASSERT_EQ(none.pictures.size(), 5u);
    // Index i is the place in decoding order, the entry the place in display order: the second
    // picture decoded is P2, shown third, so it is compared with reference[2].
    static constexpr size_t kDisplayed[5] = {0, 2, 1, 4, 3};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(none.pictures[i] == reference[kDisplayed[i]]) << "picture " << i << " in decoding order";
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(none.out.empty()) << none.out.front();
    EXPECT_TRUE(none.err.empty()) << none.err.front();

    struct Case {
        const char* name;
        std::vector<std::string> switches;
        // Checks the lines of standard output and standard error.
        std::function<void(const std::vector<std::string>& out, const std::vector<std::string>& err)> check;
    };
    // Filled by the two cases that dump a P picture and compared after the loop: one picture alone
    // need not contain every kind of line.
    std::set<std::string> dumpKinds;
    const Case cases[] = {
        {"VC1_DC_DEBUG: blocks of macroblocks (0..2, 0..1) of the intra picture, block 0 in full",
         {"VC1_DC_DEBUG=1"},
         [](const std::vector<std::string>& out, const std::vector<std::string>& err) {
             EXPECT_TRUE(err.empty());
             const std::vector<std::string> blocks = LinesStartingWith(out, "MB(");
             ASSERT_EQ(blocks.size(), 3u * 2u * 6u);
             const testsupport::Pattern line(
                 R"(MB\(([0-2]),([01])\) k=[0-5] cbpSym=\d+ acPredMb=[01] coded=[01] aAvail=[01] cAvail=[01] )"
                 R"(mquant=10 quantAbs=10 yDcScale=11 dcTableIdx=0 dcDiff=-?\d+ dcPred=-?\d+ dirLeft=[01] )"
                 R"(dcFinal=-?\d+ block0=-?\d+ acNonZero=\d+)");
             for (const std::string& b : blocks) {
                 EXPECT_TRUE(line.Matches(b)) << b;
                 // The DC value is predictor plus difference, and the stored coefficient is that
                 // times the scale 11 fixed by the pattern above: dcPred 5 and dcDiff -2 would
                 // give dcFinal 3 and block0 33.
                 EXPECT_EQ(Field(b, "dcFinal"), Field(b, "dcPred") + Field(b, "dcDiff")) << b;
                 EXPECT_EQ(Field(b, "block0"), Field(b, "dcFinal") * 11) << b;
             }
             // The first block has no neighbours: predictor 0 (PQUANT 10 with OVERLAP), from the left.
             EXPECT_EQ(Field(blocks[0], "aAvail"), 0);
             EXPECT_EQ(Field(blocks[0], "cAvail"), 0);
             EXPECT_EQ(Field(blocks[0], "dcPred"), 0) << blocks[0];
             EXPECT_EQ(Field(blocks[0], "dirLeft"), 1);
             const std::vector<std::string> full = LinesStartingWith(out, "BLOCK64:");
             ASSERT_EQ(full.size(), 1u);
             // Skips the 8 characters of the prefix BLOCK64: and reads the rest as numbers; the
             // size check below fails if a value is missing or is no number.
             std::istringstream values(full[0].substr(8));
             std::vector<int> coefficients{std::istream_iterator<int>(values), std::istream_iterator<int>()};
             ASSERT_EQ(coefficients.size(), 64u);
             EXPECT_EQ(coefficients[0], Field(blocks[0], "block0"));
             EXPECT_EQ(static_cast<int>(64 - 1 - std::count(coefficients.begin() + 1, coefficients.end(), 0)),
                       Field(blocks[0], "acNonZero"));
         }},
        {"VC1_DC_SWEEP without a reference file: the failure line, once for the one chosen block",
         {"VC1_DC_SWEEP=1"},
         [](const std::vector<std::string>& out, const std::vector<std::string>& err) {
             EXPECT_TRUE(err.empty());
             EXPECT_EQ(out, std::vector<std::string>{"SWEEP: FAIL nacteni VC1_DC_SWEEP_REF (nenastaveno)"});
         }},
        {"VC1_DC_SWEEP with a file that does not exist names it",
         {"VC1_DC_SWEEP=yes", "VC1_DC_SWEEP_MBX=3", "VC1_DC_SWEEP_MBY=2", "VC1_DC_SWEEP_K=5",
          "VC1_DC_SWEEP_REF=/nonexistent/ref.bin"},
         [](const std::vector<std::string>& out, const std::vector<std::string>&) {
             EXPECT_EQ(out, std::vector<std::string>{"SWEEP: FAIL nacteni VC1_DC_SWEEP_REF (/nonexistent/ref.bin)"});
         }},
        {"VC1_MB_DUMP_N=1: the macroblocks of the second P picture",
         {"VC1_MB_DUMP_N=1"},
         [&](const std::vector<std::string>& out, const std::vector<std::string>& err) {
             EXPECT_TRUE(out.empty());
             EXPECT_EQ(LinesStartingWith(err, "MBGRID ").size(), 12u);
             CheckMacroblockDump(err, dumpKinds);
         }},
        {"VC1_MB_DUMP_N beyond the film's P pictures dumps nothing",
         {"VC1_MB_DUMP_N=2"},
         [](const std::vector<std::string>& out, const std::vector<std::string>& err) {
             EXPECT_TRUE(out.empty());
             EXPECT_TRUE(err.empty());
         }},
        {"VC1_MB_DUMP_N that is no number counts as 0: the first P picture",
         {"VC1_MB_DUMP_N=first"},
         [&](const std::vector<std::string>&, const std::vector<std::string>& err) {
             EXPECT_EQ(LinesStartingWith(err, "MBGRID ").size(), 12u);
             CheckMacroblockDump(err, dumpKinds);
         }},
        {"VC1_P_STATS: one line per P picture, numbered from 0",
         {"VC1_P_STATS="},
         [](const std::vector<std::string>& out, const std::vector<std::string>& err) {
             EXPECT_TRUE(out.empty());
             ASSERT_EQ(err.size(), 2u);
             for (int i = 0; i < 2; ++i) {
                 const std::string& s = err[static_cast<size_t>(i)];
                 EXPECT_TRUE(
                     testsupport::Pattern(R"(PSTATS n=\d+ mbTotal=12 fourmv=\d+ intra=\d+ skip=\d+ mv1=\d+ fracmv=\d+ )"
                                          R"(rnd=[01] bitu=\d+/\d+ zbyva=-?\d+ bad=0)")
                         .Matches(s))
                     << s;
                 EXPECT_EQ(Field(s, "n"), i);
                 testsupport::Groups bits;
                 // Bits read, bits available and the rest: the third must be the second minus the
                 // first, and lie between 0 and 15. Reading 500 of 509 bits, say, leaves 9.
                 ASSERT_TRUE(testsupport::Pattern(R"(bitu=(\d+)/(\d+) zbyva=(-?\d+))").Finds(s, bits));
                 EXPECT_EQ(std::stoi(bits[2]) - std::stoi(bits[1]), std::stoi(bits[3])) << s;
                 EXPECT_GE(std::stoi(bits[3]), 0) << s;
                 EXPECT_LT(std::stoi(bits[3]), 8 + 8) << "only the padding is left: " << s;
                 EXPECT_GE(Field(s, "skip"), Field(s, "mv1"));
                 EXPECT_GE(Field(s, "mv1"), Field(s, "fracmv"));
                 EXPECT_GT(Field(s, "fourmv"), 0);
             }
         }},
        {"VC1_LF_STATS: the gated filter's counts of each P picture",
         {"VC1_LF_STATS=1"},
         [](const std::vector<std::string>& out, const std::vector<std::string>& err) {
             EXPECT_TRUE(out.empty());
             ASSERT_EQ(err.size(), 2u);
             for (const std::string& s : err) {
                 EXPECT_TRUE(
                     testsupport::Pattern(R"(LFSTATS cele=\d+ pul=\d+ zadna=\d+ sub=\d+ ttNenul=\d+)").Matches(s))
                     << s;
                 // Every luma block has an edge below it but those of the last row: 4 x 12 - 2 x 4.
                 EXPECT_EQ(Field(s, "cele") + Field(s, "pul") + Field(s, "zadna"), 40) << s;
                 EXPECT_LE(Field(s, "sub"), Field(s, "ttNenul")) << s;
             }
         }},
        {"VC1_TT_DUMP: the transform type of every inter block, the coefficients of sub-blocks",
         {"VC1_TT_DUMP=1"},
         [](const std::vector<std::string>& out, const std::vector<std::string>& err) {
             EXPECT_TRUE(out.empty());
             const std::vector<std::string> types = LinesStartingWith(err, "TTBLK ");
             const std::vector<std::string> coefficients = LinesStartingWith(err, "COEF ");
             ASSERT_FALSE(types.empty());
             ASSERT_FALSE(coefficients.empty());
             EXPECT_EQ(types.size() + coefficients.size(), err.size());
             bool fromStream = false, fourByFour = false;
             for (const std::string& t : types) {
                 ASSERT_TRUE(testsupport::Pattern(R"(TTBLK tt=[0-7] zBitstreamu=[01] subpatBude=[01])").Matches(t))
                     << t;
                 EXPECT_EQ(Field(t, "subpatBude"), Field(t, "tt") == 7 ? 1 : 0) << t;
                 fromStream = fromStream || Field(t, "zBitstreamu");
                 fourByFour = fourByFour || Field(t, "tt") == 7;
             }
             // The film must contain both cases at least once, or the checks on each line would
             // say nothing about them.
             EXPECT_TRUE(fromStream);
             EXPECT_TRUE(fourByFour);
             for (const std::string& c : coefficients) {
                 ASSERT_TRUE(testsupport::Pattern(R"(COEF i=\d+ zz=\d+ off=\d+ val=-?\d+)").Matches(c)) << c;
                 // The largest sub-block, 8x4 or 4x8, has 32 coefficients, so indices run from 0
                 // to 31; a whole 8x8 block would reach 63.
                 EXPECT_LE(Field(c, "i"), 31) << "sub-blocks only: " << c;
                 EXPECT_NE(Field(c, "val"), 0) << c;
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = Decode(dir_, film(), c.switches);
        ASSERT_EQ(run.status, 0);
        EXPECT_TRUE(run.pictures == none.pictures);
        c.check(run.out, run.err);
    }
    EXPECT_EQ(dumpKinds, (std::set<std::string>{"MB4MV", "MBCBP", "MBMV skip=0", "MBMV skip=1"}))
        << "the two dumped pictures hold every kind of macroblock line";
}

// The sweep of the block that BLOCK64 shows, against the samples those coefficients give: the decoder's own
// predictor comes first with no difference at all.
TEST_F(Vc1Switches, DcSweepFindsThePredictorOfTheChosenBlock) {
    const ChildRun debug = Decode(dir_, film(), {"VC1_DC_DEBUG=1"});
    const std::vector<std::string> full = LinesStartingWith(debug.out, "BLOCK64:");
    ASSERT_EQ(full.size(), 1u);
    std::istringstream values(full[0].substr(8));
    std::vector<int> coefficients{std::istream_iterator<int>(values), std::istream_iterator<int>()};
    ASSERT_EQ(coefficients.size(), 64u);
    int16_t block[64];
    // The printed order is the order the transform takes, so values are copied index by index
    // without transposing.
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<int16_t>(coefficients[static_cast<size_t>(i)]);
    video::Vc1InverseTransform8x8(block);
    uint8_t samples[64];
    // Intra samples are centred on 128: the transform gives the offset, and the sum is limited to
    // 0..255. A result of -130 gives 0, a result of 20 gives 148.
    for (int i = 0; i < 64; ++i)
        samples[i] = static_cast<uint8_t>(std::clamp(block[i] + 128, 0, 255));
    const std::string reference = (dir_ / "block.bin").string();
    {
        // The inner scope closes and flushes the file before the child opens it.
        std::ofstream file(reference, std::ios::binary);
        file.write(reinterpret_cast<const char*>(samples), 64);
    }
    const std::string first = LinesStartingWith(debug.out, "MB(0,0) k=0 ").at(0);

    const ChildRun sweep =
        Decode(dir_, film(), {"VC1_DC_SWEEP=1", "VC1_DC_SWEEP_REF=" + reference, "VC1_DC_SWEEP_RANGE=300"});
    ASSERT_EQ(sweep.status, 0);
    EXPECT_TRUE(sweep.pictures == plain());
    // One heading and ten candidates.
    ASSERT_EQ(sweep.out.size(), 11u);
    EXPECT_EQ(sweep.out[0], "SWEEP MB(0,0) k=0 dcDiff=" + std::to_string(Field(first, "dcDiff")) +
                                " yDcScale=11 currentDcPred=" + std::to_string(Field(first, "dcPred")) +
                                " -- top candidates (dcPred:SAD):");
    EXPECT_EQ(sweep.out[1], "  dcPred=" + std::to_string(Field(first, "dcPred")) + " SAD=0");
    int previous = 0;
    for (size_t i = 1; i < sweep.out.size(); ++i) {
        testsupport::Groups m;
        ASSERT_TRUE(testsupport::Pattern(R"(  dcPred=(-?\d+) SAD=(\d+))").Matches(sweep.out[i], m)) << sweep.out[i];
        EXPECT_GE(std::stoi(m[2]), previous) << "sorted by difference";
        EXPECT_LE(std::abs(std::stoi(m[1])), 300);
        previous = std::stoi(m[2]);
    }

    // Ranges the sweep cannot use as they are leave every picture as it was: a negative one tries predictor 0 alone,
    // a huge one stops where the DC coefficient leaves 16 bits, and finds the same best predictor.
    struct Odd {
        const char* range;
        size_t lines;
        std::string best;
    } odd[] = {{"VC1_DC_SWEEP_RANGE=-1", 2, "  dcPred=0 SAD="}, {"VC1_DC_SWEEP_RANGE=2000000000", 11, sweep.out[1]}};
    for (const Odd& o : odd) {
        SCOPED_TRACE(o.range);
        const ChildRun run = Decode(dir_, film(), {"VC1_DC_SWEEP=1", "VC1_DC_SWEEP_REF=" + reference, o.range});
        ASSERT_EQ(run.status, 0);
        EXPECT_TRUE(run.pictures == plain());
        ASSERT_EQ(run.out.size(), o.lines);
        // Compared as a prefix, since for the negative range the sum for predictor 0 is not known
        // in advance; for the huge range, best is the entire first candidate line.
        EXPECT_EQ(run.out[1].rfind(o.best, 0), 0u) << run.out[1];
    }
}

// A picture smaller than the default range of 400 candidates on each side (here one macroblock) decodes as it does
// without the switch, and the sweep still reports on its block.
TEST_F(Vc1Switches, DcSweepLeavesSmallPicturesDecoded) {
    const vc1test::SwitchFilm small = vc1test::MakeSwitchFilm(7, true, 16, 16);
    const Pictures expected = vc1test::DecodeSwitchFilm(small);
    ASSERT_EQ(expected.size(), 5u);
    for (const std::vector<uint8_t>& picture : expected)
        ASSERT_EQ(picture.size(), 16u * 16u * 3u / 2u);
    const std::string reference = (dir_ / "flat.bin").string();
    {
        std::ofstream file(reference, std::ios::binary);
        // A flat grey block need not match the decoded one, so only the form of the lines and the
        // range of the predictors are checked below, not which predictor wins.
        const std::vector<char> flat(64, static_cast<char>(128));
        file.write(flat.data(), 64);
    }
    // No VC1_DC_SWEEP_RANGE is given, so the default range applies; the macroblock position is
    // left out too, and the heading must then name (0,0).
    const ChildRun run = Decode(dir_, small, {"VC1_DC_SWEEP=1", "VC1_DC_SWEEP_K=3", "VC1_DC_SWEEP_REF=" + reference});
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(run.pictures == expected);
    ASSERT_EQ(run.out.size(), 11u);
    EXPECT_EQ(run.out[0].rfind("SWEEP MB(0,0) k=3 ", 0), 0u) << run.out[0];
    for (size_t i = 1; i < run.out.size(); ++i) {
        testsupport::Groups m;
        ASSERT_TRUE(testsupport::Pattern(R"(  dcPred=(-?\d+) SAD=(\d+))").Matches(run.out[i], m)) << run.out[i];
        EXPECT_LE(std::abs(std::stoi(m[1])), 400) << "the default range";
    }
}

// The switches that change decoding give exactly the pictures they ask for.
TEST_F(Vc1Switches, SwitchesThatChangeDecodingGiveTheirPictures) {
    const Pictures unfiltered = vc1test::DecodeSwitchFilm(film(), vc1test::PFilter::None);
    const Pictures everyEdge = vc1test::DecodeSwitchFilm(film(), vc1test::PFilter::EveryEdge);
    // The film is one where both make a difference, to P pictures and to the B pictures predicted from them.
    ASSERT_EQ(unfiltered[0], plain()[0]);
    // If these pictures were equal, the comparisons below would pass even with a switch that does
    // nothing. Index 1 is the first P picture in decoding order; index 0, the intra picture, is
    // the same with and without the P filter.
    ASSERT_NE(unfiltered[1], plain()[1]);
    ASSERT_NE(everyEdge[1], plain()[1]);
    ASSERT_NE(everyEdge[1], unfiltered[1]);

    const ChildRun noFilter = Decode(dir_, film(), {"VC1_NO_LOOPFILTER=1"});
    EXPECT_TRUE(noFilter.pictures == unfiltered);
    EXPECT_TRUE(noFilter.err.empty() && noFilter.out.empty());
    const ChildRun ungated = Decode(dir_, film(), {"VC1_LF_UNGATED=1"});
    EXPECT_TRUE(ungated.pictures == everyEdge);
    // Not filtering at all wins over how.
    const ChildRun both = Decode(dir_, film(), {"VC1_LF_UNGATED=1", "VC1_NO_LOOPFILTER=1"});
    EXPECT_TRUE(both.pictures == unfiltered);

    // Prediction switches: the film is written under the switch, so its HYBRIDPRED bits are where the switch
    // leaves them; decoded without it, the same film goes wrong.
    struct Case {
        const char* name;
        const char* value;
    };
    const Case cases[] = {{"VC1_PRED_VAR", "A"}, {"VC1_PRED_VAR", "Cursor"}, {"VC1_NO_HYBRID", "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        vc1test::SwitchFilm film;
        Pictures expected;
        {
            // Covers both the writing and the decoding of the film, so that both follow the same
            // rules. The scope ends before the next case, which could otherwise be made with two
            // switches set.
            ScopedSwitch set(c.name, c.value);
            film = vc1test::MakeSwitchFilm();
            expected = vc1test::DecodeSwitchFilm(film);
        }
        const ChildRun with = Decode(dir_, film, {std::string(c.name) + "=" + c.value});
        EXPECT_TRUE(with.pictures == expected);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_FALSE(expected[i].empty()) << "picture " << i;
        // The control: the same film without the switch. At least one picture has to differ, or
        // the film would not show that the switch matters.
        const ChildRun without = Decode(dir_, film, {});
        EXPECT_GT(DifferingPictures(without.pictures, expected), 0u);
    }
}

} // namespace
