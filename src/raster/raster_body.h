// The shared frame of every job-rasterizer body: the job and element
// records a walk reads, the frame-wide buffer policy, and the steps every walk runs per group of
// eight lanes (live lanes, depth test, depth store, covered spans).
#pragma once

#include <algorithm>
#include <cstdint>

#include "camera/sample_grid.h"
#include "core/batch.h"
#include "raster/job_stats.h"
#include "raster/raster_records.h"
#include "raster/raster_scratch.h"
#include "raster/shade_interp.h"

namespace kavri {

namespace tri3 {

inline constexpr F64x8 kLaneIndex = {V4d{0, 1, 2, 3}, V4d{4, 5, 6, 7}};

// The regular sub-pixel centres (a camera without lens model), computed as
// the grid builder computes them: col_base and row_base are the frame
// sub-pixel column and row of the job's local (0, 0), so local column c is
// frame column col_base + c, exactly. The same for every element of a job
// (JobState::regular).
struct RegularPositions {
    double col_base, row_base, inv_n, half_n;
    double rowY(std::uint64_t row) const noexcept { return regularSubpxCentre(row_base + double(row), inv_n, half_n); }
    F64x8 atCols(F64x8 cols) const noexcept {
        return regularSubpxCentre(F64x8::splat(col_base) + cols, F64x8::splat(inv_n), F64x8::splat(half_n));
    }
    F64x8 sx(std::uint64_t, std::uint64_t c) const noexcept { return atCols(F64x8::splat(double(c)) + kLaneIndex); }
    F64x8 sy(std::uint64_t row, std::uint64_t) const noexcept { return F64x8::splat(rowY(row)); }
    // The y positions of rows row + offsets (whole), one a lane (each its
    // rowY): by default rows row .. row + 7.
    F64x8 rowsY(std::uint64_t row, F64x8 offsets = kLaneIndex) const noexcept {
        return regularSubpxCentre(F64x8::splat(row_base) + (F64x8::splat(double(row)) + offsets),
                                  F64x8::splat(inv_n), F64x8::splat(half_n));
    }
};

// Fills the job's tables of regular centres in s (centre_x, centre_y) from
// its positions: each entry the value pos.sx or pos.rowsY forms for its
// column or row, eight at a time.
inline void fillRegularCentres(RasterScratch& s, const RegularPositions& pos) noexcept {
    const std::uint64_t cols = s.row_width + kCentrePad;
    std::uint64_t c = 0;
    for (; c + 8 <= cols; c += 8) pos.sx(0, c).store(s.centre_x + c);
    for (; c < cols; ++c) s.centre_x[c] = pos.sx(0, c)[0];
    // Entry k of a run is row 2k (the even run) or 2k + 1 (the odd one).
    constexpr F64x8 even = {V4d{0, 2, 4, 6}, V4d{8, 10, 12, 14}}, odd = {V4d{1, 3, 5, 7}, V4d{9, 11, 13, 15}};
    const std::uint64_t run = s.centre_run;
    std::uint64_t k = 0;
    for (; k + 8 <= run; k += 8) {
        pos.rowsY(2 * k, even).store(s.centre_y + k);
        pos.rowsY(2 * k, odd).store(s.centre_y + run + k);
    }
    for (; k < run; ++k) {
        s.centre_y[k] = pos.rowY(2 * k);
        s.centre_y[run + k] = pos.rowY(2 * k + 1);
    }
}

// The y positions of eight pairs of rows of an element's box from the job's
// table of regular centres (fillRegularCentres): for the sixteen rows from
// base (row0 + 16 m, row0 the box's first row), the upper rows base + 2i
// and the lower rows base + 2i + 1, one pair a lane, the values
// pos.rowsY(base, kPairUpperRows) and pos.rowsY(base, kPairLowerRows) give.
// Rows of one parity are neighbours in their run, so each is one load.
struct PairRowsY {
    const double* upper;
    const double* lower;
    std::uint64_t row0;
    // Row r is entry r >> 1 of its parity's run (the even run first, the
    // odd one run entries on). The upper rows start at entry row0 >> 1 of
    // row0's run, the lower ones at entry (row0 + 1) >> 1 of the other run:
    // row0 >> 1 for an even row0, one more for an odd one. From h, entry
    // row0 >> 1 of the even run, that is two selects and no products.
    static PairRowsY of(const RasterScratch& s, std::uint64_t row0) noexcept {
        const std::uint64_t run = s.centre_run;
        const double* const h = s.centre_y + (row0 >> 1);
        const bool odd = (row0 & 1) != 0;
        return {odd ? h + run : h, odd ? h + 1 : h + run, row0};
    }
    [[gnu::always_inline]] F64x8 upperY(std::uint64_t base) const noexcept {
        return F64x8::load(upper + ((base - row0) >> 1));
    }
    [[gnu::always_inline]] F64x8 lowerY(std::uint64_t base) const noexcept {
        return F64x8::load(lower + ((base - row0) >> 1));
    }
};

}  // namespace tri3

// The state of the running job that every element body reads.
template <class Buf, class Stats>
struct JobState {
    const RasterFrameParams& params;
    const RasterJob& job;
    RasterScratch& s;
    Buf& buf;
    Stats& stats;
    std::uint64_t n;  // sub-pixel factor
    // The regular sub-pixel centres of the job, from the frame sub-pixel of
    // its local (0, 0) (n times the first pixel of the job rectangle), with
    // their step and half step: once per job.
    tri3::RegularPositions regular;

    JobState(const RasterFrameParams& params_, const RasterJob& job_, RasterScratch& s_, Buf& buf_, Stats& stats_,
             std::uint64_t n_, SignedRect px) noexcept
        : params(params_),
          job(job_),
          s(s_),
          buf(buf_),
          stats(stats_),
          n(n_),
          regular{double(std::int64_t(n_) * px.x0), double(std::int64_t(n_) * px.y0), 1.0 / double(n_),
                  0.5 / double(n_)} {}
};

// One element as its body sees it: the element box in local sub-pixels
// (rows [row0, row1), columns [col0, col1)) and the frame sub-pixel of its
// first sample (gx, gy).
template <class Buf, class Stats>
struct ElementCtx {
    JobState<Buf, Stats>& j;
    const ElementRef& ref;
    const MeshPrep& prep;
    const MeshPrepExtra* extra;  // nullptr when the mesh has none
    std::uint64_t row0, row1, col0, col1;
    std::int64_t gx, gy;
};

// An element box in a job's local sub-pixels (rows [row0, row1), columns
// [col0, col1), modulo 2^64) and the frame sub-pixel of its first sample
// (gx, gy), as ElementCtx holds them.
struct LocalBox {
    std::uint64_t row0, row1, col0, col1;
    std::int64_t gx, gy;
};

// The sub-pixel factor n and the first pixel of a job rectangle, which
// place an element's box in the job's local sub-pixels: the ends as
// n (x - px.x0) and n (y - px.y0), the first ones as the first frame
// sub-pixel less n px.x0 and n px.y0 (the same values modulo 2^64).
struct JobOrigin {
    std::uint64_t n, base_x, base_y;
    std::int64_t x0, y0;
    static JobOrigin of(std::uint64_t n, SignedRect px) noexcept {
        return {n, n * std::uint64_t(std::int64_t(px.x0)), n * std::uint64_t(std::int64_t(px.y0)), px.x0, px.y0};
    }
    [[gnu::always_inline]] LocalBox box(const ElementRef& ref) const noexcept {
        const std::int64_t gx = std::int64_t(n) * ref.x0, gy = std::int64_t(n) * ref.y0;
        return {std::uint64_t(gy) - base_y, n * std::uint64_t(std::int64_t(ref.y1) - y0), std::uint64_t(gx) - base_x,
                n * std::uint64_t(std::int64_t(ref.x1) - x0), gx, gy};
    }
};

// A run of a job's element references that all belong to one mesh, as the
// body of the mesh's (type, kind) pair receives it; px is the job rectangle
// in pixels.
template <class Buf, class Stats>
struct ElementRun {
    JobState<Buf, Stats>& j;
    const ElementRef* refs;
    std::uint64_t count;
    const MeshPrep& prep;
    const MeshPrepExtra* extra;  // nullptr when the mesh has none
    SignedRect px;
};

// Stores of a batch's passing lanes into one plane (p points at lane 0):
// only the passing lanes (shared planes), or a full-width blend (a worker's
// own planes).
using StoreByLane = MaskedLaneStore;
using StoreBlended = BlendedLaneStore;

// The frame-wide buffer family: the job writes its passing samples straight
// into the shared GlobalSubpxBuffer, one store per lane, and resolves
// nothing.
struct FrameWideBuf {
    static constexpr bool store_by_lane = true;
    static constexpr bool filter_walks = true;  // per-filter textured walks in mode none
    static constexpr bool counts_jobs = true;
    static FrameWideBuf begin(RasterContext& ctx, RasterWorker& w, const RasterJob& job) noexcept;
    using Store = StoreByLane;
    BufferPlacement place;

    void clear(RasterScratch& s) noexcept;
    std::uint64_t outIndex(std::uint64_t row, std::uint64_t col) const noexcept {
        // Buffer row and column as unsigned 32-bit values (the job lies in
        // the buffer), product and sum in 64 bits.
        const std::uint32_t br = std::uint32_t(std::int64_t(row) + place.job_origin_y - place.buffer_origin_y);
        const std::uint32_t bc = std::uint32_t(std::int64_t(col) + place.job_origin_x - place.buffer_origin_x);
        return std::uint64_t(br) * place.buffer_row_stride + bc;
    }
    Err finish(const RasterFrameParams&, const RasterJob&, RasterScratch&) noexcept { return Err::Ok; }
};

// Whether a buffer family's value planes are indexed as the job scratch's
// depth plane: outIndex(row, col) is row * s.row_width + col of the job's
// scratch s (Buf::scratch_indexed).
template <class Buf>
inline constexpr bool scratchIndexed = requires { requires Buf::scratch_indexed; };

// Sets the depth plane of the whole scratch to minus infinity and every row's
// span to (row_width, 0).
void clearJobDepthAndSpans(RasterScratch& s) noexcept;
inline void FrameWideBuf::clear(RasterScratch& s) noexcept { clearJobDepthAndSpans(s); }

// Body steps shared by every walk, for one group of eight lanes at local
// (row, c) with the given candidates and new reciprocal depths d: the depth
// test (stored <= d + 1e-12, a NaN fails) and the blended depth store.
// Returns the passing lanes, as a vector mask (the blends and stores of the
// group use it as it is).
// depthPassAt takes the depth of lane 0 as dp (a walk that keeps its row's
// depth pointer).
template <class Stats>
[[gnu::always_inline]] inline M64x8 depthPassAt(Stats& stats, double* dp, M64x8 cand, F64x8 d) noexcept {
    const F64x8 old = F64x8::load(dp);
    const M64x8 pass = cand & (old <= d + F64x8::splat(1e-12));
    stats.depthTests(cand.laneMask(), pass.laneMask());
    if (pass.any()) select(pass, d, old).store(dp);
    return pass;
}
template <class Buf, class Stats>
[[gnu::always_inline]] inline M64x8 depthPassLanes(JobState<Buf, Stats>& j, std::uint64_t row, std::uint64_t c,
                                                   M64x8 cand, F64x8 d) noexcept {
    return depthPassAt(j.stats, j.s.depth + row * j.s.row_width + c, cand, d);
}
template <class Buf, class Stats>
[[gnu::always_inline]] inline LaneMask depthPass(JobState<Buf, Stats>& j, std::uint64_t row, std::uint64_t c,
                                                 LaneMask cand, F64x8 d) noexcept {
    return depthPassLanes(j, row, c, M64x8::fromLaneMask(cand), d).laneMask();
}

// The covered span of a row, [lo, hi] inclusive, from the passing lanes of
// its groups, added left to right (each group right of the ones before it):
// only the first and the last group with a passing lane are kept, and the
// span is worked out and merged into the row's span once. The bits of a
// group are those of its lanes from c (up to 32: a walk may hand over the
// lanes of several groups of one row at once).
struct RowCover {
    std::uint64_t first_c = 0, last_c = 0;
    unsigned first_bits = 0, last_bits = 0;
    void add(std::uint64_t c, LaneMask pass) noexcept {
        if (first_bits == 0) {
            first_c = c;
            first_bits = pass.bits;
        }
        last_c = c;
        last_bits = pass.bits;
    }
    // Without a branch on the bits: whether a new element widens a row's
    // span follows no pattern a predictor learns. A cover without a passing
    // lane has the span [all ones, 0], which leaves the row's span as it is.
    void mergeInto(RasterScratch& s, std::uint64_t row) const noexcept {
        mergeInto(s.row_min_col, s.row_max_col, row);
    }
    // The same, given the scratch's two span planes (a walk that keeps them).
    void mergeInto(std::uint64_t* row_min_col, std::uint64_t* row_max_col, std::uint64_t row) const noexcept {
        const std::uint64_t none = 0 - std::uint64_t(first_bits == 0), one = 1;
        const std::uint64_t lo = (first_c + std::uint64_t(__builtin_ctzll(first_bits | one << 32))) | none;
        const std::uint64_t hi = (last_c + std::uint64_t(63 - __builtin_clzll(last_bits | one))) & ~none;
        widen(row_min_col, row_max_col, row, lo, hi);
    }
    // A cover of one group whose passing lanes (bits, at least one) start at
    // c, merged at once: the span mergeInto gives, without its case of no
    // lane.
    static void mergeGroup(std::uint64_t* row_min_col, std::uint64_t* row_max_col, std::uint64_t row,
                           std::uint64_t c, unsigned bits) noexcept {
        widen(row_min_col, row_max_col, row, c + std::uint64_t(__builtin_ctz(bits)),
              c + std::uint64_t(31 - __builtin_clz(bits)));
    }
    static void widen(std::uint64_t* row_min_col, std::uint64_t* row_max_col, std::uint64_t row, std::uint64_t lo,
                      std::uint64_t hi) noexcept {
        row_min_col[row] = std::min(row_min_col[row], lo);
        row_max_col[row] = std::max(row_max_col[row], hi);
    }
};

// The scratch planes that the depth test and the covered spans write. A walk
// that keeps a copy for the whole element reads them once: the stores of its
// groups cannot alias a local copy.
struct GroupPlanes {
    double* depth;
    std::uint64_t row_width;
    std::uint64_t* row_min_col;
    std::uint64_t* row_max_col;
    static GroupPlanes of(const RasterScratch& s) noexcept {
        return {s.depth, s.row_width, s.row_min_col, s.row_max_col};
    }
};

// depthPass, then the covered span of the row widened by the passing lanes;
// with `vector`, the passing lanes also as the vector mask of the depth test.
template <class Stats>
[[gnu::always_inline]] inline LaneMask passLanesAt(Stats& stats, const GroupPlanes& p, std::uint64_t row,
                                                   std::uint64_t c, LaneMask cand, F64x8 d,
                                                   M64x8* vector = nullptr) noexcept {
    const M64x8 m = depthPassAt(stats, p.depth + row * p.row_width + c, M64x8::fromLaneMask(cand), d);
    const LaneMask pass = m.laneMask();
    if (pass.any()) RowCover::mergeGroup(p.row_min_col, p.row_max_col, row, c, pass.bits);
    if (vector != nullptr) *vector = m;
    return pass;
}

// The shading of a group's passing lanes through Store, handed over as a
// vector mask to a shading that takes one, else as lane bits.
template <class Store, class Shade, class Weights>
[[gnu::always_inline]] inline void shadeGroup(Shade& shade, const Weights& w, M64x8 pass, LaneMask bits,
                                              std::uint64_t out, const PlaneSet& values, const BatchPos& pos) noexcept {
    if constexpr (requires { shade.template batch<Store>(w, pass, out, values, pos); })
        shade.template batch<Store>(w, pass, out, values, pos);
    else
        shade.template batch<Store>(w, bits, out, values, pos);
}

// Whether a shading has a held form for N-node weights over Count planes
// (Shade::held<N, Count>).
template <int N, class Count, class Shade>
inline constexpr bool kHeldFormOf = requires(Shade& shade) { shade.template held<N, Count>(); };

// The shading a walk of one element with N-node weights holds over its
// batches: the shading's own held form (Shade::held<N, Count>, a copy of
// what its batches read, which the walk's stores cannot alias) where it has
// one, else the shading itself. Count is BufferPlanes, or OnePlane for a
// walk over a buffer of exactly one value plane (holdsOnePlane).
template <int N, class Count = BufferPlanes, class Shade>
[[gnu::always_inline]] inline decltype(auto) heldShade(Shade& shade) noexcept {
    if constexpr (kHeldFormOf<N, Count, Shade>)
        return shade.template held<N, Count>();
    else
        return (shade);
}

// heldShade as a value a function object can carry in its own copy: the
// held form itself where the shading has one, else the shading's address
// (ShadeRef); shadeOf gives back what heldShade gives. A walk whose groups
// are shaded through a function object that is copied once per element
// (the Newton sweep) holds the shading so, out of reach of its stores.
template <class Shade>
struct ShadeRef {
    Shade* shade;
};
template <int N, class Count = BufferPlanes, class Shade>
[[gnu::always_inline]] inline auto heldShadeValue(Shade& shade) noexcept {
    if constexpr (kHeldFormOf<N, Count, Shade>)
        return heldShade<N, Count>(shade);
    else
        return ShadeRef<Shade>{&shade};
}
template <class Held>
[[gnu::always_inline]] inline const Held& shadeOf(const Held& held) noexcept {
    return held;
}
template <class Shade>
[[gnu::always_inline]] inline Shade& shadeOf(const ShadeRef<Shade>& ref) noexcept {
    return *ref.shade;
}

// Whether a shading has a held form of one value plane (which only a walk
// over a buffer of one plane may hold).
template <int N, class Shade>
inline constexpr bool holdsOnePlane = kHeldFormOf<N, OnePlane, Shade>;

// The live lanes of the group at c in a row whose columns end at col1.
inline LaneMask liveLanes(std::uint64_t c, std::uint64_t col1) noexcept {
    const std::uint64_t left = col1 - c;
    return {std::uint8_t(left >= 8 ? 0xffu : (1u << left) - 1u)};
}

// The same as a vector mask.
inline M64x8 liveLaneVector(std::uint64_t c, std::uint64_t col1) noexcept {
    const std::uint64_t left = col1 - c;
    return M64x8::firstLanes(left >= 8 ? 8 : std::int64_t(left));
}

}  // namespace kavri
