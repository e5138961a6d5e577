// The generated VC-1 tables against the data file they come from: the same tables, counts, codes, lengths, side
// fields and values, and every code table a prefix code (no code is the beginning of another).
#include "platform/build_paths.h"
#include "support/parse_json.h"
#include "video/decoders/vc1_tables.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>

namespace {

using namespace video;

// Checks the compiled-in tables in two independent ways. The first test walks the parsed JSON,
// finds each C++ table by name and compares it field by field, then uses the names and counts it
// gathered to check the opposite direction. The second test needs no data file: it compares the
// codes within each compiled-in table pairwise.
nlohmann::json LoadTables() {
    std::ifstream in(ULVO_VC1_TABLES_JSON);
    EXPECT_TRUE(in.good()) << ULVO_VC1_TABLES_JSON;
    nlohmann::json data = testsupport::ParseJsonOrDiscarded(in);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // Discarded data is still returned, and the caller's check for "tables" then ends the test.
    EXPECT_FALSE(data.is_discarded());
    return data;
}

TEST(Vc1GeneratedTables, EqualTheDataFile) {
    const nlohmann::json data = LoadTables();
    ASSERT_TRUE(data.contains("tables"));
    std::set<std::string> names;
    size_t codeTables = 0, valueTables = 0;
    for (const nlohmann::json& t : data["tables"]) {
        const std::string name = t["name"];
        names.insert(name);
        const size_t count = t["count"];
        if (t["layout"] == "code_length_pairs") {
            ++codeTables;
            const Vc1CodeTableData* c = FindVc1CodeTable(name.c_str());
            ASSERT_NE(c, nullptr) << name;
            // Must stop the test on a mismatch, since the loop below indexes the C++ array and the
            // JSON entries with the same count.
            ASSERT_EQ(c->count, count) << name;
            ASSERT_EQ(t["entries"].size(), count) << name;
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(c->codes[i].code, t["entries"][i][0].get<uint32_t>()) << name << " symbol " << i;
                EXPECT_EQ(c->codes[i].length, t["entries"][i][1].get<int>()) << name << " symbol " << i;
            }
            // A key absent from the JSON reads as -1, so a table without an escape symbol must
            // hold -1 in the C++ too.
            EXPECT_EQ(c->escapeSymbol, t.value("escape_symbol", -1)) << name;
            EXPECT_EQ(c->firstLast, t.value("first_last_index", -1)) << name;
            if (t.contains("run")) {
                ASSERT_NE(c->run, nullptr) << name;
                ASSERT_NE(c->level, nullptr) << name;
                // The last symbol has a code but no run or level: 10 codes go with 9 runs.
                ASSERT_EQ(t["run"].size(), count - 1) << name;
                for (size_t i = 0; i + 1 < count; ++i) {
                    EXPECT_EQ(c->run[i], t["run"][i].get<int>()) << name << " symbol " << i;
                    EXPECT_EQ(c->level[i], t["level"][i].get<int>()) << name << " symbol " << i;
                }
            } else {
                EXPECT_EQ(c->run, nullptr) << name;
            }
        } else {
            ASSERT_EQ(t["layout"], "values") << name;
            ++valueTables;
            const Vc1ValueTableData* v = FindVc1ValueTable(name.c_str());
            ASSERT_NE(v, nullptr) << name;
            ASSERT_EQ(v->count, count) << name;
            ASSERT_EQ(t["values"].size(), count) << name;
            for (size_t i = 0; i < count; ++i)
                EXPECT_EQ(v->values[i], t["values"][i].get<int>()) << name << " index " << i;
        }
    }
    // Nothing in the C++ that the data does not have.
    EXPECT_EQ(kVc1CodeTableCount, codeTables);
    EXPECT_EQ(kVc1ValueTableCount, valueTables);
    // The set of names merges duplicates while the counters don't, so both the counts and the
    // names are compared.
    for (size_t i = 0; i < kVc1CodeTableCount; ++i)
        EXPECT_TRUE(names.count(kVc1CodeTables[i].name)) << kVc1CodeTables[i].name;
    for (size_t i = 0; i < kVc1ValueTableCount; ++i)
        EXPECT_TRUE(names.count(kVc1ValueTables[i].name)) << kVc1ValueTables[i].name;
    EXPECT_EQ(FindVc1CodeTable("no_such_table"), nullptr);
}

TEST(Vc1GeneratedTables, EveryCodeTableIsAPrefixCode) {
    for (size_t t = 0; t < kVc1CodeTableCount; ++t) {
        const Vc1CodeTableData& table = kVc1CodeTables[t];
        for (size_t i = 0; i < table.count; ++i) {
            const VlcCode32 a = table.codes[i];
            ASSERT_GE(a.length, 1) << table.name;
            ASSERT_LE(a.length, 32) << table.name;
            // The code must fit its length: length 3 allows 0 to 7. The shift is done in 64 bits
            // because a length of 32 would overflow a 32-bit one.
            ASSERT_LT(uint64_t{a.code}, uint64_t{1} << a.length) << table.name << " symbol " << i;
            for (size_t j = 0; j < table.count; ++j) {
                if (i == j) continue;
                const VlcCode32 b = table.codes[j];
                // Keeps the shift below from going negative. The skipped pair is still tested when
                // i and j swap roles. For example, a = 10 and b = 101 give 5 >> 1 = 2, equal to a,
                // and fail; b = 110 gives 3 and passes.
                if (b.length < a.length) continue;
                // a is a prefix of b (or equal to it) when b's first a.length bits are a.
                EXPECT_NE(uint64_t{b.code} >> (b.length - a.length), uint64_t{a.code})
                    << table.name << ": symbol " << i << " is a prefix of symbol " << j;
            }
        }
    }
}

} // namespace
