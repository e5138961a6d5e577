#include "platform/drawn_text.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <imgui_internal.h>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// What a line needs of a glyph (copied: the atlas may go while the map is kept).
struct GlyphInfo {
    int font = 0; // which of the atlas's fonts
    unsigned int codepoint = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, u1 = 0, v1 = 0;
    float fontSize = 0, spaceAdvance = 0;
};

uint64_t UvKey(float u, float v) {
    uint32_t a = 0, b = 0;
    std::memcpy(&a, &u, sizeof a);
    std::memcpy(&b, &v, sizeof b);
    return (uint64_t{a} << 32) | b;
}

// Tells one atlas's glyphs from another's without going over all of them.
uint64_t Fingerprint(const ImFontAtlas& atlas) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(reinterpret_cast<uintptr_t>(&atlas));
    mix(reinterpret_cast<uintptr_t>(atlas.TexID));
    mix(static_cast<uint64_t>(atlas.TexWidth) << 32 | static_cast<uint32_t>(atlas.TexHeight));
    for (const ImFont* font : atlas.Fonts) {
        mix(reinterpret_cast<uintptr_t>(font));
        mix(static_cast<uint64_t>(font->Glyphs.Size));
        for (const ImFontGlyph* g : {font->Glyphs.begin(), font->Glyphs.end() - 1})
            if (font->Glyphs.Size > 0) mix(UvKey(g->U0, g->V0) ^ g->Codepoint);
    }
    return h;
}

// The atlas's visible glyphs by the texture coordinates of their top left corner. Kept for the last few atlases asked
// about: a program's windows each have one, and their frames come in turn, so a single kept map would be built again
// for nearly every frame.
const std::unordered_map<uint64_t, GlyphInfo>& GlyphsOf(const ImFontAtlas& atlas) {
    struct Kept {
        uint64_t fingerprint = 0;
        uint64_t usedAt = 0;
        std::unordered_map<uint64_t, GlyphInfo> glyphs;
    };
    static constexpr size_t kAtlasesKept = 8;
    static std::vector<Kept> kept;
    static uint64_t uses = 0;
    const uint64_t fingerprint = Fingerprint(atlas);
    ++uses;
    Kept* slot = nullptr;
    for (Kept& k : kept)
        if (k.fingerprint == fingerprint) {
            k.usedAt = uses;
            // An atlas not built yet has no glyphs: it is looked at again.
            if (!k.glyphs.empty()) return k.glyphs;
            slot = &k;
        }
    if (slot == nullptr && kept.size() < kAtlasesKept) {
        kept.reserve(kAtlasesKept); // the maps handed out stay where they are
        slot = &kept.emplace_back();
    } else if (slot == nullptr) {
        slot = &*std::min_element(kept.begin(), kept.end(),
                                  [](const Kept& a, const Kept& b) { return a.usedAt < b.usedAt; });
        slot->glyphs.clear();
    }
    slot->fingerprint = fingerprint;
    slot->usedAt = uses;
    for (int f = 0; f < atlas.Fonts.Size; ++f) {
        const ImFont* font = atlas.Fonts[f];
        const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible)
                slot->glyphs.emplace(UvKey(g.U0, g.V0),
                                     GlyphInfo{f, g.Codepoint, g.X0, g.Y0, g.X1, g.Y1, g.AdvanceX, g.U1, g.V1,
                                               font->FontSize, space ? space->AdvanceX : 0.0f});
    }
    return slot->glyphs;
}

// A line of text being put together from its glyphs.
class TextRun {
public:
    explicit TextRun(std::vector<DrawnText>& out) : out_(out) {}
    ~TextRun() { finish(); }
    TextRun(const TextRun&) = delete;
    TextRun& operator=(const TextRun&) = delete;

    // A glyph drawn at qx0, qy0 at the scale (drawn size / the atlas's size).
    void add(const GlyphInfo& g, float qx0, float qy0, float scale) {
        const float pen = qx0 - g.x0 * scale, top = qy0 - g.y0 * scale;
        if (open_ &&
            !(g.font == font_ && std::fabs(scale - scale_) < 0.01f && std::fabs(top - top_) < 0.5f && appendAt(pen)))
            finish();
        if (!open_) {
            open_ = true;
            font_ = g.font;
            spaceAdvance_ = g.spaceAdvance;
            scale_ = scale;
            top_ = top;
            text_ = DrawnText{};
            text_.x0 = pen;
            text_.y0 = top;
            text_.y1 = top + g.fontSize * scale;
        }
        char utf8[5];
        text_.text += ImTextCharToUtf8(utf8, g.codepoint);
        penEnd_ = pen + g.advance * scale;
        text_.x1 = penEnd_;
    }
    void finish() {
        if (open_ && !text_.text.empty()) out_.push_back(std::move(text_));
        open_ = false;
    }

private:
    // The glyph at pen continues the line: right after the last one, or after up to three spaces.
    bool appendAt(float pen) {
        const float gap = pen - penEnd_;
        if (std::fabs(gap) < 0.5f) return true;
        const float width = spaceAdvance_ * scale_;
        if (width <= 0.0f || gap < 0.0f) return false;
        const int spaces = static_cast<int>(std::lround(gap / width));
        if (spaces < 1 || spaces > 3 || std::fabs(gap - spaces * width) > 0.5f) return false;
        text_.text.append(static_cast<size_t>(spaces), ' ');
        return true;
    }

    std::vector<DrawnText>& out_;
    bool open_ = false;
    int font_ = 0;
    float spaceAdvance_ = 0.0f, scale_ = 1.0f, top_ = 0.0f, penEnd_ = 0.0f;
    DrawnText text_;
};

// The map file's writer: takes the newest content and writes it on its own thread.
struct MapWriter {
    std::mutex mutex;
    std::condition_variable wake;
    std::string pending;
    bool hasPending = false;
    std::string path;

    void post(std::string content) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending = std::move(content);
            hasPending = true;
        }
        wake.notify_one();
    }
    void run() {
        for (;;) {
            std::string content;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return hasPending; });
                content = std::move(pending);
                hasPending = false;
            }
            const std::string temporary = path + ".tmp";
            if (FILE* f = std::fopen(temporary.c_str(), "wb")) {
                const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
                if (std::fclose(f) == 0 && written) std::rename(temporary.c_str(), path.c_str());
            }
        }
    }
};

const char* MapPath() {
    static const char* path = [] {
        const char* value = std::getenv("ULVO_DRAWN_TEXT");
        return value && *value ? value : nullptr;
    }();
    return path;
}

MapWriter& MapFileWriter() {
    // Never destroyed: the thread may still wait on it while the process ends.
    static MapWriter* writer = [] {
        auto* w = new MapWriter;
        w->path = MapPath();
        std::thread([w] { w->run(); }).detach();
        return w;
    }();
    return *writer;
}

struct WindowTexts {
    std::string header;
    std::vector<DrawnText> texts, items;
    int x = 0, y = 0;
};

std::map<const ImGuiContext*, std::vector<DrawnText>>& NotedItems() {
    static std::map<const ImGuiContext*, std::vector<DrawnText>> items;
    return items;
}

std::map<const void*, WindowTexts>& PublishedWindows() {
    static std::map<const void*, WindowTexts> windows;
    return windows;
}

void PostMap() {
    static std::string last;
    std::string content;
    char line[128];
    for (const auto& [key, w] : PublishedWindows()) {
        content += w.header;
        for (const auto* list : {&w.texts, &w.items})
            for (const DrawnText& t : *list) {
                std::snprintf(line, sizeof line, "%s\t%d\t%d\t%d\t%d\t", list == &w.texts ? "text" : "item",
                              static_cast<int>(std::floor(t.x0)) + w.x, static_cast<int>(std::floor(t.y0)) + w.y,
                              static_cast<int>(std::ceil(t.x1)) + w.x, static_cast<int>(std::ceil(t.y1)) + w.y);
                content += line;
                content += t.text;
                content += '\n';
            }
    }
    if (content == last) return;
    last = content;
    MapFileWriter().post(std::move(content));
}

} // namespace

std::vector<DrawnText> ReadDrawnText(const ImDrawData& data, const ImFontAtlas& atlas) {
    std::vector<DrawnText> out;
    const auto& glyphs = GlyphsOf(atlas);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        TextRun run(out);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback || cmd.TextureId != atlas.TexID) {
                run.finish();
                continue;
            }
            const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
            const unsigned int count = cmd.ElemCount;
            // Every shape is made of whole triangles; a glyph is a quad of two, (a, a+1, a+2) and (a, a+2, a+3).
            for (unsigned int i = 0; i + 3 <= count;) {
                const bool quad = i + 6 <= count && idx[i + 1] == idx[i] + 1 && idx[i + 2] == idx[i] + 2 &&
                                  idx[i + 3] == idx[i] && idx[i + 4] == idx[i] + 2 && idx[i + 5] == idx[i] + 3;
                if (!quad) {
                    i += 3;
                    continue;
                }
                const ImDrawVert& a = vtx[idx[i]];
                const ImDrawVert& c = vtx[idx[i] + 2];
                i += 6;
                const auto found = glyphs.find(UvKey(a.uv.x, a.uv.y));
                if (found == glyphs.end()) {
                    if (a.uv.x != c.uv.x) run.finish(); // a glyph the clip rectangle cut, or not a glyph at all
                    continue;                           // a plain fill (one texel) leaves the line alone
                }
                const GlyphInfo& g = found->second;
                // A glyph cut at its right or bottom edge (a descender below a button's frame) keeps its top left
                // corner and, in the other direction, its size; one cut in both or lying outside its clip
                // rectangle ends the line.
                const bool wholeX = c.uv.x == g.u1 && g.x1 > g.x0, wholeY = c.uv.y == g.v1 && g.y1 > g.y0;
                const float cx = (a.pos.x + c.pos.x) * 0.5f, cy = (a.pos.y + c.pos.y) * 0.5f;
                if ((!wholeX && !wholeY) || cx < cmd.ClipRect.x || cx > cmd.ClipRect.z || cy < cmd.ClipRect.y ||
                    cy > cmd.ClipRect.w) {
                    run.finish();
                    continue;
                }
                const float scale = wholeX ? (c.pos.x - a.pos.x) / (g.x1 - g.x0) : (c.pos.y - a.pos.y) / (g.y1 - g.y0);
                run.add(g, a.pos.x, a.pos.y, scale);
            }
        }
    }
    return out;
}

void NoteDrawnItem(const char* name) {
    if (!DrawnTextMapEnabled() || !ImGui::GetCurrentContext()) return;
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    NotedItems()[ImGui::GetCurrentContext()].push_back(DrawnText{name, min.x, min.y, max.x, max.y});
}

std::vector<DrawnText> TakeDrawnItems(const ImGuiContext* context) {
    std::vector<DrawnText> items;
    const auto it = NotedItems().find(context);
    if (it == NotedItems().end()) return items;
    items.swap(it->second);
    NotedItems().erase(it);
    return items;
}

bool DrawnTextMapEnabled() {
    return MapPath() != nullptr;
}

void PublishDrawnText(const void* key, const std::string& name, unsigned long xid, int x, int y, int width, int height,
                      const std::string& title, const std::vector<DrawnText>& texts) {
    if (!DrawnTextMapEnabled()) return;
    WindowTexts& w = PublishedWindows()[key];
    w.items = TakeDrawnItems(ImGui::GetCurrentContext());
    char line[160];
    std::snprintf(line, sizeof line, "window\t%s\t%lu\t%d\t%d\t%d\t%d\t", name.c_str(), xid, x, y, width, height);
    w.header = line;
    w.header += title;
    w.header += '\n';
    w.texts = texts;
    w.x = x;
    w.y = y;
    PostMap();
}

void ForgetDrawnText(const void* key) {
    if (!DrawnTextMapEnabled() || PublishedWindows().erase(key) == 0) return;
    PostMap();
}

} // namespace platform
