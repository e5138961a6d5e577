/*
 * Draws translated ImGui widgets and works out, from measured pixel widths, whether an item stays
 * on the current line and how wide its frame may be. The button helpers measure their label for
 * SameLineIfFits. The slider, packed colour and text field call FitNextItemToLabel just before
 * their control, since the width it sets holds for one item only. Values stay with the caller; the
 * one state kept between frames here is the slider's latch.
 */
#include "ui/tools/settings_widgets.h"

#include "platform/text_convert.h"
#include "ui/lang/translate.h"
#include "ui/main/widgets.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ui::settings {

namespace {

constexpr ImGuiColorEditFlags kColorFlags = ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_PickerHueBar;

} // namespace

void Heading(const char* czech) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(Translate(czech));
    ImGui::PopTextWrapPos();
}

void Dimmed(const char* czech) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(Translate(czech));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void Tip(const char* czech) {
    // The "%s" keeps a percent sign in the translated text from being read as a format.
    if (ImGui::IsItemHovered()) Tooltip("%s", Translate(czech));
}

void GroupGap() {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

void SameLineIfFits(float width) {
    // Screen coordinates: a last item ending at 500 with spacing 8 and width 100 needs 608, so
    // with a content edge at 600 the next item starts a new line.
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
    if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

bool SmallButtonBeside(const char* label) {
    SameLineIfFits(ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x);
    return ImGui::SmallButton(label);
}

bool ButtonBeside(const char* label) {
    SameLineIfFits(ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x);
    return ImGui::Button(label);
}

void FitNextItemToLabel(const char* label) {
    const float labelWidth = ImGui::CalcTextSize(label, nullptr, true).x;
    const float room = ImGui::GetContentRegionAvail().x -
                       (labelWidth > 0.0f ? ImGui::GetStyle().ItemInnerSpacing.x + labelWidth : 0.0f);
    const float wanted = ImGui::CalcItemWidth();
    const float least = std::min(wanted, 6.0f * ImGui::GetFontSize());
    // With wanted 260, room 80 and a font size of 17, least is 102 and the item gets 102. A wanted
    // width of 60 makes least 60, so a narrow item is not widened.
    ImGui::SetNextItemWidth(std::max(std::min(wanted, room), least));
}

bool SliderWithReset(const char* czechLabel, float* value, float lo, float hi, const char* format, float defaultValue,
                     const char* skipId) {
    const char* label = Translate(czechLabel);
    FitNextItemToLabel(label);
    bool changed = ImGui::SliderFloat(label, value, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID latch = ImGui::GetID(skipId);
    bool reset = false;
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        storage->SetBool(latch, true);
        reset = true;
    }
    // The slider has already written the mouse position into value in this frame, so the default
    // must be written after it, in each frame of the held press.
    if (storage->GetBool(latch) && (reset || ImGui::IsItemActive())) reset = true;
    if (reset) *value = defaultValue;
    // Releasing the button ends the hold; without this, the next ordinary drag would snap to the
    // default too.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) storage->SetBool(latch, false);
    return changed || reset;
}

bool ColorRgb(const char* czechLabel, float rgb[3]) {
    return ImGui::ColorEdit3(Translate(czechLabel), rgb, kColorFlags);
}

bool ColorRgba(const char* czechLabel, float rgba[4]) {
    return ImGui::ColorEdit4(Translate(czechLabel), rgba, kColorFlags | ImGuiColorEditFlags_AlphaBar);
}

bool EditPackedColor(const char* czechLabel, unsigned int& packed) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(packed);
    float rgba[4] = {c.x, c.y, c.z, c.w};
    // Set before FitNextItemToLabel, which reads this width back through CalcItemWidth and may
    // narrow it.
    ImGui::SetNextItemWidth(260.0f);
    FitNextItemToLabel(Translate(czechLabel));
    if (!ImGui::ColorEdit4(Translate(czechLabel), rgba, kColorFlags | ImGuiColorEditFlags_AlphaBar)) return false;
    packed = ImGui::ColorConvertFloat4ToU32(ImVec4(rgba[0], rgba[1], rgba[2], rgba[3]));
    return true;
}

bool InputString(const char* czechLabel, std::string& value, size_t bufferSize, ImGuiInputTextFlags flags) {
    std::vector<char> buffer(bufferSize, '\0');
    // bufferSize must be at least 1, because one byte is kept for the terminator: 64 leaves 63
    // bytes of text.
    const std::string shown = platform::TruncateUtf8(value, bufferSize - 1);
    std::snprintf(buffer.data(), buffer.size(), "%s", shown.c_str());
    // A label starting with "##" is a bare ImGui id with nothing to show, so it skips translation.
    const char* label = czechLabel[0] == '#' && czechLabel[1] == '#' ? czechLabel : Translate(czechLabel);
    FitNextItemToLabel(label);
    // Until an edit is reported, value keeps its full text, even when the buffer shows only a cut
    // copy.
    if (!ImGui::InputText(label, buffer.data(), buffer.size(), flags)) return false;
    value = buffer.data();
    return true;
}

} // namespace ui::settings
