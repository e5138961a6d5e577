// Processor use of the whole player process on a desktop, side by side with
// ffplay in the same run:
//   idle    the player with an empty playlist   against  a paused ffplay window
//   play    the player playing an MP3           against  ffplay playing it with its window
//   scroll  the player scrolling a long playlist (50,000 rows by default) with the mouse wheel at 60 clicks a
//           second (frames per second and processor time per frame)
//   keys    the same playlist walked with the Down key at 30 presses a second
// (both once the player has finished its background work on the rows and rests, at most 3 minutes after its start)
// Every case runs with no other load and again with busy loops on half the processors the benchmark may use (its
// affinity mask: run it under taskset), the loops started before each pair and ended after it.
// Each pair runs in turn (A B A B …) after one warm-up pair; every run starts
// the processes afresh, waits for their window, lets them settle (the player's first look at the installed
// plug-ins included), then reads
// the processor time of the process and its children from /proc over the
// measuring window. Frames are counted as damage of the window (XDamage); a frame shown in parts reports each
// part, so damage that follows other damage within 5 ms belongs to the same frame.
// Prints median, minimum and maximum of each side and of the ratio A/B.
//
// Needs an X display with a window manager (Xvfb and openbox), xdotool,
// ffmpeg and ffplay. Run by hand:
//   bench-desktop-cpu [runs=5] [seconds=8] [path-to-ulvo] [idle,play,scroll,keys] [none,half] [rows=50000]
// (the fourth argument picks some of the cases, the fifth the loads; all by default).

#include "bench_support.h"
#include "platform/build_paths.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_root;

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

// The processor time of every thread of pid and of its living descendants, in nanoseconds by thread id, as the
// scheduler counts it (/proc/.../schedstat): an idle process runs for a few milliseconds a second, which the
// 10 ms ticks of utime and stime could only count to a tenth of itself over a measuring window.
std::map<pid_t, unsigned long long> TreeTaskNanos(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> procs; // pid, parent
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            const size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
            procs.emplace_back(static_cast<pid_t>(std::atoi(e->d_name)), static_cast<pid_t>(ppid));
        }
        closedir(d);
    }
    std::vector<pid_t> tree{root};
    for (size_t k = 0; k < tree.size(); ++k)
        for (const auto& p : procs)
            if (p.second == tree[k]) tree.push_back(p.first);
    std::map<pid_t, unsigned long long> nanos;
    for (const pid_t pid : tree) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* d = opendir(tasks.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::ifstream f(tasks + "/" + e->d_name + "/schedstat");
            unsigned long long ran = 0;
            if (f >> ran) nanos[static_cast<pid_t>(std::atoi(e->d_name))] = ran;
        }
        closedir(d);
    }
    return nanos;
}

// The processor time the threads in `end` spent since `start`, in seconds (a thread that ended in between is not
// counted; the cases measured keep their threads).
double CpuSecondsBetween(const std::map<pid_t, unsigned long long>& start,
                         const std::map<pid_t, unsigned long long>& end) {
    unsigned long long sum = 0;
    for (const auto& [tid, ran] : end) {
        const auto before = start.find(tid);
        const unsigned long long from = before == start.end() ? 0 : before->second;
        if (ran > from) sum += ran - from;
    }
    return static_cast<double>(sum) / 1e9;
}

// True while a process below root runs a program whose name starts with prefix.
bool DescendantRuns(pid_t root, const std::string& prefix) {
    std::vector<std::pair<pid_t, pid_t>> procs;
    std::vector<std::string> names;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            const size_t open = text.find('('), close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            int ppid = 0;
            if (std::sscanf(text.c_str() + close + 1, " %*c %d", &ppid) != 1) continue;
            procs.emplace_back(static_cast<pid_t>(std::atoi(e->d_name)), static_cast<pid_t>(ppid));
            names.push_back(text.substr(open + 1, close - open - 1));
        }
        closedir(d);
    }
    std::vector<pid_t> tree{root};
    for (size_t k = 0; k < tree.size(); ++k)
        for (size_t i = 0; i < procs.size(); ++i)
            if (procs[i].second == tree[k]) {
                if (names[i].rfind(prefix, 0) == 0) return true;
                tree.push_back(procs[i].first);
            }
    return false;
}

// Waits until the process tree has used under 5 % of a core over a whole second (its background work on the rows
// done), at most `limit` seconds; the seconds it took.
double WaitQuiet(pid_t pid, double limit) {
    const auto start = Clock::now();
    for (;;) {
        const auto before = TreeTaskNanos(pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double used = CpuSecondsBetween(before, TreeTaskNanos(pid));
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        if (used < 0.05 || waited >= limit) return waited;
    }
}

void Stop(pid_t pid) {
    // The player's watchdog child ends by itself when the player is gone.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry GeometryOf(unsigned long w) {
    Geometry g;
    const std::string text = Run("xdotool getwindowgeometry --shell " + std::to_string(w) + " 2>/dev/null");
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::sscanf(line.c_str(), "X=%d", &g.x);
        std::sscanf(line.c_str(), "Y=%d", &g.y);
        std::sscanf(line.c_str(), "WIDTH=%d", &g.width);
        std::sscanf(line.c_str(), "HEIGHT=%d", &g.height);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return g;
}

// The largest visible top-level window of pid (0 when none appeared within the limit); a splash window that
// comes first is passed over by asking again once the program has settled.
unsigned long WindowOf(pid_t pid, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        const std::string out = Run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
        unsigned long best = 0;
        long bestArea = 0;
        for (const char* p = out.c_str(); *p;) {
            char* end = nullptr;
            const unsigned long w = std::strtoul(p, &end, 10);
            if (end == p) break;
            const Geometry g = GeometryOf(w);
            if (static_cast<long>(g.width) * g.height > bestArea) {
                best = w;
                bestArea = static_cast<long>(g.width) * g.height;
            }
            p = end;
            while (*p == '\n')
                ++p;
        }
        if (best != 0) return best;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

struct Sample {
    double cpuPercent = -1; // of one core
    double framesPerSecond = 0;
};

// Counts the frames shown in window w (damage reports) while measuring pid's processor time over `seconds`.
Sample Measure(pid_t pid, unsigned long w, double seconds) {
    Sample s;
    Display* dpy = XOpenDisplay(nullptr);
    int damageEvent = 0, damageError = 0;
    Damage damage = 0;
    if (dpy && XDamageQueryExtension(dpy, &damageEvent, &damageError))
        damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
    if (dpy) XSync(dpy, False);
    const auto start = Clock::now();
    const auto cpuStart = TreeTaskNanos(pid);
    long frames = 0;
    Clock::time_point lastDamage{};
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        if (dpy && damage) {
            bool damaged = false;
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type == damageEvent + XDamageNotify) {
                    damaged = true;
                    XDamageSubtract(dpy, damage, None, None);
                }
            }
            const auto now = Clock::now();
            if (damaged && now - lastDamage > std::chrono::milliseconds(5)) ++frames;
            if (damaged) lastDamage = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto cpuEnd = TreeTaskNanos(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (dpy) {
        if (damage) XDamageDestroy(dpy, damage);
        XCloseDisplay(dpy);
    }
    s.cpuPercent = 100.0 * CpuSecondsBetween(cpuStart, cpuEnd) / wall;
    s.framesPerSecond = static_cast<double>(frames) / wall;
    return s;
}

std::vector<std::string> PlayerEnv(const std::string& name) {
    const std::string dir = g_root + "/" + name;
    std::vector<std::string> env;
    for (const char* sub : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string d = dir + "/" + sub;
        mkdir(dir.c_str(), 0700);
        mkdir(d.c_str(), 0700);
        env.push_back(std::string(sub) + "=" + d);
    }
    // A sound driver that plays in real time into nothing (the silent driver offers no device to play on).
    env.push_back("SDL_AUDIODRIVER=disk");
    env.push_back("SDL_DISKAUDIOFILE=/dev/null");
    return env;
}

// A state with one playlist of the given paths, written where the player reads it.
void WriteState(const std::vector<std::string>& env, const std::vector<std::string>& paths) {
    std::string dataHome;
    for (const auto& e : env)
        if (e.rfind("XDG_CONFIG_HOME=", 0) == 0) dataHome = e.substr(16);
    const std::string folder = dataHome + "/ulvo";
    mkdir(folder.c_str(), 0700);
    std::string text = "{\"selected\":0,\"playlists\":[{\"name\":\"Bench\",\"current\":0,\"tracks\":[";
    for (size_t i = 0; i < paths.size(); ++i)
        text += (i ? ",\"" : "\"") + paths[i] + "\"";
    text += "]}]}";
    std::ofstream(folder + "/state.json") << text;
}

struct Side {
    std::function<Sample(double)> run;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]));
}

void Report(const char* what, const std::vector<double>& v, const char* unit) {
    std::printf("  %-34s median %7.2f %s   (min %.2f, max %.2f)\n", what, Median(v), unit,
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 8.0;
    const std::string ulvo = argc > 3 && argv[3][0] ? argv[3] : ULVO_BINARY;
    const std::string only = argc > 4 ? argv[4] : "idle,play,scroll,keys";
    const std::string loads = argc > 5 ? argv[5] : "none,half";
    const int rowCount = argc > 6 ? std::max(100, std::atoi(argv[6])) : 50000;
    XSetErrorHandler(IgnoreXErrors); // a window that went away is measured as showing nothing
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench-desktop-cpu: DISPLAY is not set (start Xvfb and a window manager)\n");
        return 1;
    }
    char folder[] = "/tmp/ulvo-bench-desktop-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    g_root = folder;
    const std::string mp3 = g_root + "/tone.mp3";
    std::system(
        ("ffmpeg -v quiet -f lavfi -i 'sine=frequency=440:duration=600' -ac 2 -b:a 192k '" + mp3 + "'").c_str());
    const std::string rows = g_root + "/rows";
    mkdir(rows.c_str(), 0700);
    std::vector<std::string> many;
    for (int i = 0; i < rowCount; ++i)
        many.push_back(rows + "/Skladba " + std::to_string(i) + ".mp3"); // missing files: rows only
    const double settle = 4.0;

    auto player = [&](const std::string& mode) {
        return [&, mode](double window) {
            Sample s;
            const std::vector<std::string> env = PlayerEnv(mode);
            WriteState(env, mode == "scroll" || mode == "keys"
                                ? many
                                : (mode == "play" ? std::vector<std::string>{mp3} : std::vector<std::string>{}));
            const pid_t pid = bench::SpawnQuiet({ulvo}, env);
            if (pid <= 0) return s;
            if (WindowOf(pid, 20) == 0) {
                Stop(pid);
                return s;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(settle));
            // A first start looks at the installed plug-ins in helper processes: that is not what is measured.
            for (int i = 0; i < 60 && DescendantRuns(pid, "ulvo-plugin-pro"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const unsigned long w = WindowOf(pid, 5);
            const std::string id = std::to_string(w);
            if (mode == "play") Run("xdotool windowactivate --sync " + id + " key space");
            pid_t wheel = -1;
            // The scroll cases measure the table's frames, not the reading of the rows behind them: they start once
            // the player has read what it reads about the rows and rests.
            if (mode == "scroll" || mode == "keys") WaitQuiet(pid, 180.0);
            if (mode == "scroll") {
                // The pointer over the table (lower half of the window), then wheel clicks at 60 a second.
                const Geometry g = GeometryOf(w);
                Run("xdotool windowactivate --sync " + id + " mousemove " + std::to_string(g.x + g.width / 2) + " " +
                    std::to_string(g.y + g.height * 3 / 4));
                wheel = bench::SpawnQuiet({"xdotool", "click", "--repeat",
                                           std::to_string(static_cast<int>(window * 60 + 120)), "--delay", "16", "5"},
                                          {});
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            } else if (mode == "keys") {
                // The window active, then Down at 30 presses a second: the cursor walks the rows and the table follows.
                Run("xdotool windowactivate --sync " + id);
                wheel = bench::SpawnQuiet({"xdotool", "key", "--window", id, "--repeat",
                                           std::to_string(static_cast<int>(window * 30 + 60)), "--delay", "33", "Down"},
                                          {});
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            } else {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            s = Measure(pid, w, window);
            if (wheel > 0) bench::StopInputDriver(wheel, "Down");
            Stop(pid);
            return s;
        };
    };
    auto ffplay = [&](bool paused) {
        return [&, paused](double window) {
            Sample s;
            const pid_t pid = bench::SpawnQuiet({"ffplay", "-loglevel", "quiet", "-x", "640", "-y", "480", mp3},
                                                {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null"});
            if (pid <= 0) return s;
            const unsigned long w = WindowOf(pid, 20);
            if (w == 0) {
                Stop(pid);
                return s;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(settle));
            if (paused) Run("xdotool windowactivate --sync " + std::to_string(w) + " key p");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            s = Measure(pid, w, window);
            Stop(pid);
            return s;
        };
    };

    struct Pair {
        const char* key;
        const char* name;
        std::function<Sample(double)> a, b;
    };
    const Pair pairs[] = {
        {"idle", "idle: player / paused ffplay window", player("idle"), ffplay(true)},
        {"play", "playing an MP3: player / ffplay with its window", player("play"), ffplay(false)},
        {"scroll", "scroll with the wheel at 60/s: player", player("scroll"), nullptr},
        {"keys", "Down key at 30/s: player", player("keys"), nullptr},
    };
    std::printf("%d runs of %.0f s each after one warm-up, side by side; percent of one core; %d rows to scroll\n",
                runs, seconds, rowCount);
    for (const char* load : {"none", "half"})
        for (const Pair& p : pairs) {
            if (("," + only + ",").find(std::string(",") + p.key + ",") == std::string::npos) continue;
            if (("," + loads + ",").find(std::string(",") + load + ",") == std::string::npos) continue;
            const bool loaded = std::string(load) == "half";
            std::vector<pid_t> busy;
            if (loaded) busy = bench::StartBusyLoops(bench::HalfTheAllowedCores());
            const double loadBefore = bench::LoadAverage();
            std::vector<double> a, b, ratio, fps, msPerFrame;
            for (int r = -1; r < runs; ++r) {
                const Sample sa = p.a(seconds);
                const Sample sb = p.b ? p.b(seconds) : Sample();
                if (r < 0) continue; // warm-up
                a.push_back(sa.cpuPercent);
                fps.push_back(sa.framesPerSecond);
                if (sa.framesPerSecond > 0) msPerFrame.push_back(10.0 * sa.cpuPercent / sa.framesPerSecond);
                if (p.b) {
                    b.push_back(sb.cpuPercent);
                    if (sb.cpuPercent > 0) ratio.push_back(sa.cpuPercent / sb.cpuPercent);
                }
            }
            if (loaded) bench::StopBusyLoops(busy);
            std::printf("%s; %s (load average %.1f at the start)\n", p.name,
                        loaded ? "busy loops on half the allowed processors" : "no load of ours", loadBefore);
            Report("player CPU", a, "%");
            Report("player frames shown", fps, "/s");
            if (!msPerFrame.empty()) Report("player CPU per frame shown", msPerFrame, "ms");
            if (p.b) {
                Report("ffplay CPU", b, "%");
                if (!ratio.empty()) Report("ratio player / ffplay", ratio, "x");
            }
            std::fflush(stdout);
        }
    std::system(("rm -rf '" + g_root + "'").c_str());
    return 0;
}
