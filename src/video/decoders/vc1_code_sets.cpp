/*
 * Assembles the lookup tables of the VC-1 decoder from generated code and value tables, which it
 * finds by name. GetVc1CodeSets runs BuildAll on the first call and hands out the same read-only
 * result from then on. Code tables go through BuildVlcTable, while value tables are copied into
 * scans, delta bytes and scale factors. A name absent from the generated data ends the process
 * during that first call.
 */
#include "video/decoders/vc1_code_sets.h"

#include "video/decoders/vc1_tables.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace video {

namespace {

const Vc1CodeTableData& Code(const std::string& name) {
    const Vc1CodeTableData* t = FindVc1CodeTable(name.c_str());
    if (!t) std::abort(); // the generated data always has every table
    return *t;
}

const Vc1ValueTableData& Values(const std::string& name) {
    const Vc1ValueTableData* t = FindVc1ValueTable(name.c_str());
    if (!t) std::abort();
    return *t;
}

VlcTable Build(const std::string& name) {
    const Vc1CodeTableData& t = Code(name);
    return BuildVlcTable(t.codes, t.count);
}

// With transpose, swaps the row and column of each position: v = 10 (row 1, column 2) becomes 2 *
// 8 + 1 = 17. Copies at most N values, so a longer table cannot write past out.
template <size_t N> void Scan(const std::string& name, uint8_t (&out)[N], bool transpose) {
    const Vc1ValueTableData& t = Values(name);
    for (size_t i = 0; i < N && i < t.count; ++i) {
        const int v = t.values[i];
        out[i] = static_cast<uint8_t>(transpose ? (v & 7) * 8 + (v >> 3) : v);
    }
}

// Negative entries become 0 because the result is unsigned; as a delta, 0 adds nothing.
std::vector<uint8_t> Bytes(const std::string& name) {
    const Vc1ValueTableData& t = Values(name);
    std::vector<uint8_t> out(t.count);
    for (size_t i = 0; i < t.count; ++i)
        out[i] = static_cast<uint8_t>(t.values[i] < 0 ? 0 : t.values[i]);
    return out;
}

Vc1CodeSets BuildAll() {
    Vc1CodeSets s;
    static const char* const kAcNames[8] = {"ac_high_motion_intra", "ac_high_motion_inter", "ac_low_motion_intra",
                                            "ac_low_motion_inter",  "ac_mid_rate_intra",    "ac_mid_rate_inter",
                                            "ac_high_rate_intra",   "ac_high_rate_inter"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = kAcNames[i];
        const Vc1CodeTableData& t = Code(name);
        Vc1AcCodingSet& set = s.ac[i];
        set.table = BuildVlcTable(t.codes, t.count);
        // The last code is ESCAPE, which has no run or level of its own. Leaving it out makes
        // run.size() equal its symbol number, which is what escape() returns.
        set.run.assign(t.run, t.run + t.count - 1);
        set.level.assign(t.level, t.level + t.count - 1);
        set.firstLast = t.firstLast;
        set.levelDelta = Bytes(name + "_delta_level_not_last");
        set.levelDeltaLast = Bytes(name + "_delta_level_last");
        set.runDelta = Bytes(name + "_delta_run_not_last");
        set.runDeltaLast = Bytes(name + "_delta_run_last");
        // Reads the table, runs, levels and firstLast, so it has to come after they are set.
        FillVc1QuickCoefficients(set);
    }
    // The order gives the DC index: high motion chroma is 1 * 2 + 1 = 3.
    static const char* const kDcNames[4] = {"dc_low_motion_luma", "dc_low_motion_chroma", "dc_high_motion_luma",
                                            "dc_high_motion_chroma"};
    for (int i = 0; i < 4; ++i)
        s.dc[i] = Build(kDcNames[i]);
    s.cbpcyI = Build("cbpcy_i_picture");
    for (int i = 0; i < 4; ++i) {
        s.cbpcyP[i] = Build("cbpcy_p_picture_" + std::to_string(i));
        s.mvdata[i] = Build("mvdata_" + std::to_string(i));
    }
    for (int i = 0; i < 3; ++i) {
        s.ttmb[i] = Build("ttmb_" + std::to_string(i));
        s.ttblk[i] = Build("ttblk_" + std::to_string(i));
        s.subblkpat[i] = Build("subblkpat_" + std::to_string(i));
    }
    Scan("scan_8x8_inter", s.scanInter, true);
    Scan("scan_8x8_intra_normal", s.scanIntraNormal, true);
    Scan("scan_8x8_intra_horizontal", s.scanIntraHorizontal, true);
    Scan("scan_8x8_intra_vertical", s.scanIntraVertical, true);
    // Sub-block positions stay row by row; transposing them would mirror the coefficients.
    Scan("scan_8x4_simple_main", s.scan8x4Simple, false);
    Scan("scan_4x8_simple_main", s.scan4x8Simple, false);
    Scan("scan_8x4_advanced", s.scan8x4Advanced, false);
    Scan("scan_4x8_advanced", s.scan4x8Advanced, false);
    Scan("scan_4x4", s.scan4x4, false);
    const Vc1ValueTableData& step = Values("dc_step_size");
    for (int i = 0; i < 32; ++i)
        s.dcStepSize[i] = step.values[i];
    const Vc1ValueTableData& dq = Values("dq_scale");
    for (int i = 0; i < 63; ++i)
        s.dqScale[i] = dq.values[i];
    return s;
}

} // namespace

const Vc1CodeSets& GetVc1CodeSets() {
    static const Vc1CodeSets sets = BuildAll();
    return sets;
}

} // namespace video
