// The 1024-row weight tables of the six kernels and the two lookups of the
// table weight modes. Row r of a table holds the kernel's tap weights at the
// fraction r / 1023, taps from the most negative offset on. The tables are
// built once, on first use, by whichever thread gets there first (the others
// wait), and are never written again.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/batch.h"
#include "core/numconv.h"
#include "texture/filter_kernels.h"

namespace kavri::tex {

inline constexpr int kWeightTableRows = 1024;

struct FilterWeightTables {
    const double* rows[6] = {};  // by filter index (TexSample value - 2), kTaps doubles per row
};

// Fills the six tables (called once, by filterWeightTables).
FilterWeightTables buildFilterWeightTables() noexcept;

// The six tables, built before the first return: the first callers wait
// under the language's guard of a local static until they are complete.
inline const FilterWeightTables& filterWeightTables() noexcept {
    static const FilterWeightTables tables = buildFilterWeightTables();
    return tables;
}

template <class K>
inline const double* weightRows() noexcept {
    return filterWeightTables().rows[kFilterIndex<K>];
}

// Position f * 1023 in the table, kept within [0, 1023]; NaN reads row 0.
inline double tablePosition(double f) noexcept {
    const double p = f * 1023.0;
    if (!(p > 0.0)) return 0.0;
    return p < 1023.0 ? p : 1023.0;
}

// Nearest-row lookup: the row at or below the fraction.
template <int N>
inline void lookupNearest(const double* rows, double f, double* w) noexcept {
    const std::int64_t r = f64ToI64(tablePosition(f));
    std::memcpy(w, rows + r * N, N * sizeof(double));
}

// Interpolated lookup: rows floor(p) and the next one (the last row at
// f = 1) blended by the remainder t.
template <int N>
inline void lookupLerp(const double* rows, double f, double* w) noexcept {
    const double p = tablePosition(f);
    const std::int64_t r0 = f64ToI64(p);
    const double t = p - static_cast<double>(r0);
    const std::int64_t r1 = (r0 < kWeightTableRows - 2 ? r0 : kWeightTableRows - 2) + 1;
    const double* a = rows + r0 * N;
    const double* b = rows + r1 * N;
    // Four taps at once, the same two products and sum per tap.
    V4d a4, b4;
    std::memcpy(&a4, a, sizeof a4);
    std::memcpy(&b4, b, sizeof b4);
    const V4d w4 = t * b4 + (1.0 - t) * a4;
    std::memcpy(w, &w4, sizeof w4);
    for (int k = 4; k < N; ++k) w[k] = t * b[k] + (1.0 - t) * a[k];
}

}  // namespace kavri::tex
