// The frame diff's own work on a player's scene while its playlist scrolls, side by side in one run:
//   A  runs of each draw list drawn as in the frame before are taken over from it (as the window does)
//   B  every triangle of every frame is looked at again
// The scene is the window while a 10,000-row playlist scrolls by the wheel (three rows a frame, back and forth):
// a panel of 3,000 fills standing for the waveform, buttons and times, a tab bar, and the list in a table. Every
// frame is built once and handed to both diffs, in alternating order; only their update() is timed. Both must
// find the same parts (checked every frame). Prints the median and spread of the time per frame of each side over
// the runs, and the ratio A/B.
//
//   bench-frame-diff [runs=7] [frames=600]

#include "bench_support.h"
#include "platform/frame_diff.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <imgui.h>
#include <vector>

namespace {

using platform::FrameDiff;
using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1400, kHeight = 900;

void BuildFrame(int frame) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, 300));
    ImGui::Begin("player", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("0:00.00 / -3:45   t1.mp3");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 at(16, 60);
    for (int i = 0; i < 1500; ++i) { // a waveform: two fills a column
        const float x = at.x + 0.9f * static_cast<float>(i), h = static_cast<float>((i * 37) % 50);
        dl->AddRectFilled(ImVec2(x, at.y + 60 - h), ImVec2(x + 1, at.y + 60), IM_COL32(40, 160, 220, 255));
        dl->AddRectFilled(ImVec2(x, at.y + 61), ImVec2(x + 1, at.y + 61 + h * 0.5f), IM_COL32(220, 160, 40, 255));
    }
    ImGui::SetCursorPos(ImVec2(16, 200));
    for (const char* label : {"|<", ">", "[]", ">|", "<<", ">>", "R", "X"}) {
        ImGui::Button(label);
        ImGui::SameLine();
    }
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(0, 300));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight - 300));
    ImGui::Begin("bottom", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Show   (10000 skladeb)   Celkem 200:00");
    // Three rows a frame, down for 100 frames, then back up.
    const int step = frame % 200 < 100 ? frame % 200 : 200 - frame % 200;
    if (ImGui::BeginTable("tracks", 5,
                          ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                              ImGuiTableFlags_BordersOuter)) {
        ImGui::SetScrollY(static_cast<float>(step * 3) * ImGui::GetTextLineHeightWithSpacing());
        ImGuiListClipper clipper;
        clipper.Begin(10000);
        while (clipper.Step())
            for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::Text("%d", r + 1);
                ImGui::TableSetColumnIndex(1);
                ImGui::Text("Skladba %d.mp3", r);
                ImGui::TableSetColumnIndex(2);
                ImGui::TextUnformatted("MP3");
                ImGui::TableSetColumnIndex(3);
                ImGui::TextUnformatted("128");
                ImGui::TableSetColumnIndex(4);
                ImGui::Text("%d:%02d", r / 60, r % 60);
            }
        ImGui::EndTable();
    }
    ImGui::End();
    ImGui::Render();
}

bool SameParts(const std::vector<platform::PixelRect>& a, const std::vector<platform::PixelRect>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x0 != b[i].x0 || a[i].y0 != b[i].y0 || a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1) return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 600;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(7)));
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(0.06f, 0.06f, 0.08f, 1);

    std::vector<double> perFrameA, perFrameB, ratio;
    long moved = 0;
    for (int run = -1; run < runs; ++run) { // run -1 warms up
        FrameDiff a, b;
        b.reuseRuns(false);
        platform::ScrollWatch scrolls;
        for (FrameDiff* d : {&a, &b})
            d->opaqueTexel(io.Fonts->TexID, io.Fonts->TexUvWhitePixel);
        double secondsA = 0, secondsB = 0;
        std::vector<platform::PixelRect> rectsA, rectsB;
        for (int frame = 0; frame < frames; ++frame) {
            BuildFrame(frame);
            const ImDrawData& data = *ImGui::GetDrawData();
            FrameDiff::Move move;
            const bool found = scrolls.find(*ImGui::GetCurrentContext(), move);
            bool movedA = false, movedB = false;
            auto timed = [&](FrameDiff& d, std::vector<platform::PixelRect>& rects, bool& m) {
                d.watchMoves(scrolls.any());
                const auto t0 = Clock::now();
                d.update(data, kWidth, kHeight, rects, found ? &move : nullptr, &m);
                return std::chrono::duration<double>(Clock::now() - t0).count();
            };
            if (frame % 2 == 0) {
                secondsA += timed(a, rectsA, movedA);
                secondsB += timed(b, rectsB, movedB);
            } else {
                secondsB += timed(b, rectsB, movedB);
                secondsA += timed(a, rectsA, movedA);
            }
            if (!SameParts(rectsA, rectsB) || movedA != movedB) {
                std::fprintf(stderr, "frame %d: the two diffs found different parts\n", frame);
                return 1;
            }
            moved += run >= 0 && movedA ? 1 : 0;
        }
        if (run < 0) continue;
        perFrameA.push_back(secondsA / frames * 1e6);
        perFrameB.push_back(secondsB / frames * 1e6);
        ratio.push_back(secondsA / secondsB);
    }
    ImGui::DestroyContext();
    std::printf("%d runs of %d frames after one warm-up; frames with a move: %.0f%%\n", runs, frames,
                100.0 * static_cast<double>(moved) / (static_cast<double>(runs) * frames));
    std::printf("  A runs taken over     %s us a frame\n",
                bench::FormatSummary(bench::Summarise(perFrameA), "%.1f").c_str());
    std::printf("  B all looked at again %s us a frame\n",
                bench::FormatSummary(bench::Summarise(perFrameB), "%.1f").c_str());
    std::printf("  ratio A/B             %s\n", bench::FormatSummary(bench::Summarise(ratio), "%.2f").c_str());
    return 0;
}
