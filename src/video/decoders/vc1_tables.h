#pragma once

#include "video/decoders/vlc_table.h"

#include <cstddef>
#include <cstdint>

// The fixed code tables of VC-1 as plain data (vc1_tables.cpp is generated from scripts/tables/vc1.json by
// scripts/gen-vc1-tables.py). Code tables: list position = symbol, codes most significant bit first. Value
// tables: plain arrays. Read-only; any thread.
namespace video {

struct Vc1CodeTableData {
    const char* name;
    const VlcCode32* codes;
    size_t count;
    int escapeSymbol;     // -1 when the table has none
    int firstLast;        // AC tables: first symbol that ends a block; else -1
    const uint8_t* run;   // AC tables: per non-escape symbol; else null
    const uint8_t* level; // AC tables: magnitude per non-escape symbol; else null
};

struct Vc1ValueTableData {
    const char* name;
    const int32_t* values;
    size_t count;
};

extern const Vc1CodeTableData kVc1CodeTables[];
extern const size_t kVc1CodeTableCount;
extern const Vc1ValueTableData kVc1ValueTables[];
extern const size_t kVc1ValueTableCount;

// Null for an unknown name.
const Vc1CodeTableData* FindVc1CodeTable(const char* name);
const Vc1ValueTableData* FindVc1ValueTable(const char* name);

} // namespace video
