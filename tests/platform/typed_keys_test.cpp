// Characters typed on keys bound to them only for a moment: what a key symbol types, and which binding a press
// takes when the announcements of bindings and their undoing come around it in the order a busy server sends them.

#include "platform/typed_keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

// Checks how typed characters are recovered from keys whose meaning changes from moment to moment.
// A key symbol is first turned into text, with an empty string for keys that type none. A binding
// history is then fed numbered changes and asked which symbol a press at a given number takes,
// using up one binding per press. Last, a list of recorded presses is searched by key and server
// time, where looking leaves an entry in place and taking consumes it.
TEST(TypedKeys, WhatAKeySymbolTypes) {
    // Symbols from 0x01000000 up carry a Unicode code point: 0x0100011B is U+011B, "ě". Control
    // characters (9, 0x7F) and the surrogate 0xD800 type nothing even in that form.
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

TEST(TypedKeys, EachPressTakesTheBindingItCameWith) {
    constexpr int kSpare = 8;
    // xdotool types on the spare key: bound, pressed, undone; each announced by two keyboards.
    struct Typing {
        platform::KeyBindingHistory history;
        // Changes and presses share this one numbering, so taking at n means a press that comes
        // after everything recorded so far.
        uint64_t n = 0;
        // Two records with the same symbol stand for one binding, and symbol 0 for its undoing.
        void announce(uint32_t sym, bool certain = true) {
            history.record(++n, kSpare, {{sym, 0}}, certain);
            history.record(++n, kSpare, {{sym, 0}}, certain);
        }
        void type(uint32_t sym) {
            announce(sym);
            announce(0);
        }
    };
    {
        SCOPED_TRACE("a press between binding and undoing, and one the server handed on after the undoing");
        Typing t;
        t.announce(XK_aacute);
        EXPECT_EQ(t.history.take(t.n, kSpare, false), XK_aacute);
        t.announce(0);
        t.announce(XK_eacute);
        t.announce(0);
        // The binding has numbers 5 and 6, its undoing 7 and 8, and the press comes at 8; it still
        // takes the binding, although the key is already bare.
        EXPECT_EQ(t.history.take(t.n, kSpare, false), XK_eacute);
    }
    {
        SCOPED_TRACE("a burst: every press comes after the next character's binding");
        Typing t;
        // The repeated character in a row must count twice: the undoing between the two separates
        // them, unlike the second keyboard's repeat of one binding.
        const uint32_t word[] = {0x0100011B, XK_scaron, XK_ccaron, 0x01000159, XK_ccaron, XK_ccaron};
        for (const uint32_t sym : word)
            t.type(sym);
        // All six presses come at number 24, after 6 times 4 records, so only the order of taking
        // tells them apart: oldest binding first.
        for (const uint32_t sym : word)
            EXPECT_EQ(t.history.take(t.n, kSpare, false), sym);
        EXPECT_EQ(t.history.take(t.n, kSpare, false), 0u) << "a press with no binding left";
    }
    {
        SCOPED_TRACE("a press between the two keyboards' announcements takes the binding once");
        Typing t;
        t.history.record(++t.n, kSpare, {{XK_aacute, 0}}, true);
        EXPECT_EQ(t.history.take(t.n, kSpare, false), XK_aacute);
        t.history.record(++t.n, kSpare, {{XK_aacute, 0}}, true);
        t.announce(0);
        t.type(XK_yacute);
        // If the repeat recorded after the first press counted as a new binding, this press would
        // get the earlier character.
        EXPECT_EQ(t.history.take(t.n, kSpare, false), XK_yacute);
    }
    {
        SCOPED_TRACE("a press that comes before the watcher read its binding leaves that binding to itself");
        // As a busy server announces each change: four times, read as certain only the last time.
        platform::KeyBindingHistory history;
        uint64_t n = 0;
        const auto announce = [&](uint32_t sym) {
            for (int device = 0; device < 4; ++device)
                history.record(++n, kSpare, {{sym, 0}}, device == 3);
        };
        announce(0x0100011B);
        announce(0);
        EXPECT_EQ(history.take(n, kSpare, false), 0x0100011Bu);
        // Four announcements of the binding and four of its undoing make eight numbers, so from n
        // = 8 this press lies at 16.
        const uint64_t pressOfI = n + 8; // its binding and undoing not read yet
        EXPECT_EQ(history.take(pressOfI, kSpare, false), 0u);
        announce(XK_iacute);
        announce(0);
        announce(XK_scaron);
        announce(0);
        // The binding recorded as 9 to 12 belongs to the press at 16, which found nothing. This
        // press at 24 must skip it, or every later character would be one behind.
        EXPECT_EQ(history.take(n, kSpare, false), XK_scaron);
    }
    {
        SCOPED_TRACE("Shift: the key's second symbol, or the capital of a key bound to one");
        Typing t;
        t.type(0x0100011B);
        t.type(XK_aacute);
        // With no second symbol, Shift gives the capital: U+011B becomes U+011A.
        EXPECT_EQ(t.history.take(t.n, kSpare, true), 0x0100011Au);
        EXPECT_EQ(t.history.take(t.n, kSpare, true), XK_Aacute);
        // A second symbol wins over the capital, so Shift gives the at sign here and not "A".
        t.history.record(++t.n, 9, {{XK_a, XK_at}}, true);
        EXPECT_EQ(t.history.take(t.n, 9, true), XK_at);
    }
    {
        SCOPED_TRACE("nothing known: another key, a press before anything was announced, a binding read uncertain");
        Typing t;
        EXPECT_EQ(t.history.take(t.n, kSpare, false), 0u);
        t.type(XK_aacute);
        EXPECT_EQ(t.history.take(t.n, 10, false), 0u);
        t.announce(XK_scaron, false);
        // The uncertain records 5 and 6 are passed over, and the press falls back on the certain
        // binding before them.
        EXPECT_EQ(t.history.take(t.n, kSpare, false), XK_aacute);
        EXPECT_EQ(t.history.take(t.n, kSpare, false), 0u) << "a binding read after a later one may be that one's";
    }
    {
        SCOPED_TRACE("a binding long past is not taken for a press that comes much later");
        Typing t;
        t.type(XK_aacute);
        // Changes of an unrelated key age the binding too, so a full kRecent of them puts it out
        // of reach.
        for (uint64_t i = 0; i < platform::KeyBindingHistory::kRecent; ++i)
            t.history.record(++t.n, 20, {{XK_b, 0}}, true);
        EXPECT_EQ(t.history.take(t.n, kSpare, false), 0u);
    }
}

// The watcher records each press the server handles, ours and other programs', with the binding a program gave its
// key; the program matches its own presses by key and server time, in order.
TEST(TypedKeys, APressFindsTheBindingRecordedWithIt) {
    using Found = platform::RecordedPresses::Found;
    // Each pair holds the plain symbol and the one with Shift, 0 for none.
    const std::pair<uint32_t, uint32_t> aacute{XK_aacute, 0}, scaron{XK_scaron, 0};
    std::pair<uint32_t, uint32_t> symbols;
    {
        SCOPED_TRACE("a burst on the spare key: each press its own character, though the key was bound again since");
        platform::RecordedPresses presses;
        presses.add(8, 1000, aacute);
        // No binding is recorded for this press, which is what Unchanged reports below.
        presses.add(40, 1001, std::nullopt); // a key of the layout
        presses.add(8, 1012, scaron);
        // Looking at the later press first must not use up or drop the earlier one, which is taken
        // next.
        EXPECT_EQ(presses.find(8, 1012, &symbols), Found::Binding);
        EXPECT_EQ(presses.take(8, 1000, &symbols), Found::Binding);
        EXPECT_EQ(symbols, aacute);
        EXPECT_EQ(presses.take(40, 1001), Found::Unchanged);
        EXPECT_EQ(presses.take(8, 1012, &symbols), Found::Binding);
        EXPECT_EQ(symbols, scaron);
        // 1020 is later than the last recorded time, 1012, so the press may still turn up. That
        // has to hold even though every entry has been taken by now.
        EXPECT_EQ(presses.find(8, 1020), Found::NotYet) << "a press the watcher has not recorded yet";
    }
    {
        SCOPED_TRACE("presses into other programs' windows are passed over; a press never recorded is missed");
        platform::RecordedPresses presses;
        presses.add(8, 500, scaron); // typed into another program
        presses.add(8, 510, aacute);
        presses.add(30, 530, std::nullopt);
        EXPECT_EQ(presses.take(8, 510, &symbols), Found::Binding);
        EXPECT_EQ(symbols, aacute);
        // The entry at 530 shows that recording has gone past 520, so waiting longer is useless; a
        // different key is enough to settle it.
        EXPECT_EQ(presses.take(8, 520), Found::Missed);
        EXPECT_EQ(presses.take(30, 530), Found::Unchanged) << "the miss forgot no later press";
    }
    {
        SCOPED_TRACE("two presses in the same millisecond, and server time wrapping past its end");
        platform::RecordedPresses presses;
        presses.add(9, 0xFFFFFFF0u, std::nullopt);
        presses.add(8, 0xFFFFFFF0u, aacute);
        // From 0xFFFFFFF0 to 4 is only 20 ms across the 32-bit wrap, so times cannot be compared
        // by plain size.
        presses.add(8, 0x00000004u, scaron);
        EXPECT_EQ(presses.find(8, 0x00000004u, &symbols), Found::Binding);
        EXPECT_EQ(presses.take(8, 0xFFFFFFF0u, &symbols), Found::Binding);
        EXPECT_EQ(symbols, aacute);
        // Key 9 was recorded before the press of key 8 just taken, so it was passed over and is
        // gone. The remaining entry at 4 counts as later, which makes this a miss and not a press
        // still to come.
        EXPECT_EQ(presses.find(9, 0xFFFFFFF0u), Found::Missed) << "a press after the wrap is a later one";
        EXPECT_EQ(presses.take(8, 0x00000004u, &symbols), Found::Binding);
        EXPECT_EQ(symbols, scaron);
    }
}

} // namespace
