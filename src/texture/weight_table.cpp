/*
 * Evaluates each of the six filter kernels at 1024 evenly spaced fractions into one static block,
 * then hands back pointers into it by filter index.
 */
#include "texture/weight_table.h"

#include "texture/weight_policy.h"

namespace kavri::tex {
namespace {

struct TableStorage {
    double catmull_rom[kWeightTableRows * 4];
    double mitchell[kWeightTableRows * 4];
    double lanczos3[kWeightTableRows * 6];
    double cubic_bspline[kWeightTableRows * 4];
    double quintic_bspline[kWeightTableRows * 6];
    double lanczos2[kWeightTableRows * 4];
};

// Row r: the exact weights at the fraction r / 1023.
template <class K>
void fillTable(double* rows) noexcept {
    // Dividing by the row count less one puts the last row exactly at fraction 1, so lookupLerp
    // can blend up to it.
    for (int r = 0; r < kWeightTableRows; ++r)
        Exact<K>::weights(static_cast<double>(r) / 1023.0, rows + r * K::kTaps);
}

// Static storage keeps the returned pointers valid for the rest of the program.
TableStorage g_storage;

}  // namespace

FilterWeightTables buildFilterWeightTables() noexcept {
    TableStorage& s = g_storage;
    fillTable<CatmullRom>(s.catmull_rom);
    fillTable<Mitchell>(s.mitchell);
    fillTable<Lanczos3>(s.lanczos3);
    fillTable<CubicBspline>(s.cubic_bspline);
    fillTable<QuinticBspline>(s.quintic_bspline);
    fillTable<Lanczos2>(s.lanczos2);
    FilterWeightTables t;
    // The slot comes from kFilterIndex, so weightRows finds its kernel whatever the fill order.
    t.rows[kFilterIndex<CatmullRom>] = s.catmull_rom;
    t.rows[kFilterIndex<Mitchell>] = s.mitchell;
    t.rows[kFilterIndex<Lanczos3>] = s.lanczos3;
    t.rows[kFilterIndex<CubicBspline>] = s.cubic_bspline;
    t.rows[kFilterIndex<QuinticBspline>] = s.quintic_bspline;
    t.rows[kFilterIndex<Lanczos2>] = s.lanczos2;
    return t;
}

}  // namespace kavri::tex
