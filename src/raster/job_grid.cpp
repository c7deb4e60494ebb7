#include <cmath>
#include <cstring>

#include "camera/sample_grid.h"
#include "raster/raster_job.h"

namespace kavri {

namespace {

// Builds the positions of pixel rectangle r, a part of the job rectangle px,
// into their places of the job's grid.
Err buildPart(const RenderCamera& cam, SignedRect px, SignedRect r, RasterScratch& s) noexcept {
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return Err::Ok;
    const std::uint64_t n = cam.sub_sample;
    const std::uint64_t o = n * std::uint64_t(std::int64_t(r.y0) - px.y0) * s.row_width +
                            n * std::uint64_t(std::int64_t(r.x0) - px.x0);
    // The y half stays plane_len after the x half: the part's own grid is
    // 2 plane_len long from its first x position.
    return buildSubpxSampleGrid(cam, r.x0, r.x1, r.y0, r.y1, s.row_width, s.sample_grid + o, 2 * s.plane_len,
                                GridFailure::nan_and_continue);
}

std::int32_t clampI32(std::int32_t v, std::int32_t lo, std::int32_t hi) noexcept { return v < lo ? lo : v > hi ? hi : v; }

// The part of pixel rectangle px inside the camera's image (empty where
// they do not meet).
SignedRect imagePart(const RenderCamera& cam, SignedRect px) noexcept {
    const std::int32_t W = std::int32_t(cam.pixels_x), H = std::int32_t(cam.pixels_y);
    return {clampI32(px.x0, 0, W), clampI32(px.y0, 0, H), clampI32(px.x1, 0, W), clampI32(px.y1, 0, H)};
}

// The regular x of every column of a job ws columns wide from px's first
// sub-pixel column into rx, and NaN in the columns after them up to the
// next multiple of eight (rx holds that many). Returns the last group's
// tail: NaN in its lanes past ws, 0 in the others (0 everywhere when ws is
// a multiple of eight).
F64x8 columnCentres(SignedRect px, std::uint64_t n, std::uint64_t ws, double* rx) noexcept {
    const double inv_n = 1.0 / double(n), half_n = 0.5 / double(n);
    const double col_base = double(std::int64_t(n) * px.x0);
    const std::uint64_t full = ws & ~std::uint64_t(7), groups = (ws + 7) & ~std::uint64_t(7);
    for (std::uint64_t c = 0; c < ws; ++c) rx[c] = regularSubpxCentre(col_base + double(c), inv_n, half_n);
    for (std::uint64_t c = ws; c < groups; ++c) rx[c] = __builtin_nan("");
    return full < ws ? F64x8::load(rx + full) - F64x8::load(rx + full) : F64x8::splat(0.0);
}

// The box of the offsets from their lanes' least and greatest x and y
// offsets (an infinity where a lane took none), widened by kWiden pixels
// and bounded where finite and at most kLimit pixels from the centres.
GridOffsets widenedOffsets(F64x8 xl, F64x8 xh, F64x8 yl, F64x8 yh) noexcept {
    constexpr double kWiden = 0x1p-16, kLimit = 0x1p16;
    GridOffsets o{laneMin(xl) - kWiden, laneMax(xh) + kWiden, laneMin(yl) - kWiden, laneMax(yh) + kWiden, false};
    o.bounded = std::fabs(o.x_lo) <= kLimit && std::fabs(o.x_hi) <= kLimit && std::fabs(o.y_lo) <= kLimit &&
                std::fabs(o.y_hi) <= kLimit;
    return o;
}

// The box of the offsets of the grid of job rectangle px from the regular
// sub-pixel centres (computed as the grid builder computes them). NaN
// offsets stay out: a lane at a NaN position is never drawn. The box is widened by kWiden pixels, far more than the rounding of
// an offset (positions below 2^24 pixels round to 2^-29), and is bounded
// only when finite and at most kLimit pixels from the regular centres.
//
// The offsets themselves are never formed: subtracting one centre is
// monotonic, so the least (greatest) offset of a row's y positions, all
// taken from the row's one centre, is the row's least (greatest) y position
// less that centre, and likewise for a column's x positions, which share
// the column's centre. The rows give the y bounds, the columns the x
// bounds, each from the plain minimum and maximum of its positions: the
// same numbers as the offset of every position folded one by one.
GridOffsets gridOffsetsOf(SignedRect px, std::uint64_t n, RasterScratch& s) noexcept {
    const std::uint64_t ws = n * std::uint64_t(std::int64_t(px.x1) - px.x0);
    const std::uint64_t hs = n * std::uint64_t(std::int64_t(px.y1) - px.y0);
    const double inv_n = 1.0 / double(n), half_n = 0.5 / double(n);
    const double row_base = double(std::int64_t(n) * px.y0);
    const double inf = __builtin_inf();
    double* const rx = s.col_terms;
    const std::uint64_t full = ws & ~std::uint64_t(7), groups = (ws + 7) & ~std::uint64_t(7);
    const F64x8 tail = columnCentres(px, n, ws, rx);
    const double* const gx = s.sample_grid;
    const double* const gy = s.sample_grid + s.plane_len;
    const std::uint64_t rw = s.row_width;
    // min and max keep their second operand where the first is NaN: NaN
    // positions, and the lanes past the row's end (NaN there through the
    // tail, 0 elsewhere; a -0 position made +0 by it gives the same offset,
    // the centre being never 0), are left out.
    const F64x8 pinf = F64x8::splat(inf), ninf = F64x8::splat(-inf);
    // [lo, hi] widened to hold the lanes of v (NaN lanes leave it as it is).
    const auto widen = [](F64x8 v, F64x8& lo, F64x8& hi) {
        lo = min(v, lo);
        hi = max(v, hi);
    };
    // Each pass takes two groups of eight at a time where it can: fewer
    // steps of its loop per position.
    F64x8 yl = pinf, yh = ninf;
    for (std::uint64_t r = 0; r < hs; ++r) {
        const double* const py_row = gy + r * rw;
        F64x8 lo = pinf, hi = ninf, lo2 = pinf, hi2 = ninf;
        std::uint64_t c = 0;
        for (; c + 16 <= full; c += 16) {
            widen(F64x8::load(py_row + c), lo, hi);
            widen(F64x8::load(py_row + c + 8), lo2, hi2);
        }
        if (c < full) widen(F64x8::load(py_row + c), lo, hi);
        if (full < ws) widen(F64x8::load(py_row + full) + tail, lo2, hi2);
        const F64x8 ry = F64x8::splat(regularSubpxCentre(row_base + double(r), inv_n, half_n));
        yl = min(min(lo, lo2) - ry, yl);
        yh = max(max(hi, hi2) - ry, yh);
    }
    F64x8 xl = pinf, xh = ninf;
    // A lane past the row's end meets its NaN centre.
    const auto foldColumns = [&](std::uint64_t c, F64x8 lo, F64x8 hi) {
        const F64x8 x = F64x8::load(rx + c);
        xl = min(lo - x, xl);
        xh = max(hi - x, xh);
    };
    std::uint64_t c = 0;
    for (; c + 16 <= groups; c += 16) {
        F64x8 lo = pinf, hi = ninf, lo2 = pinf, hi2 = ninf;
        for (std::uint64_t r = 0; r < hs; ++r) {
            const double* const p = gx + r * rw + c;
            widen(F64x8::load(p), lo, hi);
            widen(F64x8::load(p + 8), lo2, hi2);
        }
        foldColumns(c, lo, hi);
        foldColumns(c + 8, lo2, hi2);
    }
    if (c < groups) {
        F64x8 lo = pinf, hi = ninf;
        for (std::uint64_t r = 0; r < hs; ++r) widen(F64x8::load(gx + r * rw + c), lo, hi);
        foldColumns(c, lo, hi);
    }
    return widenedOffsets(xl, xh, yl, yh);
}

// What a copy of table rows gathers as it goes: nothing.
struct NoFold {
    void chunk(std::uint64_t, F64x8, F64x8) noexcept {}
    void rowEnd(std::uint64_t, const double*, const double*) noexcept {}
};

// Copies `rows` rows of `len` positions of the camera's table from row tr0,
// column tc0, into the grid's planes at gx and gy (rows rw apart). The
// table's rows lie far apart, each of the job's rows two short runs of it:
// while a row is copied, eight positions at a time, the same columns kAhead
// rows below are asked for, so that their lines are on their way before
// their own copy. Fold sees every whole group of eight as it is copied
// (chunk: its first column and its x and y positions) and each row once
// it is copied (rowEnd: its copied x and y positions).
template <class Fold>
[[gnu::always_inline]] inline void copyTableRows(const NdArray& t, std::uint64_t tr0, std::uint64_t tc0,
                                                 std::uint64_t rows, std::uint64_t len, double* gx, double* gy,
                                                 std::uint64_t rw, Fold&& fold) noexcept {
    constexpr std::uint64_t kAhead = 8;
    const std::uint64_t whole = len & ~std::uint64_t(7);
    const std::uint64_t ts = t.strides[0];
    const double* const tx = &t.at(tr0, tc0, 0);
    const double* const ty = &t.at(tr0, tc0, 1);
    for (std::uint64_t i = 0; i < rows; ++i) {
        const double* const sx = tx + i * ts;
        const double* const sy = ty + i * ts;
        double* const dx = gx + i * rw;
        double* const dy = gy + i * rw;
        // The rows past the last have no copy to come: the last row is
        // asked for instead (harmless, inside the table).
        const std::uint64_t ahead = (i + kAhead < rows ? kAhead : rows - 1 - i) * ts;
        for (std::uint64_t c = 0; c < whole; c += 8) {
            __builtin_prefetch(sx + ahead + c, 0, 2);
            __builtin_prefetch(sy + ahead + c, 0, 2);
            const F64x8 x = F64x8::load(sx + c), y = F64x8::load(sy + c);
            x.store(dx + c);
            y.store(dy + c);
            fold.chunk(c, x, y);
        }
        if (whole < len) {
            std::memcpy(dx + whole, sx + whole, (len - whole) * sizeof(double));
            std::memcpy(dy + whole, sy + whole, (len - whole) * sizeof(double));
        }
        fold.rowEnd(i, dx, dy);
    }
}

// What the copy of a whole job gathers for its grid offsets: the numbers
// of gridOffsetsOf, taken from the positions in registers as they are
// copied (the copy waits on the table's lines, so this costs next to
// nothing), not from a second pass over the copied grid. Each row's least
// and greatest y less the row's centre; each group of eight columns' least
// and greatest x over the rows so far, in xlo and xhi (its lanes past the
// job's last column meet NaN centres at the end); the last, partial group
// of a row taken from the copied row, its lanes past the job's end made NaN
// by the tail.
struct OffsetFold {
    double* xlo;
    double* xhi;
    std::uint64_t whole, len;
    F64x8 tail;
    double row_base, inv_n, half_n;
    F64x8 lo, hi;
    F64x8 yl, yh;

    OffsetFold(double* lo_plane, double* hi_plane, std::uint64_t ws, F64x8 t, double rb, double in, double hn) noexcept
        : xlo(lo_plane), xhi(hi_plane), whole(ws & ~std::uint64_t(7)), len(ws), tail(t), row_base(rb), inv_n(in),
          half_n(hn) {
        const F64x8 pinf = F64x8::splat(__builtin_inf()), ninf = F64x8::splat(-__builtin_inf());
        lo = yl = pinf;
        hi = yh = ninf;
        for (std::uint64_t c = 0; c < ws; c += 8) {
            pinf.store(xlo + c);
            ninf.store(xhi + c);
        }
    }
    [[gnu::always_inline]] void column(std::uint64_t c, F64x8 x) noexcept {
        min(x, F64x8::load(xlo + c)).store(xlo + c);
        max(x, F64x8::load(xhi + c)).store(xhi + c);
    }
    [[gnu::always_inline]] void chunk(std::uint64_t c, F64x8 x, F64x8 y) noexcept {
        column(c, x);
        lo = min(y, lo);
        hi = max(y, hi);
    }
    [[gnu::always_inline]] void rowEnd(std::uint64_t i, const double* dx, const double* dy) noexcept {
        if (whole < len) {
            column(whole, F64x8::load(dx + whole));
            const F64x8 y = F64x8::load(dy + whole) + tail;
            lo = min(y, lo);
            hi = max(y, hi);
        }
        const F64x8 ry = F64x8::splat(regularSubpxCentre(row_base + double(i), inv_n, half_n));
        yl = min(lo - ry, yl);
        yh = max(hi - ry, yh);
        lo = F64x8::splat(__builtin_inf());
        hi = F64x8::splat(-__builtin_inf());
    }
};

// A job inside the image: its positions are the table's, copied whole (as
// buildGrid copies them), with its grid offsets gathered by the copy.
GridOffsets copyInterior(const RenderCamera& cam, SignedRect px, RasterScratch& s) noexcept {
    const std::uint64_t n = cam.sub_sample, rw = s.row_width;
    const std::uint64_t ws = n * std::uint64_t(std::int64_t(px.x1) - px.x0);
    const std::uint64_t hs = n * std::uint64_t(std::int64_t(px.y1) - px.y0);
    const std::uint64_t groups = (ws + 7) & ~std::uint64_t(7);
    // The column centres and the columns' bounds in the column terms
    // (per-element scratch of the walks, free between elements: three rows
    // of row_width + 8, at least three times groups).
    double* const rx = s.col_terms;
    const F64x8 tail = columnCentres(px, n, ws, rx);
    OffsetFold fold(rx + groups, rx + 2 * groups, ws, tail, double(std::int64_t(n) * px.y0), 1.0 / double(n),
                    0.5 / double(n));
    copyTableRows(cam.subpx_center_table, n * std::uint64_t(px.y0), n * std::uint64_t(px.x0), hs, ws, s.sample_grid,
                  s.sample_grid + s.plane_len, rw, fold);
    F64x8 xl = F64x8::splat(__builtin_inf()), xh = F64x8::splat(-__builtin_inf());
    for (std::uint64_t c = 0; c < groups; c += 8) {
        const F64x8 x = F64x8::load(rx + c);
        xl = min(F64x8::load(fold.xlo + c) - x, xl);
        xh = max(F64x8::load(fold.xhi + c) - x, xh);
    }
    return widenedOffsets(xl, xh, fold.yl, fold.yh);
}

Err buildGrid(const RenderCamera& cam, SignedRect px, RasterScratch& s) noexcept {
    const NdArray& t = cam.subpx_center_table;
    if (t.count == 0) return buildPart(cam, px, px, s);
    // The camera's table holds every sub-pixel centre of the image, computed
    // by the same builder: copy the part of the job inside the image (each
    // table row holds its x positions, then its y positions) and build only
    // the halo around it.
    const SignedRect in = imagePart(cam, px);
    if (in.x0 >= in.x1 || in.y0 >= in.y1) return buildPart(cam, px, px, s);
    const std::uint64_t n = cam.sub_sample, rw = s.row_width;
    const std::uint64_t tr0 = n * std::uint64_t(in.y0), tc0 = n * std::uint64_t(in.x0);
    const std::uint64_t r0 = n * std::uint64_t(in.y0 - px.y0), r1 = n * std::uint64_t(in.y1 - px.y0);
    const std::uint64_t c0 = n * std::uint64_t(in.x0 - px.x0), c1 = n * std::uint64_t(in.x1 - px.x0);
    double* gx = s.sample_grid;
    double* gy = s.sample_grid + s.plane_len;
    copyTableRows(t, tr0, tc0, r1 - r0, c1 - c0, gx + r0 * rw + c0, gy + r0 * rw + c0, rw, NoFold{});
    Err first = Err::Ok;
    const SignedRect parts[4] = {
        {px.x0, px.y0, px.x1, in.y0},  // above the image
        {px.x0, in.y0, in.x0, in.y1},  // left of it
        {in.x1, in.y0, px.x1, in.y1},  // right of it
        {px.x0, in.y1, px.x1, px.y1},  // below it
    };
    for (const SignedRect& p : parts) {
        const Err e = buildPart(cam, px, p, s);
        if (first == Err::Ok) first = e;
    }
    return first;
}

}  // namespace

void askJobSampleGrid(const RenderCamera& cam, SignedRect px) noexcept {
    const NdArray& t = cam.subpx_center_table;
    if (t.count == 0) return;
    const SignedRect in = imagePart(cam, px);
    if (in.x0 >= in.x1 || in.y0 >= in.y1) return;
    const std::uint64_t n = cam.sub_sample, len = n * std::uint64_t(in.x1 - in.x0);
    const std::uint64_t tr0 = n * std::uint64_t(in.y0), tr1 = n * std::uint64_t(in.y1), tc0 = n * std::uint64_t(in.x0);
    for (std::uint64_t tr = tr0; tr < tr1; ++tr) {
        const double* const x = &t.at(tr, tc0, 0);
        const double* const y = &t.at(tr, tc0, 1);
        for (std::uint64_t c = 0; c < len; c += 8) {
            __builtin_prefetch(x + c, 0, 2);
            __builtin_prefetch(y + c, 0, 2);
        }
    }
}

Err buildJobSampleGrid(const RenderCamera& cam, SignedRect px, RasterScratch& s) noexcept {
    // A job inside the image (px its own image part, not empty).
    const SignedRect in = imagePart(cam, px);
    if (cam.subpx_center_table.count != 0 && !regularSampleGrid(cam.lens) && in.x0 == px.x0 && in.y0 == px.y0 &&
        in.x1 == px.x1 && in.y1 == px.y1 && px.x0 < px.x1 && px.y0 < px.y1) {
        s.grid_offsets = copyInterior(cam, px, s);
        return Err::Ok;
    }
    const Err e = buildGrid(cam, px, s);
    s.grid_offsets = regularSampleGrid(cam.lens) ? GridOffsets{} : gridOffsetsOf(px, cam.sub_sample, s);
    return e;
}

}  // namespace kavri
