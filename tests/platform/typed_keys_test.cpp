// Characters typed on keys bound to them only for a moment: what a key symbol types, and which binding a press
// takes when the announcements of bindings and their undoing come around it in the order a busy server sends them.

#include "platform/typed_keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

TEST(TypedKeys, WhatAKeySymbolTypes) {
    const struct {
        uint32_t keysym;
        const char* text;
    } cases[] = {
        {XK_a, "a"},       {XK_space, " "},     {XK_aacute, "á"},       {XK_Yacute, "Ý"},      {XK_ecaron, "ě"},
        {XK_scaron, "š"},  {XK_uring, "ů"},     {XK_Cyrillic_zhe, "ж"}, {XK_Greek_alpha, "α"}, {XK_EuroSign, "€"},
        {0x0100011B, "ě"}, {0x0101F600, "😀"},   {XK_Return, ""},        {XK_BackSpace, ""},    {XK_Shift_L, ""},
        {XK_F2, ""},       {XK_dead_acute, ""}, {0x01000009, ""},       {0x0100007F, ""},      {0x0100D800, ""},
        {0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::KeysymText(c.keysym), c.text) << std::hex << c.keysym;
}

TEST(TypedKeys, APressTakesTheBindingItsKeyHadAroundIt) {
    platform::KeyBindingHistory history;
    constexpr int kSpare = 8;
    // xdotool types "áě" on the spare key: bound, pressed, undone; each announced by two keyboards.
    uint64_t n = 0;
    const auto announce = [&](uint32_t sym, bool certain = true) {
        history.record(++n, kSpare, {{sym, 0}}, certain);
        history.record(++n, kSpare, {{sym, 0}}, certain);
    };
    announce(XK_aacute);
    EXPECT_EQ(history.symbolAt(n, kSpare, false), XK_aacute) << "a press between binding and undoing";
    const uint64_t boundA = n;
    announce(0);
    EXPECT_EQ(history.symbolAt(n, kSpare, false), XK_aacute) << "a press the server handed on after the undoing";
    EXPECT_EQ(history.symbolAt(boundA - 1, kSpare, false), XK_aacute) << "between the two keyboards' announcements";
    announce(0x0100011B);
    EXPECT_EQ(history.symbolAt(n, kSpare, false), 0x0100011Bu);
    EXPECT_EQ(history.symbolAt(n, kSpare, true), 0x0100011Au) << "Shift gives the capital of a Unicode letter too";
    // Shift gives the capital of a key bound to one symbol, or the key's own second symbol.
    EXPECT_EQ(history.symbolAt(boundA, kSpare, true), XK_Aacute);
    history.record(++n, 9, {{XK_a, XK_at}}, true);
    EXPECT_EQ(history.symbolAt(n, 9, true), XK_at);
    // Another key, one never announced, and a time before anything was announced.
    EXPECT_EQ(history.symbolAt(n, 10, false), 0u);
    EXPECT_EQ(history.symbolAt(0, kSpare, false), 0u);
    // A binding read only after a later announcement may be that one's: it is not taken.
    announce(XK_scaron, false);
    EXPECT_EQ(history.symbolAt(n, kSpare, false), 0x0100011Bu);
    // A binding long past is not taken for a press that comes much later.
    for (uint64_t i = 0; i < platform::KeyBindingHistory::kRecent; ++i)
        history.record(++n, 20, {{XK_b, 0}}, true);
    EXPECT_EQ(history.symbolAt(n, kSpare, false), 0u);
}

} // namespace
