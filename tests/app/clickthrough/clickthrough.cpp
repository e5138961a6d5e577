#include "clickthrough.h"

#include "platform/build_paths.h"
#include "platform/file_dialogs.h"
#include "support/child_program.h"
#include "support/media_cache.h"
#include "support/parse_json.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace clickthrough {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Split(const std::string& line, char separator, size_t fields) {
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < fields) {
        const size_t at = line.find(separator, start);
        if (at == std::string::npos) break;
        out.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(line.substr(start));
    return out;
}

using testsupport::WatchdogsOf;

// A JSON string of the text (a file name may hold any byte but the slash and zero, a line break among them).
std::string JsonString(const std::string& s) {
    return nlohmann::json(s).dump();
}

// Runs a program with arguments (no shell); its exit status, -1 when it could not run.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process (any, not only a child) as a descriptor that becomes readable when the process ends; -1 when the kernel
// has none.
int ProcessDescriptor(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Sleeps until the process of the descriptor ends or the deadline comes, whichever is first; without a descriptor
// a short while. The caller looks at the process itself afterwards.
void AwaitEnd(int descriptor, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (descriptor < 0) {
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 20ms));
        return;
    }
    pollfd p{descriptor, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
}

// The X server and window manager that the cases of this process take in turn. Starting them costs a second or two
// a case; a case leaves nothing on them that the next one would notice (its program has ended and its windows are
// gone, no key or button is held, the pointer is back where a fresh server has it), and a display that cannot be
// brought back to that, or that saw a case fail, is replaced by a fresh one.
std::unique_ptr<testsupport::PrivateDisplay>& SharedDisplay() {
    static std::unique_ptr<testsupport::PrivateDisplay> display;
    return display;
}

} // namespace

std::vector<Text> Screen::find(const std::string& text, const std::string& window) const {
    std::vector<Text> out;
    for (const Text& t : texts)
        if (t.text == text && t.in(window)) out.push_back(t);
    return out;
}

const Window* Screen::window(const std::string& name) const {
    for (const Window& w : windows)
        if (w.name == name || w.title == name) return &w;
    return nullptr;
}

std::string Screen::describe() const {
    std::string out;
    for (const Window& w : windows) {
        out += "[" + w.name + "] ";
        for (const Text& t : texts)
            if (t.xid == w.xid && t.window == w.name) out += "'" + t.text + "' ";
        out += "\n";
    }
    return out;
}

namespace {

Screen ParseScreen(const std::string& content) {
    Screen screen;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("window\t", 0) == 0) {
            const auto f = Split(line, '\t', 8);
            if (f.size() < 8) continue;
            screen.windows.push_back(Window{f[1], std::stoul(f[2]), std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5]),
                                            std::stoi(f[6]), f[7]});
        } else if ((line.rfind("text\t", 0) == 0 || line.rfind("item\t", 0) == 0) && !screen.windows.empty()) {
            const auto f = Split(line, '\t', 6);
            if (f.size() < 6) continue;
            const Window& w = screen.windows.back();
            screen.texts.push_back(
                Text{w.name, w.title, w.xid, std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]), f[5]});
        }
    }
    return screen;
}

} // namespace

Screen ReadScreen(const std::filesystem::path& map) {
    return ParseScreen(testsupport::ReadFile(map));
}

Screen ClickThrough::screen() const {
    // The program writes the map anew at every change and renames it over the old one: a file read whole is one
    // state, and the same file (inode, time and size) read again means nothing changed in between.
    std::string content;
    std::optional<MapFile> file;
    if (const int fd = open(mapPath_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0)
            file = MapFile{static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                           static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        char buffer[16384];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            content.append(buffer, static_cast<size_t>(n));
        close(fd);
    }
    Screen s = ParseScreen(content);
    if (server_) server_->noteWindowChanges();
    const auto now = std::chrono::system_clock::now();
    if (file && lastMap_ && *file == *lastMap_) {
        lastRead_ = now;
        return s;
    }
    // What the file says has been so since it was written. A text where it was at the reading before counts from
    // its earlier moment when that reading was a moment ago, as a look that follows the screen closely sees it; after
    // a longer pause it may have moved and come back unseen, and counts from the file's writing.
    const auto written =
        file ? std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   std::chrono::nanoseconds(file->modifiedNs)))
             : now;
    const bool followed = now - lastRead_ <= 100ms;
    std::map<Placement, std::chrono::system_clock::time_point> placed;
    for (const Text& t : s.texts) {
        const Placement key{t.xid, t.x0, t.y0, t.x1, t.y1, t.text};
        const auto before = placedSince_.find(key);
        placed.emplace(key, followed && before != placedSince_.end() ? std::min(before->second, written) : written);
    }
    placedSince_ = std::move(placed);
    lastMap_ = file;
    lastRead_ = now;
    return s;
}

std::chrono::system_clock::time_point ClickThrough::placedSince(const Text& t) const {
    const auto found = placedSince_.find(Placement{t.xid, t.x0, t.y0, t.x1, t.y1, t.text});
    return found != placedSince_.end() ? found->second : std::chrono::system_clock::now();
}

ClickThrough::ClickThrough() = default;

ClickThrough::~ClickThrough() {
    stop();
}

void ClickThrough::SetUp() {
    std::unique_ptr<testsupport::PrivateDisplay>& shared = SharedDisplay();
    if (shared && !shared->clean(10000)) shared.reset();
    if (!shared) shared = std::make_unique<testsupport::PrivateDisplay>(true);
    display_ = shared.get();
    ASSERT_TRUE(display_->ok()) << "Xvfb or openbox did not start";
    folders_ = std::make_unique<testsupport::ScopedAppFolders>();
    x11_ = std::make_unique<testsupport::X11Display>();
    ASSERT_TRUE(x11_->ok());
    server_ = std::make_unique<XServer>();
    mapPath_ = media_ / "drawn-text.txt";
}

void ClickThrough::TearDown() {
    stop();
    if (HasFailure()) {
        // The program's own account of the case, for the failure report.
        const std::string text = log();
        const size_t from = text.size() > 6000 ? text.find('\n', text.size() - 6000) : 0;
        std::printf("--- end of the program's log:\n%s\n", text.c_str() + (from == std::string::npos ? 0 : from));
    }
    server_.reset();
    x11_.reset();
    display_ = nullptr;
    if (HasFailure()) SharedDisplay().reset();
    folders_.reset();
}

std::string ClickThrough::tone(const std::string& name, double seconds, int frequency,
                               const std::vector<std::string>& tags) {
    const std::string path = (media_ / name).string();
    std::vector<std::string> args = {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16"};
    for (const std::string& tag : tags) {
        args.push_back("--comment");
        args.push_back(tag);
    }
    for (const std::string& a : {path, std::string("synth"), std::to_string(seconds), std::string("sine"),
                                 std::to_string(frequency), std::string("vol"), std::string("0.3")})
        args.push_back(a);
    const int status = testsupport::RunThroughMediaCache(args, [&args] { return RunProgram(args); });
    EXPECT_EQ(status, 0) << "sox could not make " << path;
    return path;
}

std::string ClickThrough::ffmpeg(const std::string& name, const std::vector<std::string>& arguments) {
    const std::string path = (media_ / name).string();
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.push_back(path);
    EXPECT_EQ(testsupport::RunThroughMediaCache(args, [&args] { return RunProgram(args); }), 0)
        << "ffmpeg could not make " << path;
    return path;
}

std::string ClickThrough::film(const std::string& name, double seconds, const std::string& colour, int width,
                               int height) {
    const std::string length = std::to_string(seconds);
    return ffmpeg(name, {"-nostdin", "-f", "lavfi", "-i",
                         "color=c=" + colour + ":size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":rate=25:duration=" + length,
                         "-f", "lavfi", "-i", "sine=frequency=440:duration=" + length, "-c:v", "libx264", "-preset",
                         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

void ClickThrough::diskSoundCard(const std::vector<std::pair<double, double>>& tones, double seconds) {
    const std::filesystem::path input = media_ / "sound-card-input.raw";
    std::ofstream raw(input, std::ios::binary);
    std::vector<float> frame(tones.size());
    for (long k = 0; k < static_cast<long>(48000 * seconds); ++k) {
        for (size_t c = 0; c < tones.size(); ++c)
            frame[c] = static_cast<float>(tones[c].first * std::sin(2 * M_PI * tones[c].second * k / 48000.0));
        raw.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size() * 4));
    }
    programEnv("SDL_AUDIODRIVER", "disk");
    programEnv("SDL_DISKAUDIOFILEIN", input.string());
    programEnv("SDL_DISKAUDIOFILE", "/dev/null");
}

void ClickThrough::writeState(const std::string& json) {
    std::filesystem::create_directories(folders_->configFolder());
    std::string text = json;
    // A state that names no plug-in folders gets an empty folder of the case's own: with the standard folders the
    // start-up scan would describe every plug-in the system has, each in a process of its own, all through the case.
    const nlohmann::json document = testsupport::ParseJsonOrDiscarded(json);
    if (!standardPluginFolders_ && document.is_object() && !document.contains("vstScanFolders")) {
        const std::filesystem::path none = media_ / "no-plug-ins";
        std::filesystem::create_directories(none);
        const std::string member = "\"vstScanFolders\": [" + nlohmann::json(none.string()).dump() + "]";
        const size_t open = text.find('{');
        text.insert(open + 1, document.empty() ? member : member + ", ");
    }
    testsupport::WriteFile(statePath(), text);
}

void ClickThrough::playlistState(const std::vector<std::pair<std::string, std::vector<std::string>>>& playlists,
                                 const std::string& extraMembers) {
    std::string json = "{\"version\": 1, \"selected\": 0, ";
    if (!extraMembers.empty()) json += extraMembers + ", ";
    json += "\"playlists\": [";
    for (size_t p = 0; p < playlists.size(); ++p) {
        json += (p ? ", " : "") + std::string("{\"name\": ") + JsonString(playlists[p].first) + ", \"tracks\": [";
        for (size_t t = 0; t < playlists[p].second.size(); ++t)
            json += (t ? ", " : "") + std::string("{\"path\": ") + JsonString(playlists[p].second[t]) + "}";
        json += "]}";
    }
    writeState(json + "]}");
}

bool ClickThrough::start(bool editor) {
    std::map<std::string, std::string> env = env_;
    env["ULVO_DRAWN_TEXT"] = mapPath_.string();
    if (!env.count("SDL_AUDIODRIVER")) env["SDL_AUDIODRIVER"] = "dummy";
    // The file dialogs' settings stay in memory (no desktop settings service runs here).
    if (!env.count("GSETTINGS_BACKEND")) env["GSETTINGS_BACKEND"] = "memory";
    // Nor does a session bus run here. Without an address SDL tries to launch one at every start (a fork of the whole
    // program for a launcher that is not there); an address where none listens is what a session without a bus
    // looks like all the same.
    if (!env.count("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (media_ / "no-session-bus").string();
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!env.count(name)) entries.push_back(entry);
    }
    for (const auto& [name, value] : env)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* program = editor ? VELLOQ_BINARY : ULVO_BINARY;
    char* argv[] = {const_cast<char*>(program), nullptr};
    if (posix_spawn(&pid_, program, nullptr, nullptr, argv, envp.data()) != 0) {
        pid_ = -1;
        ADD_FAILURE() << "could not start " << program;
        return false;
    }
    exited_ = false;
    if (pidfd_ >= 0) close(pidfd_); // the program of an earlier start in this case
    pidfd_ = ProcessDescriptor(pid_);
    // A cold start on a busy machine (software GL, fonts, the state) takes a while.
    const std::string mainName = editor ? "okno" : "hlavni";
    const bool shown = Poll(
        [&] {
            const Screen s = screen();
            const Window* w = s.window(mainName);
            if (!w) return false;
            for (const Text& t : s.texts)
                if (t.window == mainName) return true;
            return false;
        },
        40000);
    if (!shown) {
        ADD_FAILURE() << "the main window never showed text; log:\n" << log();
        return false;
    }
    // The start-up picture lies over everything for its few seconds. A user who does not want to wait clicks it away
    // once the main window has come up behind it with the keyboard (which it keeps when the picture goes). A picture
    // that goes by itself as the click comes leaves the click to nobody.
    const Screen s = screen();
    const Window* splash = s.window("splash");
    const Window* main = s.window(mainName);
    if (splash && main && Poll([&] { return activeWindow() == main->xid || !screen().window("splash"); }, 5000)) {
        const int x = splash->x + splash->width / 2, y = splash->y + splash->height / 2;
        pointAt(x, y);
        std::this_thread::sleep_for(30ms);
        if (x11_->pressOn(splash->xid, x, y)) {
            std::this_thread::sleep_for(60ms);
            x11_->setButton(1, false);
        }
    }
    if (!waitWindowGone("splash", 20000)) {
        ADD_FAILURE() << "the start-up picture stayed";
        return false;
    }
    // A user types once a window of the program has the keyboard. A picture that went by itself may leave a moment
    // without it, and a key sent then reaches none of them.
    const bool ours = Poll(
        [&] {
            const unsigned long active = activeWindow();
            for (const Window& w : screen().windows)
                if (active != 0 && w.xid == active) return true;
            return false;
        },
        10000);
    if (!ours) {
        ADD_FAILURE() << "no window of the program got the keyboard after the start-up picture";
        return false;
    }
    return true;
}

bool ClickThrough::running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

int ClickThrough::quit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    if (running()) {
        const Screen s = screen();
        for (const char* name : {"hlavni", "okno"})
            if (const Window* w = s.window(name)) x11_->requestClose(w->xid);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline)
        AwaitEnd(pidfd_, deadline);
    return exited_ ? exitStatus_ : -1;
}

void ClickThrough::stop() {
    if (pid_ <= 0) return;
    if (running()) quit(10s);
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
    }
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    // The watchdog ends by itself once the player is gone; one that does not is not left behind.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (std::vector<pid_t> watchdogs = WatchdogsOf(pid_);
         !watchdogs.empty() && std::chrono::steady_clock::now() < deadline; watchdogs = WatchdogsOf(pid_)) {
        const int descriptor = ProcessDescriptor(watchdogs.front());
        AwaitEnd(descriptor, deadline);
        if (descriptor >= 0) close(descriptor);
    }
    for (pid_t watchdog : WatchdogsOf(pid_))
        kill(watchdog, SIGKILL);
    pid_ = -1;
}

std::optional<Text> ClickThrough::waitText(const std::string& text, const std::string& window, int ms) {
    std::optional<Text> found;
    Poll(
        [&] {
            const auto all = screen().find(text, window);
            if (!all.empty()) found = all.back();
            return found.has_value();
        },
        ms);
    if (!found)
        ADD_FAILURE() << "'" << text << "' never showed" << (window.empty() ? "" : " in " + window) << "; on screen:\n"
                      << screen().describe();
    return found;
}

std::optional<Text> ClickThrough::waitTextStarting(const std::string& prefix, const std::string& window, int ms) {
    std::optional<Text> found;
    Poll(
        [&] {
            for (const Text& t : screen().texts)
                if (t.in(window) && t.text.rfind(prefix, 0) == 0) found = t;
            return found.has_value();
        },
        ms);
    if (!found)
        ADD_FAILURE() << "no text beginning '" << prefix << "' showed" << (window.empty() ? "" : " in " + window)
                      << "; on screen:\n"
                      << screen().describe();
    return found;
}

bool ClickThrough::waitTextCount(const std::string& text, const std::string& window, size_t count, int ms) {
    return Poll([&] { return screen().find(text, window).size() == count; }, ms);
}

bool ClickThrough::waitTextGone(const std::string& text, const std::string& window, int ms) {
    return Poll([&] { return screen().find(text, window).empty(); }, ms);
}

std::optional<Window> ClickThrough::waitWindow(const std::string& name, int ms) {
    std::optional<Window> found;
    Poll(
        [&] {
            const Screen s = screen();
            if (const Window* w = s.window(name)) found = *w;
            return found.has_value();
        },
        ms);
    return found;
}

bool ClickThrough::waitWindowGone(const std::string& name, int ms) {
    return Poll([&] { return screen().window(name) == nullptr; }, ms);
}

bool ClickThrough::viewable(unsigned long xid) {
    return x11_->viewable(xid);
}

bool ClickThrough::staysOpen(const std::string& name, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        const Screen s = screen();
        const Window* w = s.window(name);
        if (!w || !viewable(w->xid)) return false;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return true;
}

bool ClickThrough::dialogStays(const std::string& text, int ms) {
    if (!waitText(text, "popup")) return false;
    if (!staysOpen("popup", ms)) {
        ADD_FAILURE() << "the dialog showing '" << text << "' went within " << ms << " ms; on screen:\n"
                      << screen().describe();
        return false;
    }
    if (screen().find(text, "popup").empty()) {
        ADD_FAILURE() << "the popup window shows something else than '" << text << "':\n" << screen().describe();
        return false;
    }
    return true;
}

bool ClickThrough::textStays(const std::string& text, const std::string& window, int ms) {
    if (!waitText(text, window)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        const Screen s = screen();
        const auto found = s.find(text, window);
        if (found.empty() || !viewable(found.back().xid)) {
            ADD_FAILURE() << "'" << text << "' went from " << window << " within " << ms << " ms; on screen:\n"
                          << s.describe();
            return false;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return true;
}

bool ClickThrough::pointAt(int x, int y) {
    return x11_->movePointer(x, y);
}

bool ClickThrough::bringForward(unsigned long xid) {
    return RunProgram({"timeout", "5", "xdotool", "windowactivate", "--sync", std::to_string(xid)}) == 0;
}

bool ClickThrough::drag(int fromX, int fromY, int toX, int toY, int steps) {
    if (!x11_->movePointer(fromX, fromY)) return false;
    std::this_thread::sleep_for(50ms);
    if (!x11_->setButton(1, true)) return false;
    for (int i = 1; i <= steps; ++i) {
        std::this_thread::sleep_for(25ms);
        x11_->movePointer(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    std::this_thread::sleep_for(150ms);
    return x11_->setButton(1, false);
}

namespace {

std::string ModifierKeysym(const std::string& modifier) {
    return modifier == "ctrl" ? "Control_L" : modifier == "shift" ? "Shift_L" : modifier == "alt" ? "Alt_L" : modifier;
}

} // namespace

bool ClickThrough::clickAt(int x, int y, int button, const std::vector<std::string>& modifiers) {
    if (!x11_->movePointer(x, y)) return false;
    // As a hand does it: the pointer comes to rest, the button goes down and comes up a moment later; a modifier
    // goes down before the button and comes up after it.
    std::this_thread::sleep_for(30ms);
    size_t held = 0;
    bool ok = true;
    for (; held < modifiers.size() && ok; ++held)
        ok = x11_->setKey(ModifierKeysym(modifiers[held]), true);
    if (held) std::this_thread::sleep_for(40ms);
    ok = ok && x11_->setButton(button, true);
    std::this_thread::sleep_for(60ms);
    ok = x11_->setButton(button, false) && ok;
    if (held) std::this_thread::sleep_for(40ms);
    while (held > 0)
        ok = x11_->setKey(ModifierKeysym(modifiers[--held]), false) && ok;
    return ok;
}

bool ClickThrough::drawnWhereItIs(const Screen& s, unsigned long xid) {
    for (const Window& w : s.windows) {
        if (w.xid != xid) continue;
        int x = 0, y = 0, width = 0, height = 0;
        return x11_->geometry(xid, x, y, width, height) && x == w.x && y == w.y && width == w.width &&
               height == w.height;
    }
    return false;
}

std::optional<Text> ClickThrough::steadyText(const std::string& text, const std::string& window) {
    if (!waitText(text, window)) return std::nullopt;
    // An entry may still move (in a menu whose lines below a file's details move up once the details are in, or one
    // above its row that moves up as a submenu or a tooltip makes it grow): as a user's eye does, wait until it has
    // stayed in one place a moment, in a window that is where and as large as it was when it was drawn (the program
    // draws after it moved or resized a window, a moment later). The moment counts from the user's latest input and the
    // latest window shown, hidden, moved or made active as well: what they bring shows a few frames later, in a window
    // that may still look as before. An entry that has stood in its place since before them (a tab, a section of the
    // settings seen all along) is steady then; one just drawn is watched the whole moment. The pointer stays where it
    // is meanwhile, so that what pointing shows (a tooltip that makes the menu grow) does not move it again.
    std::optional<Text> steady;
    // Without the server's word on the latest input, the moment begins now, after what came before.
    auto floor = server_->lastChange() ? std::chrono::system_clock::time_point() : std::chrono::system_clock::now();
    const bool settled = Poll(
        [&] {
            const Screen s = screen();
            const auto all = s.find(text, window);
            const auto now = std::chrono::system_clock::now();
            if (all.empty() || !drawnWhereItIs(s, all.back().xid)) {
                steady.reset();
                floor = now;
                return false;
            }
            steady = all.back();
            auto since = std::max(floor, placedSince(*steady));
            if (const auto change = server_->lastChange()) since = std::max(since, *change);
            return now - since >= 600ms;
        },
        15000);
    if (!settled || !steady) {
        ADD_FAILURE() << "'" << text << "' did not stay in one place; on screen:\n" << screen().describe();
        return std::nullopt;
    }
    return steady;
}

std::optional<Text> ClickThrough::inRow(const std::string& anchor, const std::string& text, const std::string& window) {
    const std::optional<Text> a = steadyText(anchor, window);
    if (!a) return std::nullopt;
    for (const Text& t : screen().texts)
        if (t.text == text && t.xid == a->xid && t.cy() >= a->y0 && t.cy() <= a->y1) return t;
    ADD_FAILURE() << "no '" << text << "' on the line of '" << anchor << "'; on screen:\n" << screen().describe();
    return std::nullopt;
}

bool ClickThrough::clickInRow(const std::string& anchor, const std::string& text, const std::string& window) {
    const std::optional<Text> t = inRow(anchor, text, window);
    return t && uncovered(*t, 5000) && clickAt(t->cx(), t->cy());
}

bool ClickThrough::uncovered(const Text& t, int ms) {
    unsigned long top = 0;
    // A window that is going (a closed one the map no longer lists) may still show a moment.
    if (Poll([&] { return (top = x11_->windowAt(t.cx(), t.cy())) == t.xid; }, ms)) return true;
    ADD_FAILURE() << "'" << t.text << "' of " << t.title << " is under another window (X window " << top
                  << "); the click would go there";
    return false;
}

bool ClickThrough::clickText(const std::string& text, const std::string& window, int button,
                             const std::vector<std::string>& modifiers) {
    const std::optional<Text> t = steadyText(text, window);
    return t && uncovered(*t, 5000) && clickAt(t->cx(), t->cy(), button, modifiers);
}

bool ClickThrough::hoverText(const std::string& text, const std::string& window, const std::string& after) {
    const std::optional<Text> t = steadyText(text, window);
    return t && pointAt(t->cx(), t->cy()) && waitText(after, window).has_value();
}

bool ClickThrough::padLoaded(const std::string& label, int number) {
    // A file decoded whole takes a moment on a busy machine after the pad's name shows.
    const std::optional<Text> t = steadyText(label, "hlavni");
    return t && pointAt(t->cx(), t->cy()) &&
           waitText("Num" + std::to_string(number) + " / klik = spustit", "hlavni", 20000).has_value();
}

bool ClickThrough::key(const std::string& keysym, const std::vector<std::string>& modifiers) {
    std::vector<std::string> keys;
    for (const std::string& m : modifiers)
        keys.push_back(ModifierKeysym(m));
    keys.push_back(keysym);
    return x11_->pressChord(keys);
}

bool ClickThrough::type(const std::string& text) {
    return RunProgram({"xdotool", "type", "--delay", "40", "--", text}) == 0;
}

bool ClickThrough::keyBurst(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"xdotool", "key", "--delay", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    return RunProgram(args) == 0;
}

unsigned long ClickThrough::activeWindow() {
    return x11_->activeWindow();
}

bool ClickThrough::waitInFront(unsigned long xid, int ms) {
    return Poll([&] { return x11_->topWindow() == xid && activeWindow() == xid; }, ms);
}

bool ClickThrough::raiseWindow(const std::string& name) {
    const std::optional<Window> w = waitWindow(name);
    if (!w) {
        ADD_FAILURE() << "no window " << name << " to bring forward; on screen:\n" << screen().describe();
        return false;
    }
    // The map gives the client area; the window manager's title bar lies just above it.
    if (!clickAt(w->x + std::min(w->width / 2, 80), w->y - 8)) return false;
    if (!Poll([&] { return activeWindow() == w->xid; }, 5000)) {
        ADD_FAILURE() << "a click on the title bar of " << name << " did not bring it forward";
        return false;
    }
    return true;
}

unsigned long ClickThrough::waitForFileDialog(int ms) {
    // The chooser carries the desktop's own title for opening or saving, whichever the program asked for.
    const std::string titles[] = {platform::FileDialogTitle(platform::FileDialogKind::OpenFile),
                                  platform::FileDialogTitle(platform::FileDialogKind::SaveFile)};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        for (const std::string& title : titles)
            if (const unsigned long chooser = x11_->waitForWindow(title, 100)) return chooser;
    } while (std::chrono::steady_clock::now() < until);
    return 0;
}

bool ClickThrough::answerFileDialog(const std::string& path) {
    const unsigned long chooser = waitForFileDialog(15000);
    if (chooser == 0) {
        ADD_FAILURE() << "no file chooser came; on screen:\n" << screen().describe();
        return false;
    }
    if (!Poll([&] { return activeWindow() == chooser; }, 10000)) {
        ADD_FAILURE() << "the file chooser never got the keyboard";
        return false;
    }
    // A chooser that has the keyboard may still be building its views (on a busy machine for seconds): keys typed
    // then are dropped or land in a part not yet shown. A hand waits until the chooser stands drawn, the same picture
    // twice a moment apart.
    std::vector<uint8_t> last;
    Poll(
        [&] {
            int w = 0, h = 0;
            std::vector<uint8_t> now = x11_->grab(chooser, w, h);
            const bool steady = !now.empty() && now == last && testsupport::CountColours(now, 8) > 2;
            last = std::move(now);
            if (!steady) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return steady;
        },
        20000);
    // Ctrl+L opens the location field; what is typed before the field has the keyboard goes elsewhere, so a hand
    // looks and types the path again over what the field shows. Return takes the path, or first only closes the
    // completion the field offers, and is pressed again while the chooser is still there. A busy machine answers
    // late: each look waits longer than the last, within one limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int wait = 2000; std::chrono::steady_clock::now() < until; wait = std::min(wait * 2, 10000)) {
        if (activeWindow() == chooser && !(key("l", {"ctrl"}) && key("a", {"ctrl"}) && type(path) && key("Return")))
            return false;
        if (Poll([&] { return !viewable(chooser); }, wait)) return true;
        // The second Return goes to the chooser alone: on a busy machine the chooser may take the first one and close
        // between the look and the press, and a Return pressed then would reach the window that asked for it (where
        // it presses the focused button, which opens another chooser).
        if (activeWindow() == chooser &&
            RunProgram({"xdotool", "key", "--window", std::to_string(chooser), "Return"}) != 0 && viewable(chooser))
            return false;
        if (Poll([&] { return !viewable(chooser); }, wait)) return true;
    }
    if (!viewable(chooser)) return true;
    ADD_FAILURE() << "the file chooser did not take " << path << " (chooser " << chooser << " viewable, active window "
                  << activeWindow() << ", top window " << x11_->topWindow() << ")";
    key("Escape");
    return false;
}

bool ClickThrough::answerMessageBox(const std::string& title) {
    const unsigned long box = x11_->waitForWindow(title, 15000);
    if (box == 0) {
        ADD_FAILURE() << "no message box '" << title << "' came";
        return false;
    }
    if (!Poll([&] { return activeWindow() == box; }, 10000)) {
        ADD_FAILURE() << "the message box '" << title << "' never got the keyboard";
        return false;
    }
    if (!key("Return") || !Poll([&] { return !viewable(box); }, 10000)) {
        ADD_FAILURE() << "the message box '" << title << "' stayed after Return";
        return false;
    }
    return true;
}

bool ClickThrough::openSettings() {
    return clickText("##settings_gear", "hlavni") && waitWindow("nastaveni").has_value();
}

bool ClickThrough::chooseSection(const std::string& label, const std::string& content) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!clickText(label, "nastaveni")) return false;
        if (Poll([&] { return !screen().find(content, "nastaveni").empty(); }, 3000)) return true;
    }
    return waitText(content, "nastaveni", 1000).has_value();
}

bool ClickThrough::scrollTo(const std::string& text, const std::string& window, bool up) {
    const std::optional<Window> w = waitWindow(window);
    if (!w) return false;
    pointAt(w->x + w->width * 2 / 3, w->y + w->height / 2);
    for (int turn = 0; turn < 60; ++turn) {
        if (Poll([&] { return !screen().find(text, window).empty(); }, 150)) return true;
        x11_->setButton(up ? 4 : 5, true);
        x11_->setButton(up ? 4 : 5, false);
    }
    return waitText(text, window, 1000).has_value();
}

std::string ClickThrough::log() const {
    return folders_ ? testsupport::ReadFile(folders_->dataFolder() / "ulvo.log") : std::string();
}

nlohmann::json ClickThrough::state() const {
    return testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(statePath()));
}

bool ClickThrough::waitState(const std::function<bool(const nlohmann::json&)>& check, int ms) {
    return Poll(
        [&] {
            const nlohmann::json s = state();
            return !s.is_discarded() && check(s);
        },
        ms);
}

bool ClickThrough::openMenu(const std::string& text, const std::string& entry) {
    if (!clickText(text, "hlavni", 3)) return false;
    return waitText(entry, "popup").has_value();
}

bool ClickThrough::walkMenuTo(const std::string& entry, const std::string& choose,
                              const std::vector<std::string>& passedOver) {
    const std::optional<Text> target = steadyText(entry, "popup");
    const std::optional<Window> menu = waitWindow("popup");
    if (!target || !menu) return false;
    if (!waitInFront(menu->xid)) {
        ADD_FAILURE() << "the menu did not get the keyboard; the active window is " << activeWindow();
        return false;
    }
    // One line per entry: a shortcut or a submenu's arrow drawn beside an entry starts elsewhere, and so does a
    // tooltip the pointer left over the menu.
    std::vector<int> lines;
    for (const Text& t : screen().texts)
        if (t.in("popup") && std::abs(t.x0 - target->x0) <= 2 && t.y1 <= target->y0 + 1 &&
            std::find(passedOver.begin(), passedOver.end(), t.text) == passedOver.end() &&
            std::none_of(lines.begin(), lines.end(), [&](int y) { return std::abs(y - t.y0) <= 2; }))
            lines.push_back(t.y0);
    // A quick hand's taps, 10 ms apart: a key pressed again within 2 ms of its release reads as the key held down
    // (the X client library takes such a pair for the keyboard's own repeat), which no hand can do.
    std::vector<std::string> args = {"xdotool", "key", "--delay", "10"};
    args.insert(args.end(), lines.size() + 1, "Down");
    args.push_back(choose);
    return RunProgram(args) == 0;
}

std::optional<Box> ClickThrough::colourBox(unsigned long xid, int r, int g, int b, int tolerance) {
    const std::optional<std::array<int, 4>> box = server_->colourBox(xid, r, g, b, tolerance);
    if (!box) return std::nullopt;
    return Box{(*box)[0], (*box)[1], (*box)[2], (*box)[3]};
}

bool ClickThrough::waitGeometry(unsigned long xid, int x, int y, int width, int height, int ms, int holdMs) {
    auto since = std::chrono::steady_clock::time_point::max();
    return Poll(
        [&] {
            int gx = 0, gy = 0, gw = 0, gh = 0;
            const bool there = x11_->geometry(xid, gx, gy, gw, gh) && gx == x && gy == y && gw == width &&
                               gh <= height && gh >= height - 1;
            const auto now = std::chrono::steady_clock::now();
            if (!there)
                since = std::chrono::steady_clock::time_point::max();
            else if (since == std::chrono::steady_clock::time_point::max())
                since = now;
            return there && now - since >= std::chrono::milliseconds(holdMs);
        },
        ms + holdMs);
}

std::string ClickThrough::geometryText(unsigned long xid) {
    int x = 0, y = 0, w = 0, h = 0;
    if (!x11_->geometry(xid, x, y, w, h)) return "gone";
    return std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," + std::to_string(y);
}

std::string ClickThrough::wmState(unsigned long xid) {
    std::string out;
    const std::string command = "xprop -id " + std::to_string(xid) + " _NET_WM_STATE";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, pipe))
            out += line;
        pclose(pipe);
    }
    return out;
}

bool ClickThrough::windowMenu(const std::string& window, const std::string& entry) {
    // A click that comes while the window is still being mapped or raised is lost; a user clicks again, but only
    // once the menu had time to show: a busy machine draws a frame in up to half a second and a menu takes a few
    // frames, and a second click on a menu that is opening closes it again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<Window> w = waitWindow(window);
        if (!w) {
            ADD_FAILURE() << "no window '" << window << "'; on screen:\n" << screen().describe();
            return false;
        }
        if (!bringForward(w->xid) || !clickAt(w->x + w->width / 2, w->y + w->height / 2, 3)) return false;
        if (Poll([&] { return !screen().find(entry, window).empty(); }, 6000)) return true;
    }
    return waitText(entry, window).has_value();
}

bool ClickThrough::chooseInMenu(const std::string& window, const std::string& entry, const std::string& submenu) {
    if (submenu.empty()) return windowMenu(window, entry) && clickText(entry, window);
    return windowMenu(window, submenu) && hoverText(submenu, window, entry) && clickText(entry, window);
}

} // namespace clickthrough
