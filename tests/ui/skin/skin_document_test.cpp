/*
 * Checks skin documents from JSON text to canvas: colours, names, paths, editing steps and window
 * shapes. The format tests build a document, turn it to text with the writer in Velloq, read it
 * back with the parser in ui and compare the whole documents. Most rejected input is given as
 * table rows, where the parser answers with false and an error text, and the smaller helpers with
 * a fallback value. The editing tests run in sequence on one document, so each step relies on the
 * positions left by the step before.
 */
#include "editor/skin_file.h"
#include "support/temp_dir.h"
#include "ui/skin/skin_document.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Red sits in the lowest byte and alpha in the highest, so Rgba(255, 0, 0, 128) is 0x800000FF.
// Channels are not masked: a value above 255 would spill into the next one.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

// Every element type with every field set survives writing and reading.
TEST(SkinFile, EveryElementTypeRoundTrips) {
    ui::SkinDocument doc;
    doc.name = "Pódium řízení";
    doc.w = 800;
    doc.h = 450;
    // Type 0 belongs in the loop, since it is what the parser gives for a type name it does not
    // know.
    for (int type = 0; type <= 9; ++type) {
        // The positions cover fractions, zero and negatives, all exact in a float: type 0 lands at
        // (0, -3) and type 9 at (94.5, 6).
        ui::SkinElement e = ui::MakeSkinElement(type, 10.5f * type, -3.0f + type);
        e.color = Rgba(1, 2, 3, 4 + type);
        e.bg = Rgba(200, 100, 50, 128);
        e.rounding = 0.7f;
        e.size = 13;
        e.text = "Tlačítko " + std::to_string(type);
        e.value = "time.remaining";
        e.onClick = "transport.toggle";
        e.format = "mmss";
        e.image = type == 9 ? "sub/face.png" : "";
        doc.elements.push_back(e);
    }
    const std::string text = Velloq::WriteSkinJson(doc);
    EXPECT_NE(text.find("Pódium řízení"), std::string::npos); // UTF-8, not escaped
    EXPECT_NE(text.find("\"type\": \"unknown\""), std::string::npos);
    // A float cannot hold 0.7 exactly. The writer has to print the stored value widened to double,
    // so that reading it gives the same float and the exact comparison below holds.
    EXPECT_NE(text.find("0.699999988079071"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    ui::SkinDocument back;
    std::string error;
    ASSERT_TRUE(ui::ParseSkinJson(text, back, &error)) << error;
    EXPECT_EQ(back, doc);

    // The same document now goes through a file. The folder object has to live until the load is
    // done.
    testsupport::TempDir dir;
    const std::string path = (dir / "a.json").string();
    ASSERT_TRUE(Velloq::SaveSkinFile(path, doc));
    ui::SkinDocument loaded;
    ASSERT_TRUE(ui::LoadSkinFile(path, loaded, &error)) << error;
    EXPECT_EQ(loaded, doc);
}

// What the writer leaves out and how it orders keys.
TEST(SkinFile, WriterKeepsOnlyWhatIsSet) {
    ui::SkinDocument doc;
    ui::SkinElement e;
    e.type = ui::kSkinRect;
    doc.elements.push_back(e);
    // Keys come out in alphabetical order. Position, type, both colours and the document name are
    // written even at their defaults, while zero sizes, empty texts and an unset canvas size are
    // left out.
    EXPECT_EQ(Velloq::WriteSkinJson(doc), "{\n"
                                          "  \"elements\": [\n"
                                          "    {\n"
                                          "      \"bg\": \"#34373cff\",\n"
                                          "      \"color\": \"#ffffffff\",\n"
                                          "      \"type\": \"rect\",\n"
                                          "      \"x\": 0.0,\n"
                                          "      \"y\": 0.0\n"
                                          "    }\n"
                                          "  ],\n"
                                          "  \"name\": \"\"\n"
                                          "}");
    // One non-zero side is enough to bring out the size object, and then both sides are written.
    doc.w = 320;
    const std::string text = Velloq::WriteSkinJson(doc);
    EXPECT_NE(text.find("\"size\": {\n    \"h\": 0.0,\n    \"w\": 320.0\n  }"), std::string::npos) << text;
}

// The second argument is the result for malformed text. Six digits mean an opaque colour, eight
// carry alpha last, and hex letters may be in either case.
TEST(SkinFile, Colours) {
    EXPECT_EQ(ui::ParseSkinColor("#ff000080", 7), Rgba(255, 0, 0, 128));
    EXPECT_EQ(ui::ParseSkinColor("#FF000080", 7), Rgba(255, 0, 0, 128));
    EXPECT_EQ(ui::ParseSkinColor("#FF0000", 7), Rgba(255, 0, 0));
    // "#ff000g" has a valid length but a digit that is not hex; "ff0000ff" has valid digits but no
    // leading #. Three, four and ten digits are refused by their count.
    for (const char* bad : {"", "#F00", "red", "#ff00", "#ff000g", "ff0000ff", "#ff0000ff00"})
        EXPECT_EQ(ui::ParseSkinColor(bad, 7), 7u) << bad;
}

// Damaged documents: each loads without a crash, to the stated result; a key
// holding a value of the wrong type falls back to its default.
TEST(SkinFile, DamagedDocuments) {
    // errorStart is only a prefix, because the rest of a message may vary. elements is checked
    // after a failed parse as well.
    struct Case {
        const char* what;
        const char* json;
        bool ok;
        const char* errorStart;
        size_t elements;
    };
    // Row order matters: the row with wrong types is taken by its index 6 further down. The three
    // number failures differ in kind: 1e400 does not fit a double, 1e39 fits a double but not a
    // float, and 3e38 + 3e38 = 6e38 passes the float limit of about 3.4e38 only as a sum. The
    // error counts elements from one, hence "prvek 1".
    const Case cases[] = {
        {"broken JSON", "{\"elements\": [", false, "JSON parse: ", 0},
        {"array root", "[]", false, "korenovy prvek neni objekt", 0},
        {"empty object", "{}", false, "chybi pole 'elements'", 0},
        {"elements not an array", "{\"elements\": {}}", false, "chybi pole 'elements'", 0},
        {"empty elements", "{\"elements\": []}", true, "", 0},
        {"non-object items skipped", "{\"elements\": [1, \"x\", null, {\"type\": \"rect\"}]}", true, "", 1},
        {"wrong types everywhere",
         "{\"name\": 5, \"size\": {\"w\": \"big\", \"h\": []}, \"elements\": [{\"type\": 3, \"x\": \"10\", \"y\": "
         "null, \"w\": {}, \"text\": 12, \"value\": false, \"color\": 16711680, \"bg\": [1], \"format\": 1.5}]}",
         true, "", 1},
        {"size as array", "{\"size\": [10, 20], \"elements\": []}", true, "", 0},
        {"huge canvas read as it is", "{\"size\": {\"w\": 1e9, \"h\": 10}, \"elements\": [{\"type\": \"rect\"}]}",
         true, "", 1},
        {"overflowing number", "{\"elements\": [{\"type\": \"rect\", \"w\": 1e400}]}", false, "JSON parse: ", 0},
        {"number beyond a float", "{\"elements\": [{\"type\": \"rect\", \"w\": 1e39}]}", false, "prvek 1", 0},
        {"far edge beyond a float", "{\"elements\": [{\"type\": \"rect\", \"x\": 3e38, \"w\": 3e38}]}", false,
         "prvek 1", 0},
        {"huge element", "{\"elements\": [{\"type\": \"image\", \"x\": 16000, \"w\": 1000, \"h\": 10}]}", true, "",
         1},
        {"huge negative position", "{\"elements\": [{\"type\": \"rect\", \"x\": -1e30, \"w\": 10}]}", true, "", 1},
        {"large rounding and font size",
         "{\"size\": {\"w\": 300, \"h\": 100}, \"elements\": [{\"type\": \"rect\", \"rounding\": 20000, \"size\": 20000}]}",
         true, "", 1},
        {"NaN text is not JSON", "{\"elements\": [{\"type\": \"rect\", \"w\": NaN}]}", false, "JSON parse: ", 0},
        {"booleans read as numbers", "{\"elements\": [{\"type\": \"rect\", \"w\": true, \"h\": false}]}", true, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh document for each row keeps elements of an earlier row out of the count.
        ui::SkinDocument doc;
        std::string error;
        bool ok = false;
        EXPECT_NO_THROW(ok = ui::ParseSkinJson(c.json, doc, &error));
        EXPECT_EQ(ok, c.ok) << error;
        // rfind with position 0 can match only at the start, which makes it a prefix test. An
        // empty errorStart matches whatever the error holds.
        EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
        EXPECT_EQ(doc.elements.size(), c.elements);
        if (!ok) {
            EXPECT_FALSE(error.empty());
        }
    }

    ui::SkinDocument doc;
    // A null error pointer must be accepted, here and on the failing parse below.
    ASSERT_TRUE(ui::ParseSkinJson(cases[6].json, doc, nullptr));
    const ui::SkinElement& e = doc.elements[0];
    EXPECT_EQ(doc.name, "");
    EXPECT_EQ(doc.w, 0.0f);
    // The row gives the type as the number 3, which must not be taken as a type code.
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_EQ(e.w, 0.0f);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.color, ui::kSkinWhite);
    EXPECT_EQ(e.bg, ui::kSkinDefaultBg);

    // The name and size stay when "elements" is missing; "Rect" is not a type name.
    ASSERT_FALSE(ui::ParseSkinJson("{\"name\": \"n\", \"size\": {\"w\": 5}}", doc, nullptr));
    EXPECT_EQ(doc.name, "n");
    EXPECT_EQ(doc.w, 5.0f);
    ASSERT_TRUE(ui::ParseSkinJson("{\"elements\": [{\"type\": \"Rect\"}]}", doc, nullptr));
    EXPECT_EQ(doc.elements.at(0).type, 0);
}

TEST(SkinFile, UnreadableFileAndListing) {
    testsupport::TempDir dir;
    ui::SkinDocument doc;
    std::string error;
    const std::string missing = (dir / "missing.json").string();
    // The message has to end with the path exactly as it was passed in.
    EXPECT_FALSE(ui::LoadSkinFile(missing, doc, &error));
    EXPECT_EQ(error, "soubor nejde precist: " + missing);

    // Files are created in the order b, a, so the expected a, b shows sorting and not creation
    // order. Their content "{}" would fail to parse as a skin, so listing must not depend on it.
    // The text file and the directory named like a skin are left out.
    testsupport::WriteFile(dir / "b.json", "{}");
    testsupport::WriteFile(dir / "a.json", "{}");
    testsupport::WriteFile(dir / "c.txt", "{}");
    std::filesystem::create_directory(dir / "d.json");
    EXPECT_EQ(ui::ListSkinFiles(dir.str()),
              (std::vector<std::string>{(dir / "a.json").string(), (dir / "b.json").string()}));
    // A folder that does not exist gives an empty list.
    EXPECT_TRUE(ui::ListSkinFiles((dir / "none").string()).empty());
}

// An empty string is the refusal. Two dots are refused only as a whole path part, with either
// slash, so "a..b.png" passes.
TEST(SkinFile, AssetPathsStayInsideTheFolder) {
    EXPECT_EQ(ui::SkinAssetPathIn("/s", "face.png"), "/s/face.png");
    EXPECT_EQ(ui::SkinAssetPathIn("/s", "sub/face.png"), "/s/sub/face.png");
    EXPECT_EQ(ui::SkinAssetPathIn("/s", "a..b.png"), "/s/a..b.png");
    for (const std::string& bad : std::vector<std::string>{
             "", "../x.png", "sub/../../x.png", "sub\\..\\x.png", "..", "/etc/passwd", "\\x.png", "C:x.png", "a:b.png",
             "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\nb", "a\tb", std::string(241, 'a')})
        EXPECT_EQ(ui::SkinAssetPathIn("/s", bad), "") << bad;
    // 240 characters is the longest name accepted; the list above refuses 241.
    EXPECT_NE(ui::SkinAssetPathIn("/s", std::string(240, 'a')), "");
}

TEST(SkinFile, SanitizedNames) {
    // Outer spaces are trimmed and each forbidden character becomes one underscore, so seven of
    // them give seven. A name with nothing left becomes "skin".
    EXPECT_EQ(Velloq::SanitizeSkinName("  a/b:c  "), "a_b_c");
    EXPECT_EQ(Velloq::SanitizeSkinName("   "), "skin");
    EXPECT_EQ(Velloq::SanitizeSkinName("\\*?\"<>|"), "_______");
}

// The editing operations as a table of steps on one document.
TEST(SkinDocumentEditing, AddHitMoveResizeRemove) {
    ui::SkinDocument doc;
    // addElement returns the index of the new element. The rectangle covers x 0 to 140 and y 0 to
    // 70, the button x 100 to 230 and y 50 to 94, so they overlap.
    EXPECT_EQ(doc.addElement(ui::kSkinRect, 0, 0), 0);      // 140 x 70
    EXPECT_EQ(doc.addElement(ui::kSkinButton, 100, 50), 1); // 130 x 44, on top
    struct Hit {
        float x, y;
        int expected;
    };
    // Points (120, 60) and (140, 70) lie in both elements and go to the later one. (230, 94) is
    // the button's far corner and still counts; one unit further misses.
    for (const Hit& h :
         {Hit{10, 10, 0}, Hit{120, 60, 1}, Hit{140, 70, 1}, Hit{230, 94, 1}, Hit{231, 94, -1}, Hit{-1, 0, -1}})
        EXPECT_EQ(doc.hitTest(h.x, h.y), h.expected) << h.x << "," << h.y;

    // The arguments are offsets, not a target: 100 - 200 = -100, with no clamp at zero. The button
    // now ends at x = 30 and uncovers the rectangle's corner.
    doc.moveElement(1, -200, 5);
    EXPECT_EQ(doc.elements[1].x, -100.0f);
    EXPECT_EQ(doc.elements[1].y, 55.0f);
    EXPECT_EQ(doc.hitTest(140, 70), 0); // the element corner, edges included
    EXPECT_EQ(doc.hitTest(141, 70), -1);
    // Resizing adds offsets too. 140 - 1000 would be negative, so the width stops at the minimum
    // of 4, while the height becomes 70 + 10 = 80.
    doc.resizeElement(0, -1000, 10);
    EXPECT_EQ(doc.elements[0].w, 4.0f);
    EXPECT_EQ(doc.elements[0].h, 80.0f);

    const ui::SkinDocument before = doc;
    // The indexes just before the first and just past the last element must change nothing.
    for (int bad : {-1, 2}) {
        doc.moveElement(bad, 1, 1);
        doc.resizeElement(bad, 1, 1);
        doc.removeElement(bad);
    }
    EXPECT_EQ(doc, before);

    // The button spans x -100 to 30 and y 55 to 99, so it cannot answer for (0, 0) in place of the
    // flattened rectangle.
    doc.elements[0].w = 0; // a zero-width element is never hit
    EXPECT_EQ(doc.hitTest(0, 0), -1);
    // Later elements move down by one, so the button takes index 0.
    doc.removeElement(0);
    ASSERT_EQ(doc.elements.size(), 1u);
    EXPECT_EQ(doc.elements[0].type, ui::kSkinButton);

    // Type 0 has no size of its own kind and gets the general 100 x 40.
    const ui::SkinElement other = ui::MakeSkinElement(0, 1, 2);
    EXPECT_EQ(other.w, 100.0f);
    EXPECT_EQ(other.h, 40.0f);
    EXPECT_EQ(other.color, ui::kSkinWhite);
    EXPECT_EQ(ui::MakeSkinElement(ui::kSkinText, 0, 0).text, "Text");
    EXPECT_EQ(ui::MakeSkinElement(ui::kSkinButton, 0, 0).bg, Rgba(0x25, 0x32, 0x4A));
}

TEST(SkinDocumentEditing, CanvasSize) {
    ui::SkinDocument doc;
    EXPECT_EQ(ui::SkinCanvasSize(doc).x, 0.0f);
    doc.w = 400;
    doc.elements.push_back(ui::MakeSkinElement(ui::kSkinRect, 300, 10)); // 140 x 70
    // The canvas grows past the declared size to the farthest element edge: 300 + 140 = 440 beats
    // 400, and 10 + 70 = 80 beats the unset height.
    EXPECT_EQ(ui::SkinCanvasSize(doc).x, 440.0f);
    EXPECT_EQ(ui::SkinCanvasSize(doc).y, 80.0f);
    doc = ui::SkinDocument{};
    // An element without any extent leaves both sides at zero, and the canvas falls back to 320 x
    // 240. With no elements at all it stays zero, as checked at the start.
    doc.elements.push_back(ui::SkinElement{});
    EXPECT_EQ(ui::SkinCanvasSize(doc).x, 320.0f);
    EXPECT_EQ(ui::SkinCanvasSize(doc).y, 240.0f);
}

} // namespace

#include "ui/skin/skin_player.h"

namespace {

// The full window's mask: the picture's alpha stretched over the element,
// nearest neighbour, clipped to the canvas.
TEST(SkinWindowShape, AlphaMaskFollowsTheImageElement) {
    // A 2 x 1 picture: opaque left pixel, transparent right one.
    const uint8_t picture[8] = {9, 9, 9, 255, 9, 9, 9, 0};
    ui::SkinElement image = ui::MakeSkinElement(ui::kSkinImage, 2, 1);
    image.w = 8;
    image.h = 2;
    // The picture is 2 x 1 and the canvas 8 x 4. The element spans x 2 to 10, so its opaque left
    // half is x 2 to 5, and its right half is cut at 8.
    const std::vector<uint8_t> mask = ui::BuildSkinAlphaMask(image, picture, 2, 1, 8, 4);
    ASSERT_EQ(mask.size(), 8u * 4u * 4u);
    // The mask has four bytes per pixel in rows of 8 pixels, with alpha as the fourth byte.
    auto alpha = [&](int x, int y) { return mask[(static_cast<size_t>(y) * 8 + x) * 4 + 3]; };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = y >= 1 && y < 3 && x >= 2 && x < 6; // left half of the element, clipped at 8
            EXPECT_EQ(alpha(x, y), inside ? 255 : 0) << x << "," << y;
        }
    // Without a size of its own the element takes the picture's.
    image.w = image.h = 0;
    const std::vector<uint8_t> own = ui::BuildSkinAlphaMask(image, picture, 2, 1, 8, 4);
    // At 2 x 1 the opaque pixel falls on (2, 1) and the transparent one on (3, 1); row 2 is
    // already outside.
    EXPECT_EQ(own[(1 * 8 + 2) * 4 + 3], 255);
    EXPECT_EQ(own[(1 * 8 + 3) * 4 + 3], 0);
    EXPECT_EQ(own[(2 * 8 + 2) * 4 + 3], 0);
}

// A skin wider or higher than a window can be is shown in the player area only: the full window refuses it.
TEST(SkinWindowShape, RefusesACanvasBeyondAWindowsSize) {
    ui::SkinDocument doc;
    // The right edge is 16100 + 300 = 16400, which is over the limit of 16384.
    doc.elements.push_back(ui::MakeSkinElement(ui::kSkinRect, 16100, 0));
    doc.elements[0].w = doc.elements[0].h = 300;
    doc.elements[0].rounding = 20000;
    int w = 0, h = 0;
    std::vector<std::array<int, 4>> shape;
    EXPECT_FALSE(ui::SkinWindowShape(doc, w, h, shape));
    // 16084 + 300 = 16384 meets the limit exactly and is accepted, even with a rounding far larger
    // than the element.
    doc.elements[0].x = 16084;
    EXPECT_TRUE(ui::SkinWindowShape(doc, w, h, shape));
    EXPECT_EQ(w, 16384);
    EXPECT_EQ(h, 300);
}

} // namespace
