#include "ui/style/fonts.h"

#include "platform/fonts.h"
#include "platform/system_info.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace ui {

namespace {

FontLogCallback g_log = nullptr;

void Report(const char* text) {
    if (g_log) g_log(text);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ImGui asserts on a missing file, so every path is checked first.
ImFont* AddFont(ImFontAtlas& atlas, const std::string& path, float size, const ImWchar* ranges) {
    if (!IsRegularFile(path)) return nullptr;
    return atlas.AddFontFromFileTTF(path.c_str(), size, nullptr, ranges);
}

// "Segoe UI" is the interface face where it is installed; Roboto and DejaVu
// Sans stand in for it and both carry every Czech letter.
const std::vector<std::string>& InterfaceFamilies() {
    static const std::vector<std::string> families = {"Segoe UI", "Roboto", "DejaVu Sans"};
    return families;
}

} // namespace

ImFont* AddFontWithFallback(ImFontAtlas& atlas, const std::string& path, float size, bool bold) {
    ImFont* font = AddFont(atlas, path, size, InterfaceGlyphRanges());
    if (!font) return nullptr;
    static const std::string regularFallback = platform::FindFontFile({"DejaVu Sans"}, false);
    static const std::string boldFallback = platform::FindFontFile({"DejaVu Sans"}, true);
    const std::string& fallback = bold ? boldFallback : regularFallback;
    if (fallback.empty() || fallback == path || !IsRegularFile(fallback)) return font;
    ImFontConfig config;
    config.MergeMode = true;
    atlas.AddFontFromFileTTF(fallback.c_str(), size, &config, InterfaceGlyphRanges());
    return font;
}

namespace {

// The interface faces into atlas; the bold 26 px font.
ImFont* AddInterfaceFonts(ImFontAtlas& atlas) {
    const std::string regular = platform::FindFontFile(InterfaceFamilies(), false);
    const std::string bold = platform::FindFontFile(InterfaceFamilies(), true);
    if (!AddFontWithFallback(atlas, regular, kInterfaceFontSize, false)) atlas.AddFontDefault();
    ImFont* large = AddFontWithFallback(atlas, bold, kLargeBoldFontSize, true);
    AddFontWithFallback(atlas, bold, kInterfaceFontSize, true);
    return large;
}

// Atlases of the interface faces made on a thread of their own, built and turned into the pixels a window uploads,
// waiting for the windows that take them.
struct Prepared {
    ImFontAtlas* atlas = nullptr;
    ImFont* large = nullptr;
};

struct Preparation {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Prepared> ready;
    int pending = 0; // atlases still being made
};

Preparation& Prepare() {
    static Preparation* preparation = new Preparation; // never destroyed: its thread may outlive the program's end
    return *preparation;
}

} // namespace

const ImWchar* InterfaceGlyphRanges() {
    // What the program's texts and the names of files, tracks, playlists and devices are written with: the Latin
    // letters (all Czech ones), typographic punctuation, currency signs and a few other signs names carry, and the
    // arrows and shapes the interface draws as marks. The replacement character is what ImGui draws for a character
    // none of the faces has, instead of a question mark that reads as part of the text. Every range costs time and
    // atlas room in each window, so the rarely needed blocks are left out.
    static const ImWchar ranges[] = {
        0x0020, 0x017F, // Basic Latin, Latin-1, Latin Extended-A
        0x0218, 0x021B, // Romanian S and T with comma
        0x2000, 0x206F, // general punctuation: dashes, quotation marks, ellipsis, bullet
        0x20A0, 0x20CF, // currency signs
        0x2116, 0x2122, // numero, sound recording copyright, trade mark
        0x2190, 0x21FF, // arrows
        0x2212, 0x2212, // minus sign
        0x2264, 0x2265, // less-than or equal, greater-than or equal
        0x25A0, 0x25FF, // geometric shapes
        0x2605, 0x2606, // stars
        0x266A, 0x266B, // notes
        0xFFFD, 0xFFFD, // the replacement character
        0,
    };
    return ranges;
}

void SetFontLogCallback(FontLogCallback callback) {
    g_log = callback;
}

void PrepareInterfaceFonts(int count) {
    if (count <= 0) return;
    Preparation& p = Prepare();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.pending += count;
    }
    auto make = [count, &p] {
        for (int i = 0; i < count; ++i) {
            Prepared made;
            made.atlas = IM_NEW(ImFontAtlas)();
            made.large = AddInterfaceFonts(*made.atlas);
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            made.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
            std::lock_guard<std::mutex> lock(p.mutex);
            p.ready.push_back(made);
            --p.pending;
            p.changed.notify_all();
        }
    };
    try {
        std::thread(make).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the windows load their fonts themselves.
        std::lock_guard<std::mutex> lock(p.mutex);
        p.pending -= count;
    }
}

ImFont* UseInterfaceFonts(bool waitForPrepared) {
    ImGuiIO& io = ImGui::GetIO();
    std::optional<Prepared> taken;
    if (io.Fonts->Fonts.empty() && !io.Fonts->IsBuilt()) {
        Preparation& p = Prepare();
        std::unique_lock<std::mutex> lock(p.mutex);
        // A thread that could not read the font files in that time is not waited for further: the fonts are then
        // loaded here, as without one.
        if (waitForPrepared)
            p.changed.wait_for(lock, std::chrono::seconds(10), [&p] { return !p.ready.empty() || p.pending == 0; });
        if (!p.ready.empty()) {
            taken = p.ready.front();
            p.ready.pop_front();
        }
    }
    if (!taken) return LoadFonts(false);
    // The context owns its atlas (it frees it with itself): the empty one it was made with gives way.
    IM_DELETE(io.Fonts);
    io.Fonts = taken->atlas;
    return taken->large;
}

ImFont* LoadFonts(bool withBrandFonts) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ImFont* large = AddInterfaceFonts(atlas);
    if (!withBrandFonts) return large;

    const std::string folder = FindFontsFolder();
    if (folder.empty()) {
        Report("fonty Vyx: assets\\fonts nenalezeno - editor pouzije vychozi font");
        return large;
    }
    static const float baseSizes[10] = {7.0f, 7.5f, 8.0f, 8.5f, 9.0f, 9.5f, 10.0f, 10.5f, 14.0f, 20.0f};
    auto start = std::chrono::steady_clock::now();
    const std::string regularPath = folder + "/Roboto-Regular.ttf";
    char line[1024];
    if (!AddFontWithFallback(atlas, regularPath, baseSizes[0] * 1.2f, false)) {
        std::snprintf(line, sizeof line, "fonty Vyx se nenacetly (%s) - editor pouzije vychozi font",
                      regularPath.c_str());
        Report(line);
        return large;
    }
    for (int i = 1; i < 10; ++i)
        AddFontWithFallback(atlas, regularPath, baseSizes[i] * 1.2f, false);
    const std::string boldPath = folder + "/Roboto-Bold.ttf";
    for (float size : baseSizes)
        AddFontWithFallback(atlas, boldPath, size * 1.2f, true);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::snprintf(line, sizeof line, "fonty Vyx: %d velikosti za %.0f ms (%s)", 20, ms, folder.c_str());
    Report(line);
    return large;
}

std::string FindFontsFolder() {
    std::vector<std::string> candidates;
    const std::string program = platform::ExecutableFolder();
    if (!program.empty()) {
        candidates.push_back(program + "/assets/fonts");
        candidates.push_back(program + "/../../assets/fonts");
    }
    const std::string installed = platform::FindFontFile({"Roboto"}, false);
    if (size_t slash = installed.find_last_of('/'); slash != std::string::npos)
        candidates.push_back(installed.substr(0, slash));
    for (const std::string& folder : candidates)
        if (IsRegularFile(folder + "/Roboto-Regular.ttf")) return folder;
    return {};
}

} // namespace ui
