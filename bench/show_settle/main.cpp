// A large show's first minutes: the player started on a stored playlist of many short files that it has never seen
// (no waveform cache, no metadata), left alone while its background work reads lengths and tags and computes
// waveforms. Every second the whole process is looked at: processor time (/proc/PID/stat, threads that ended
// included), resident memory (VmRSS) and the threads it has started (counted by a small library preloaded into it,
// which wraps pthread_create). Two builds of the player can be compared side by side: the runs alternate (A B A B
// ...) after one short warm-up pair, and each side's median and spread is printed, with the ratios B/A.
//
// At the end of each run, with the show as it has settled, the table is scrolled for 8 s with the wheel at 60 clicks a
// second and for 8 s with the Down key at 30 presses a second: processor time per frame shown (frames counted as
// damage of the window, XDamage; damage within 5 ms of other damage belongs to the same frame).
//
// Needs an X display with a window manager (Xvfb and openbox), xdotool and sox. Run by hand:
//   bench-show-settle [runs=5] [seconds=300] [rows=50000] [ulvo-A] [ulvo-B] [distinct|linked|mp3]
// With one player (ulvo-A, by default this build's) only that side is measured; with two, A is "before" and B
// "after". The rows are distinct 0.5 s WAV files (each its own tone and noise: nothing is shared between them, as
// in a real library), with "linked" hard links to one 0.5 s WAV file under distinct names, or with "mp3" distinct
// 0.5 s MP3 files (constant bit rate without a Xing header, each with an ID3v2 tag of its own title in front of the
// frames of one of 200 tones made with ffmpeg).

#include "bench_support.h"
#include "platform/build_paths.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// User plus system processor time of the process in seconds, its ended threads included.
double ProcessCpuSeconds(pid_t pid) {
    const std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    unsigned long long user = 0, system = 0;
    // Fields after the name: state(3) ... utime(14) stime(15).
    if (std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
        return 0.0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory of the process in MiB.
double ResidentMiB(pid_t pid) {
    const std::string text = ReadText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = text.find("VmRSS:");
    if (at == std::string::npos) return 0.0;
    return std::atof(text.c_str() + at + 6) / 1024.0;
}

bool HasWindow(pid_t pid, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (!Run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null").empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The longest main-loop pass the player's log reports ("... nejhorsi N ms"), 0 when none was slow.
double WorstPassMs(const std::string& log) {
    double worst = 0.0;
    for (size_t at = log.find("nejhorsi "); at != std::string::npos; at = log.find("nejhorsi ", at + 1))
        worst = std::max(worst, std::atof(log.c_str() + at + 9));
    return worst;
}

int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// The largest visible window of pid (0 when none).
unsigned long WindowOf(pid_t pid) {
    unsigned long best = 0;
    long bestArea = 0;
    const std::string out = Run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    for (const char* p = out.c_str(); *p;) {
        char* end = nullptr;
        const unsigned long w = std::strtoul(p, &end, 10);
        if (end == p) break;
        int width = 0, height = 0;
        const std::string g = Run("xdotool getwindowgeometry --shell " + std::to_string(w) + " 2>/dev/null");
        if (const char* at = std::strstr(g.c_str(), "WIDTH=")) width = std::atoi(at + 6);
        if (const char* at = std::strstr(g.c_str(), "HEIGHT=")) height = std::atoi(at + 7);
        if (static_cast<long>(width) * height > bestArea) {
            best = w;
            bestArea = static_cast<long>(width) * height;
        }
        p = end;
        while (*p == '\n')
            ++p;
    }
    return best;
}

// Processor time per frame shown (ms) while `input` (an xdotool command line that scrolls) runs for `seconds`.
double ScrollMsPerFrame(pid_t pid, unsigned long w, const std::vector<std::string>& input, double seconds) {
    Display* dpy = XOpenDisplay(nullptr);
    int damageEvent = 0, damageError = 0;
    Damage damage = 0;
    if (dpy && XDamageQueryExtension(dpy, &damageEvent, &damageError))
        damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
    if (dpy) XSync(dpy, False);
    const pid_t driver = bench::SpawnQuiet(input, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (dpy) // damage of the first half second is not counted
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (damage && e.type == damageEvent + XDamageNotify) XDamageSubtract(dpy, damage, None, None);
        }
    const auto start = Clock::now();
    const double cpuStart = ProcessCpuSeconds(pid);
    long frames = 0;
    Clock::time_point lastDamage{};
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        bool damaged = false;
        while (dpy && XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (damage && e.type == damageEvent + XDamageNotify) {
                damaged = true;
                XDamageSubtract(dpy, damage, None, None);
            }
        }
        const auto now = Clock::now();
        if (damaged && now - lastDamage > std::chrono::milliseconds(5)) ++frames;
        if (damaged) lastDamage = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double cpu = ProcessCpuSeconds(pid) - cpuStart;
    bench::StopInputDriver(driver, "Down");
    if (dpy) {
        if (damage) XDamageDestroy(dpy, damage);
        XCloseDisplay(dpy);
    }
    return frames > 0 ? 1000.0 * cpu / static_cast<double>(frames) : 0.0;
}

struct Figures {
    double cpuFirst20 = 0.0;  // processor seconds in the first 20 s
    double cpu20to60 = 0.0;   // percent of one core from 20 to 60 s
    double cpuAfter60 = 0.0;  // percent of one core from 60 s to the end
    double settledAt = 0.0;   // seconds until every later 5 s stretch stays under 5 % of a core
    double threads = 0.0;     // threads started by the end
    double rss60 = 0.0;       // MiB at 60 s
    double rssEnd = 0.0;      // MiB at the end
    double rssSlope = 0.0;    // MiB per minute from 60 s to the end
    double worstPassMs = 0.0; // longest interface pass the log reports
    double rss300 = 0.0;      // MiB at 5 minutes (0 in shorter runs)
    double wheelMs = 0.0;     // processor ms per frame shown, wheel at 60/s after the run
    double keysMs = 0.0;      // the same with Down at 30/s
};

Figures Measure(const std::string& ulvo, const std::string& root, const std::string& name,
                const std::vector<std::string>& rows, double seconds) {
    Figures r;
    const std::string dir = root + "/" + name;
    Run("rm -rf '" + dir + "'");
    mkdir(dir.c_str(), 0700);
    std::vector<std::string> env;
    for (const char* sub : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string d = dir + "/" + sub;
        mkdir(d.c_str(), 0700);
        env.push_back(std::string(sub) + "=" + d);
    }
    env.push_back("SDL_AUDIODRIVER=disk");
    env.push_back("SDL_DISKAUDIOFILE=/dev/null");
    const std::string counterFile = dir + "/threads.bin";
    { std::ofstream(counterFile, std::ios::binary) << std::string(8, '\0'); }
    env.push_back("ULVO_BENCH_THREAD_COUNTER=" + counterFile);
    env.push_back(std::string("LD_PRELOAD=") + ULVO_THREAD_COUNT_SHIM);
    const std::string config = dir + "/XDG_CONFIG_HOME/ulvo";
    mkdir(config.c_str(), 0700);
    {
        std::ofstream state(config + "/state.json");
        state << "{\"selected\":0,\"playlists\":[{\"name\":\"Show\",\"current\":0,\"tracks\":[";
        for (size_t i = 0; i < rows.size(); ++i)
            state << (i ? ",\"" : "\"") << rows[i] << "\"";
        state << "]}]}";
    }
    const int fd = open(counterFile.c_str(), O_RDWR);
    auto* started =
        static_cast<const volatile uint64_t*>(fd >= 0 ? mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED);
    if (fd >= 0) close(fd);
    if (started == MAP_FAILED) {
        std::fprintf(stderr, "bench-show-settle: cannot map %s\n", counterFile.c_str());
        std::exit(1);
    }

    const Clock::time_point t0 = Clock::now();
    const pid_t pid = bench::SpawnQuiet({ulvo}, env);
    if (pid <= 0 || !HasWindow(pid, 60)) {
        std::fprintf(stderr, "bench-show-settle: %s did not show its window\n", ulvo.c_str());
        std::exit(1);
    }
    // One look a second from the start of the process.
    // A player that ends by itself is reported with the end of its log and crash record (the folder goes with the
    // next run); its later seconds count as idle and without memory.
    std::vector<double> cpu, rss;
    int endedAt = 0;
    int status = 0;
    for (int s = 1; s <= static_cast<int>(seconds); ++s) {
        std::this_thread::sleep_until(t0 + std::chrono::seconds(s));
        if (endedAt == 0 && waitpid(pid, &status, WNOHANG) == pid) endedAt = s;
        cpu.push_back(endedAt == 0 ? ProcessCpuSeconds(pid) : (cpu.empty() ? 0.0 : cpu.back()));
        rss.push_back(endedAt == 0 ? ResidentMiB(pid) : 0.0);
    }
    if (endedAt == 0) {
        // The table scrolled as the show stands now: the wheel over the lower half of the window, then the Down key.
        const unsigned long w = WindowOf(pid);
        if (w != 0) {
            const std::string id = std::to_string(w);
            Run("xdotool windowactivate --sync " + id + " 2>/dev/null");
            const std::string g = Run("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
            int x = 0, y = 0, width = 0, height = 0;
            if (const char* at = std::strstr(g.c_str(), "X=")) x = std::atoi(at + 2);
            if (const char* at = std::strstr(g.c_str(), "Y=")) y = std::atoi(at + 2);
            if (const char* at = std::strstr(g.c_str(), "WIDTH=")) width = std::atoi(at + 6);
            if (const char* at = std::strstr(g.c_str(), "HEIGHT=")) height = std::atoi(at + 7);
            Run("xdotool mousemove " + std::to_string(x + width / 2) + " " + std::to_string(y + height * 3 / 4));
            r.wheelMs = ScrollMsPerFrame(pid, w, {"xdotool", "click", "--repeat", "600", "--delay", "16", "5"}, 8.0);
            r.keysMs = ScrollMsPerFrame(
                pid, w, {"xdotool", "key", "--window", id, "--repeat", "300", "--delay", "33", "Down"}, 8.0);
        }
    }
    r.threads = static_cast<double>(*started);
    munmap(const_cast<uint64_t*>(started), 8);
    const std::string log = ReadText(dir + "/XDG_DATA_HOME/ulvo/ulvo.log");
    if (endedAt == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else {
        const std::string crash = ReadText(dir + "/XDG_DATA_HOME/ulvo/crash.log");
        std::fprintf(stderr, "bench-show-settle: %s ended by itself within %d s (%s %d); the end of its log:\n%s\n%s\n",
                     ulvo.c_str(), endedAt, WIFSIGNALED(status) ? "signal" : "exit code",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                     log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str(),
                     crash.substr(crash.size() > 4000 ? crash.size() - 4000 : 0).c_str());
    }
    r.worstPassMs = WorstPassMs(log);

    const size_t n = cpu.size();
    auto at = [&](size_t second) { return second == 0 ? 0.0 : cpu[std::min(second, n) - 1]; };
    r.cpuFirst20 = at(20);
    r.cpu20to60 = n > 20 ? 100.0 * (at(60) - at(20)) / (static_cast<double>(std::min<size_t>(60, n)) - 20.0) : 0.0;
    r.cpuAfter60 = n > 60 ? 100.0 * (at(n) - at(60)) / (static_cast<double>(n) - 60.0) : 0.0;
    r.settledAt = static_cast<double>(n);
    for (size_t from = 0; from + 5 <= n; ++from) {
        bool quiet = true;
        for (size_t s = from; s + 5 <= n && quiet; s += 5)
            quiet = 100.0 * (at(s + 5) - at(s)) / 5.0 < 5.0;
        if (quiet) {
            r.settledAt = static_cast<double>(from);
            break;
        }
    }
    if (n == 0) return r;
    r.rss60 = n >= 60 ? rss[59] : rss.back();
    r.rss300 = n >= 300 ? rss[299] : 0.0;
    r.rssEnd = rss.back();
    r.rssSlope = n > 60 ? (rss.back() - rss[59]) / ((static_cast<double>(n) - 60.0) / 60.0) : 0.0;
    return r;
}

void Line(const char* what, const std::vector<Figures>& a, const std::vector<Figures>& b, double Figures::*field,
          const char* format) {
    std::vector<double> va, vb, ratio;
    for (const Figures& r : a)
        va.push_back(r.*field);
    for (const Figures& r : b)
        vb.push_back(r.*field);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i].*field > 0.0) ratio.push_back(b[i].*field / (a[i].*field));
    std::printf("  %-40s A %-26s", what, bench::FormatSummary(bench::Summarise(va), format).c_str());
    if (!vb.empty()) {
        std::printf(" B %-26s", bench::FormatSummary(bench::Summarise(vb), format).c_str());
        if (!ratio.empty()) std::printf(" B/A %s", bench::FormatSummary(bench::Summarise(ratio)).c_str());
    }
    std::printf("\n");
}

std::string FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// `count` MP3 files in `media`: each the frames of one of 200 tones (0.5 s, 128 kbit/s, no Xing header) after an
// ID3v2 tag with a title of its own, so that no two files are alike.
std::vector<std::string> WriteDistinctMp3s(const std::string& root, const std::string& media, int count) {
    std::vector<std::string> tones;
    for (int i = 0; i < 200; ++i) {
        const std::string tone = root + "/tone" + std::to_string(i) + ".mp3";
        bench::MustRun("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=" + std::to_string(110 + 7 * i) +
                       ":d=0.5 -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 '" + tone +
                       "'");
        tones.push_back(FileBytes(tone));
    }
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/Skladba %05d.mp3", i);
        paths.push_back(media + name);
        // TIT2 with a text of its own, in an ID3v2.3 tag (sizes under 128: the syncsafe bytes are plain).
        const std::string title = std::string(1, '\0') + "Skladba " + std::to_string(i);
        std::string frame = "TIT2";
        frame += std::string{0, 0, 0, static_cast<char>(title.size())} + std::string(2, '\0') + title;
        std::string tag = "ID3\x03";
        tag += std::string{0, 0, 0, 0, 0, static_cast<char>(frame.size())} + frame;
        std::ofstream out(paths.back(), std::ios::binary);
        out << tag << tones[static_cast<size_t>(i) % tones.size()];
        if (!out) {
            std::fprintf(stderr, "bench-show-settle: cannot write %s\n", paths.back().c_str());
            std::exit(1);
        }
    }
    return paths;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double seconds = argc > 2 ? std::max(61.0, std::atof(argv[2])) : 300.0;
    const int rows = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50000;
    const std::string a = argc > 4 && argv[4][0] ? argv[4] : ULVO_BINARY;
    const std::string b = argc > 5 ? argv[5] : "";
    const bool linked = argc > 6 && std::strcmp(argv[6], "linked") == 0;
    const bool mp3 = argc > 6 && std::strcmp(argv[6], "mp3") == 0;
    XSetErrorHandler(IgnoreXErrors); // a window that went away is measured as showing nothing
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench-show-settle: DISPLAY is not set (start Xvfb and a window manager)\n");
        return 1;
    }
    char folder[] = "/tmp/ulvo-bench-show-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string root = folder;
    const std::string one = root + "/one.wav";
    bench::MustRun("sox -n -r 44100 -c 2 -b 16 '" + one + "' synth 0.5 sine 440 vol 0.5");
    const std::string media = root + "/media";
    mkdir(media.c_str(), 0700);
    std::vector<std::string> paths;
    if (mp3) paths = WriteDistinctMp3s(root, media, rows);
    if (!linked && !mp3) paths = bench::WriteDistinctWavs(media, rows, 0.5);
    for (int i = 0; linked && i < rows; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/Skladba %05d.wav", i);
        paths.push_back(media + name);
        if (link(one.c_str(), paths.back().c_str()) != 0) {
            std::fprintf(stderr, "bench-show-settle: cannot link %s\n", paths.back().c_str());
            return 1;
        }
    }

    std::printf("%d rows (%s), %d runs of %.0f s per side after a 20 s warm-up, alternating; load average %.1f\n"
                "  A = %s\n",
                rows, linked ? "hard links to one file" : mp3 ? "distinct MP3 files" : "distinct files", runs, seconds, bench::LoadAverage(),
                a.c_str());
    if (!b.empty()) std::printf("  B = %s\n", b.c_str());
    Measure(a, root, "warm-a", paths, 20.0);
    if (!b.empty()) Measure(b, root, "warm-b", paths, 20.0);
    std::vector<Figures> ra, rb;
    for (int i = 0; i < runs; ++i) {
        ra.push_back(Measure(a, root, "a", paths, seconds));
        if (!b.empty()) rb.push_back(Measure(b, root, "b", paths, seconds));
        std::fprintf(stderr, "run %d done\n", i + 1);
    }
    std::printf("median (min-max) of %d runs\n", runs);
    Line("processor s, first 20 s", ra, rb, &Figures::cpuFirst20, "%.1f");
    Line("processor %, 20-60 s", ra, rb, &Figures::cpu20to60, "%.1f");
    Line("processor %, 60 s to end", ra, rb, &Figures::cpuAfter60, "%.1f");
    Line("settled (s; under 5 % from then on)", ra, rb, &Figures::settledAt, "%.0f");
    Line("threads started", ra, rb, &Figures::threads, "%.0f");
    Line("resident MiB at 60 s", ra, rb, &Figures::rss60, "%.0f");
    Line("resident MiB at the end", ra, rb, &Figures::rssEnd, "%.0f");
    Line("resident MiB per minute after 60 s", ra, rb, &Figures::rssSlope, "%.2f");
    if (seconds >= 300.0) Line("resident MiB at 5 minutes", ra, rb, &Figures::rss300, "%.0f");
    Line("scroll, wheel 60/s: processor ms per frame", ra, rb, &Figures::wheelMs, "%.2f");
    Line("scroll, Down 30/s: processor ms per frame", ra, rb, &Figures::keysMs, "%.2f");
    Line("longest interface pass (ms, log)", ra, rb, &Figures::worstPassMs, "%.0f");
    Run("rm -rf '" + root + "'");
    return 0;
}
