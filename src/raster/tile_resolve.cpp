#include "raster/tile_resolve.h"

#include <cstring>

#include "core/batch.h"

namespace kavri {

ResolveWindow makeResolveWindow(std::uint16_t cx0, std::uint16_t cy0, std::uint16_t cx1, std::uint16_t cy1,
                                std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                std::uint32_t n) noexcept {
    const std::uint64_t nn = n;
    ResolveWindow w;
    w.core_width = static_cast<std::uint16_t>(cx1 - cx0);
    w.core_height = static_cast<std::uint16_t>(cy1 - cy0);
    w.sample_width = static_cast<std::uint32_t>(x1) - static_cast<std::uint32_t>(x0);
    w.sample_height = static_cast<std::uint32_t>(y1) - static_cast<std::uint32_t>(y0);
    w.sample_width_sub = w.sample_width * nn;
    w.sample_height_sub = w.sample_height * nn;
    w.core_offset_x_sub = std::uint64_t(static_cast<std::uint32_t>(std::int32_t(cx0)) - static_cast<std::uint32_t>(x0)) * nn;
    w.core_offset_y_sub = std::uint64_t(static_cast<std::uint32_t>(std::int32_t(cy0)) - static_cast<std::uint32_t>(y0)) * nn;
    return w;
}

namespace {

// Union of the covered spans of scratch rows [r0 - dy, r1 + dy], clipped to
// the rows in use. False when none of them is covered.
inline bool bandSpan(CoveredSpans s, std::uint64_t r0, std::uint64_t r1, std::uint64_t dy, std::uint64_t rows,
                     std::uint64_t* v, std::uint64_t* w) noexcept {
    if (rows == 0) return false;
    const std::uint64_t lo = r0 > dy ? r0 - dy : 0;
    std::uint64_t hi = r1 + dy;
    if (hi > rows - 1) hi = rows - 1;
    bool any = false;
    std::uint64_t vmin = ~std::uint64_t(0), wmax = 0;
    for (std::uint64_t r = lo; r <= hi; ++r) {
        const std::uint64_t a = s.row_min_col[r], b = s.row_max_col[r];
        if (a > b) continue;
        any = true;
        if (a < vmin) vmin = a;
        if (b > wmax) wmax = b;
    }
    *v = vmin;
    *w = wmax;
    return any;
}

inline double* frameRow(const NdArray& frame, std::uint64_t f, std::uint64_t y) noexcept {
    return frame.data + f * frame.strides[0] + y * frame.strides[1];
}

// Every core pixel row i of a resolve at factor n (1 for the copy) whose
// covered span, widened by dx and dy, reaches the core: row(i, u, a, z) with
// the scratch row u of its first sub-pixels and its run [a, z] of output
// columns; blank(i) for the other rows.
template <class Blank, class Row>
inline void coreRuns(const ResolveWindow& win, std::uint64_t n, CoveredSpans spans, std::uint64_t dx,
                     std::uint64_t dy, Blank&& blank, Row&& row) noexcept {
    const std::uint64_t e = win.core_offset_x_sub;
    for (std::uint64_t i = 0; i < win.core_height; ++i) {
        const std::uint64_t u = win.core_offset_y_sub + i * n;
        std::uint64_t v, w;
        if (!bandSpan(spans, u, u + n - 1, dy, win.sample_height_sub, &v, &w) || w + dx < e) {
            blank(i);
            continue;
        }
        const std::uint64_t vm = v > dx ? v - dx : 0;
        const std::uint64_t a = vm <= e ? 0 : (vm - e) / n;
        std::uint64_t z = (w + dx - e) / n;
        if (z > win.core_width - 1) z = win.core_width - 1;
        if (z < a) {
            blank(i);
            continue;
        }
        row(i, u, a, z);
    }
}

inline V4d load4(const double* p) noexcept {
    V4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(double* p, V4d v) noexcept { std::memcpy(p, &v, sizeof v); }

// True where the four lanes of a running sum add up to NaN.
inline bool mayBeNaN(V4d check) noexcept {
    const double all = pairwiseSum(check);
    return all != all;
}

// Box sum of output pixels [a, z] of one pixel row whose first scratch row
// starts at src (plane data + u * row_width + e), for n = 2, 4, 8: column
// sums over the n rows first (0 + row 0 + row 1 + ...), then the n column
// sums of a pixel left to right. Adds the column sums (the pixels for
// n = 2, and the pixels past the last eight columns) to check, which is NaN
// where a pixel is.
template <std::uint32_t N>
void boxRowColumnsFirst(const double* src, std::uint64_t row_width, std::uint64_t a, std::uint64_t z, double inv,
                        double* out, V4d& check) noexcept {
    constexpr std::uint64_t per8 = 8 / N;  // output pixels per eight columns
    std::uint64_t k = a;
    const V4d zero = {0, 0, 0, 0};
    V4d sum = check;
    for (; k + per8 <= z + 1; k += per8) {
        const double* c = src + k * N;
        V4d lo = zero + load4(c), hi = zero + load4(c + 4);
        for (std::uint32_t r = 1; r < N; ++r) {
            lo += load4(c + r * row_width);
            hi += load4(c + r * row_width + 4);
        }
        if constexpr (N == 2) {
            const V4d even = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
            const V4d odd = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
            const V4d pixels = (even + odd) * inv;
            store4(out + k, pixels);
            sum += pixels;
        } else if constexpr (N == 4) {
            out[k] = (((lo[0] + lo[1]) + lo[2]) + lo[3]) * inv;
            out[k + 1] = (((hi[0] + hi[1]) + hi[2]) + hi[3]) * inv;
            sum += lo + hi;
        } else {
            out[k] = (((((((lo[0] + lo[1]) + lo[2]) + lo[3]) + hi[0]) + hi[1]) + hi[2]) + hi[3]) * inv;
            sum += lo + hi;
        }
    }
    double rest = 0;
    for (; k <= z; ++k) {
        const double* c = src + k * N;
        double t = 0;
        for (std::uint32_t cx = 0; cx < N; ++cx) {
            double s = 0.0 + c[cx];
            for (std::uint32_t r = 1; r < N; ++r) s += c[r * row_width + cx];
            t = cx == 0 ? s : t + s;
        }
        out[k] = t * inv;
        rest += t;
    }
    sum[0] += rest;
    check = sum;
}

// The same for any other n: row by row; within a row each run of eight
// columns into a partial sum added to the total, the rest one at a time;
// the pixels' sums added to check.
void boxRowGeneral(const double* src, std::uint64_t row_width, std::uint32_t n, std::uint64_t a, std::uint64_t z,
                   double inv, double* out, V4d& check) noexcept {
    double all = 0;
    for (std::uint64_t k = a; k <= z; ++k) {
        const double* c = src + k * n;
        double t = 0;
        for (std::uint32_t r = 0; r < n; ++r) {
            const double* row = c + r * row_width;
            std::uint32_t x = 0;
            for (; x + 8 <= n; x += 8) {
                double p = 0;
                for (std::uint32_t q = 0; q < 8; ++q) p += row[x + q];
                t += p;
            }
            for (; x < n; ++x) t += row[x];
        }
        out[k] = t * inv;
        all += t;
    }
    check[0] += all;
}

// The scratch column run [c0, c1] of the core's sub-pixels within dilation
// (rx) of the span [v, w], clipped to the core columns [e0, e1]. False when
// empty.
inline bool filterColumns(std::uint64_t v, std::uint64_t w, std::uint64_t rx, std::uint64_t e0, std::uint64_t e1,
                          std::uint64_t* c0, std::uint64_t* c1) noexcept {
    std::uint64_t lo = v > rx ? v - rx : 0;
    if (lo < e0) lo = e0;
    std::uint64_t hi = w + rx;
    if (hi > e1) hi = e1;
    *c0 = lo;
    *c1 = hi;
    return lo <= hi;
}

// One-dimensional filter along a scratch row: dst[c] = sum over k of
// src[c + k - r] * wt[k] for c in [c0, c1], columns outside [0, cols)
// reading bg. Four columns at a time where every tap is inside. The results
// are added to check, which is NaN where one of them is.
void filterRowX(const double* src, double* dst, std::uint64_t c0, std::uint64_t c1, std::uint64_t cols,
                const double* wt, std::uint64_t taps, std::uint64_t r, double bg, V4d& check) noexcept {
    const std::int64_t ir = static_cast<std::int64_t>(r), icols = static_cast<std::int64_t>(cols);
    std::uint64_t c = c0;
    double rest = 0;
    auto scalar = [&](std::uint64_t cc) {
        double s = 0;
        for (std::uint64_t k = 0; k < taps; ++k) {
            const std::int64_t x = static_cast<std::int64_t>(cc + k) - ir;
            s += (x >= 0 && x < icols ? src[x] : bg) * wt[k];
        }
        dst[cc] = s;
        rest += s;
    };
    // Leading columns whose taps may leave the row on the left.
    for (; c <= c1 && c < r; ++c) scalar(c);
    V4d sum = check;
    for (; c + 3 <= c1 && c + 3 + taps - r <= cols; c += 4) {
        V4d s = {0, 0, 0, 0};
        const double* p = src + (c - r);
        for (std::uint64_t k = 0; k < taps; ++k) s += load4(p + k) * wt[k];
        store4(dst + c, s);
        sum += s;
    }
    for (; c <= c1; ++c) scalar(c);
    sum[0] += rest;
    check = sum;
}

// Filter along y for the scratch row r: dst[c] = sum over k of
// src[(r + k - ry) row_width + c] * wt[k] for c in [c0, c1], rows outside
// [0, rows) reading bg.
void filterColumnY(const double* src, double* dst_row, std::uint64_t r, std::uint64_t c0, std::uint64_t c1,
                   std::uint64_t rows, std::uint64_t row_width, const double* wt, std::uint64_t taps,
                   std::uint64_t ry, double bg) noexcept {
    const V4d bg4 = {bg, bg, bg, bg};
    std::uint64_t c = c0;
    for (; c + 3 <= c1; c += 4) {
        V4d s = {0, 0, 0, 0};
        for (std::uint64_t k = 0; k < taps; ++k) {
            const std::int64_t y = static_cast<std::int64_t>(r + k) - static_cast<std::int64_t>(ry);
            const V4d x = (y >= 0 && static_cast<std::uint64_t>(y) < rows)
                              ? load4(src + static_cast<std::uint64_t>(y) * row_width + c)
                              : bg4;
            s += x * wt[k];
        }
        store4(dst_row + c, s);
    }
    for (; c <= c1; ++c) {
        double s = 0;
        for (std::uint64_t k = 0; k < taps; ++k) {
            const std::int64_t y = static_cast<std::int64_t>(r + k) - static_cast<std::int64_t>(ry);
            const double x =
                (y >= 0 && static_cast<std::uint64_t>(y) < rows) ? src[static_cast<std::uint64_t>(y) * row_width + c] : bg;
            s += x * wt[k];
        }
        dst_row[c] = s;
    }
}

// Two-dimensional filter of scratch row r, columns [c0, c1]: taps t in
// order, tap t at row offset t / kw - ry and column offset t % kw - rx. The
// results are added to check, which is NaN where one of them is.
void filterRow2d(const double* src, double* dst_row, std::uint64_t r, std::uint64_t c0, std::uint64_t c1,
                 const ResolveWindow& win, std::uint64_t row_width, const PsfKernel& k, double bg,
                 V4d& check) noexcept {
    const std::uint64_t kw = 2 * k.radius_x + 1, K = k.weights_2d.len;
    const double* wt = k.weights_2d.ptr;
    const std::int64_t rows = static_cast<std::int64_t>(win.sample_height_sub);
    const std::int64_t cols = static_cast<std::int64_t>(win.sample_width_sub);
    const std::int64_t rx = static_cast<std::int64_t>(k.radius_x), ry = static_cast<std::int64_t>(k.radius_y);
    const std::int64_t ir = static_cast<std::int64_t>(r);
    // Columns whose horizontal taps all lie inside the window take the
    // four-wide path; a tap row outside the window reads the background.
    const V4d bg4 = {bg, bg, bg, bg};
    std::uint64_t c = c0;
    double rest = 0;
    auto scalar = [&](std::uint64_t cc) {
        double s = 0;
        for (std::uint64_t t = 0; t < K; ++t) {
            const std::int64_t y = ir + static_cast<std::int64_t>(t / kw) - ry;
            const std::int64_t x = static_cast<std::int64_t>(cc + t % kw) - rx;
            const bool in = y >= 0 && y < rows && x >= 0 && x < cols;
            s += (in ? src[static_cast<std::uint64_t>(y) * row_width + static_cast<std::uint64_t>(x)] : bg) * wt[t];
        }
        dst_row[cc] = s;
        rest += s;
    };
    for (; c <= c1 && static_cast<std::int64_t>(c) < rx; ++c) scalar(c);
    V4d sum = check;
    for (; c + 3 <= c1 && static_cast<std::int64_t>(c + 3) + rx < cols; c += 4) {
        V4d s = {0, 0, 0, 0};
        for (std::uint64_t t = 0; t < K; ++t) {
            const std::int64_t y = ir + static_cast<std::int64_t>(t / kw) - ry;
            const std::uint64_t x = c + t % kw - static_cast<std::uint64_t>(rx);
            const V4d v = (y >= 0 && y < rows) ? load4(src + static_cast<std::uint64_t>(y) * row_width + x) : bg4;
            s += v * wt[t];
        }
        store4(dst_row + c, s);
        sum += s;
    }
    for (; c <= c1; ++c) scalar(c);
    sum[0] += rest;
    check = sum;
}

// The scratch rows of the window that hold covered samples, each with the
// run [c0, c1] of core columns within rx of its span: the columns the
// filter along x computes.
template <class Row>
inline void coveredRows(const ResolveWindow& win, CoveredSpans spans, std::uint64_t rx, std::uint64_t e0,
                        std::uint64_t e1, Row&& row) noexcept {
    for (std::uint64_t r = 0; r < win.sample_height_sub; ++r) {
        const std::uint64_t a = spans.row_min_col[r], b = spans.row_max_col[r];
        std::uint64_t c0, c1;
        if (a > b || !filterColumns(a, b, rx, e0, e1, &c0, &c1)) continue;
        row(r, c0, c1);
    }
}

// Where two NaNs meet in a sum the compiler's order of operands decides
// which one the sum carries; the filters' sums do not fix it, so a pixel
// whose filtered sum is NaN takes its NaN from the samples instead: the
// first NaN, rows top to bottom and each left to right, of the samples its
// kernel reaches (its n x n block widened by the radii), quieted, or the
// default NaN where none is (infinities met). The frame-wide resolve gives
// the same.
//
// The separable filter writes its pass along y over the samples, so its
// pass along x keeps the trace: after a pass along x that wrote a NaN, each
// NaN it wrote takes the first NaN, left to right, of the samples its taps
// read, or kNoInputNaN where none of them is NaN. A pixel's NaN is then the
// first of these, rows top to bottom and each left to right, over its n x n
// block's columns and the rows its kernel reaches (the windows of a row's
// columns slide from left to right, so the first column whose window holds
// a NaN has the row's first NaN of the block's reach).
//
// kNoInputNaN has its quiet bit clear, which no result of an operation and
// no quieted sample has.
constexpr std::uint64_t kNoInputNaNBits = 0x7ff0000000000001ull;

[[gnu::cold, gnu::noinline]] void traceRowNaNs(const PlaneSet& values, const PlaneSet& values2,
                                               const ResolveWindow& win, CoveredSpans spans, std::uint64_t row_width,
                                               std::uint8_t field_count, std::uint64_t taps, std::uint64_t rx,
                                               std::uint64_t e0, std::uint64_t e1) noexcept {
    const std::int64_t cols = static_cast<std::int64_t>(win.sample_width_sub);
    coveredRows(win, spans, rx, e0, e1, [&](std::uint64_t r, std::uint64_t c0, std::uint64_t c1) {
        for (std::uint64_t f = 0; f < field_count; ++f) {
            const double* src = values.data + f * values.plane_stride + r * row_width;
            double* dst = values2.data + f * values2.plane_stride + r * row_width;
            for (std::uint64_t c = c0; c <= c1; ++c) {
                if (dst[c] == dst[c]) continue;
                bool any = false;
                const double first = firstNaN(taps, [&](std::uint64_t k) {
                    const std::int64_t x = static_cast<std::int64_t>(c + k) - static_cast<std::int64_t>(rx);
                    const double v = x >= 0 && x < cols ? src[x] : 0.0;
                    any |= v != v;
                    return v;
                });
                dst[c] = any ? first : __builtin_bit_cast(double, kNoInputNaNBits);
            }
        }
    });
}

// The NaN pixels of the runs a resolve wrote (its spans widened by dx and
// dy) take the first NaN of src over their n x n block widened by cy rows
// and cx columns on each side: 0 for the box average, the kernel's radii
// after a filter (positions outside the window are background: no NaN);
// with `traced`, kNoInputNaN counts as no NaN. (The sums' order of
// operands, which decides the NaN where two meet, is the compiler's and
// differs between the resolves of the two frame buffers.)
[[gnu::cold, gnu::noinline]] void coreNaNPixels(std::uint16_t core_x0, std::uint16_t core_y0, const ResolveWindow& win,
                                                std::uint64_t n, std::uint64_t row_width, std::uint8_t field_count,
                                                const PlaneSet& src, CoveredSpans spans, std::uint64_t dx,
                                                std::uint64_t dy, std::uint64_t cx, std::uint64_t cy, bool traced,
                                                NdArray& frame) noexcept {
    const std::int64_t rows = static_cast<std::int64_t>(win.sample_height_sub);
    const std::int64_t cols = static_cast<std::int64_t>(win.sample_width_sub);
    const std::uint64_t bw = n + 2 * cx, bh = n + 2 * cy;
    const auto none = [](std::uint64_t) {};
    coreRuns(win, n, spans, dx, dy, none, [&](std::uint64_t i, std::uint64_t u, std::uint64_t a, std::uint64_t z) {
        for (std::uint64_t f = 0; f < field_count; ++f) {
            const double* plane = src.data + f * src.plane_stride;
            double* out = frameRow(frame, f, core_y0 + i) + core_x0;
            for (std::uint64_t k = a; k <= z; ++k) {
                if (out[k] == out[k]) continue;
                const std::int64_t y0 = static_cast<std::int64_t>(u) - static_cast<std::int64_t>(cy);
                const std::int64_t x0 =
                    static_cast<std::int64_t>(win.core_offset_x_sub + k * n) - static_cast<std::int64_t>(cx);
                out[k] = firstNaN(bw * bh, [&](std::uint64_t t) {
                    const std::int64_t y = y0 + static_cast<std::int64_t>(t / bw);
                    const std::int64_t x = x0 + static_cast<std::int64_t>(t % bw);
                    if (y < 0 || y >= rows || x < 0 || x >= cols) return 0.0;
                    const double v = plane[static_cast<std::uint64_t>(y) * row_width + static_cast<std::uint64_t>(x)];
                    return traced && __builtin_bit_cast(std::uint64_t, v) == kNoInputNaNBits ? 0.0 : v;
                });
            }
        }
    });
}

// With fill.uncovered, sets the pixels of a core row outside the written
// run [a, z] to the background (no run when a > z).
inline void fillRowGaps(NdArray& frame, std::uint8_t field_count, std::uint16_t core_x0, std::uint64_t y,
                        std::uint64_t width, std::uint64_t a, std::uint64_t z, CoreFill fill) noexcept {
    if (!fill.uncovered || (a == 0 && z + 1 == width)) return;
    for (std::uint64_t f = 0; f < field_count; ++f) {
        double* row = frameRow(frame, f, y) + core_x0;
        if (a > z) {
            fillDoubles(row, width, fill.background);
            continue;
        }
        fillDoubles(row, a, fill.background);
        fillDoubles(row + z + 1, width - z - 1, fill.background);
    }
}

}  // namespace

void resolveCopy(std::uint16_t core_x0, std::uint16_t core_y0, const ResolveWindow& win, std::uint64_t row_width,
                 std::uint8_t field_count, const PlaneSet& values, CoveredSpans spans, std::uint64_t dx,
                 std::uint64_t dy, NdArray& frame, CoreFill fill) noexcept {
    if (field_count == 0 || win.core_width == 0) return;
    const std::uint64_t e = win.core_offset_x_sub;
    coreRuns(
        win, 1, spans, dx, dy,
        [&](std::uint64_t j) { fillRowGaps(frame, field_count, core_x0, core_y0 + j, win.core_width, 1, 0, fill); },
        [&](std::uint64_t j, std::uint64_t r, std::uint64_t a, std::uint64_t z) {
            fillRowGaps(frame, field_count, core_x0, core_y0 + j, win.core_width, a, z, fill);
            for (std::uint64_t f = 0; f < field_count; ++f) {
                const double* src = values.data + f * values.plane_stride + r * row_width + e;
                std::memcpy(frameRow(frame, f, core_y0 + j) + core_x0 + a, src + a, (z - a + 1) * sizeof(double));
            }
        });
}

void resolveBoxDownsample(std::uint16_t core_x0, std::uint16_t core_y0, const ResolveWindow& win, std::uint32_t n,
                          std::uint64_t row_width, std::uint8_t field_count, const PlaneSet& values,
                          CoveredSpans spans, std::uint64_t dx, std::uint64_t dy, NdArray& frame,
                          CoreFill fill) noexcept {
    if (field_count == 0 || win.core_width == 0 || n == 0) return;
    const std::uint64_t e = win.core_offset_x_sub;
    const double inv = 1.0 / (double(n) * double(n));
    // Where the sums of every row are a number, no pixel is NaN.
    V4d check = {0, 0, 0, 0};
    const auto blank = [&](std::uint64_t i) {
        fillRowGaps(frame, field_count, core_x0, core_y0 + i, win.core_width, 1, 0, fill);
    };
    coreRuns(win, n, spans, dx, dy, blank, [&](std::uint64_t i, std::uint64_t u, std::uint64_t a, std::uint64_t z) {
        fillRowGaps(frame, field_count, core_x0, core_y0 + i, win.core_width, a, z, fill);
        for (std::uint64_t f = 0; f < field_count; ++f) {
            const double* src = values.data + f * values.plane_stride + u * row_width + e;
            double* out = frameRow(frame, f, core_y0 + i) + core_x0;
            switch (n) {
                case 2: boxRowColumnsFirst<2>(src, row_width, a, z, inv, out, check); break;
                case 4: boxRowColumnsFirst<4>(src, row_width, a, z, inv, out, check); break;
                case 8: boxRowColumnsFirst<8>(src, row_width, a, z, inv, out, check); break;
                default: boxRowGeneral(src, row_width, n, a, z, inv, out, check); break;
            }
        }
    });
    if (mayBeNaN(check)) [[unlikely]]
        coreNaNPixels(core_x0, core_y0, win, n, row_width, field_count, values, spans, dx, dy, 0, 0, false, frame);
}

void resolvePsf(std::uint16_t core_x0, std::uint16_t core_y0, std::uint32_t n, std::uint64_t row_width,
                std::uint8_t field_count, const PsfKernel& psf, const ResolveWindow& win, double background,
                const PlaneSet& values, const PlaneSet& values2, CoveredSpans spans, NdArray& frame,
                CoreFill fill) noexcept {
    const auto finish = [&](const PlaneSet& src, std::uint64_t dx, std::uint64_t dy) {
        if (n <= 1)
            resolveCopy(core_x0, core_y0, win, row_width, field_count, src, spans, dx, dy, frame, fill);
        else
            resolveBoxDownsample(core_x0, core_y0, win, n, row_width, field_count, src, spans, dx, dy, frame, fill);
    };
    const std::uint8_t kind = static_cast<std::uint8_t>(psf.kind) & 3u;
    if (kind != 1 && kind != 2) {
        finish(values, 0, 0);
        return;
    }
    const std::uint64_t rx = psf.radius_x, ry = psf.radius_y;
    // The filters' results summed: NaN where one of them is.
    V4d check = {0, 0, 0, 0};
    if (field_count != 0 && win.core_width != 0) {
        const std::uint64_t e0 = win.core_offset_x_sub, e1 = e0 + win.core_width * n - 1;
        const std::uint64_t sub_rows = win.core_height * n;
        // Every core sub-pixel row with the columns [c0, c1] of it that the
        // filter reaches from covered samples, once per field.
        const auto coreRows = [&](auto&& row) {
            for (std::uint64_t j = 0; j < sub_rows; ++j) {
                const std::uint64_t r = win.core_offset_y_sub + j;
                std::uint64_t v, w, c0, c1;
                if (!bandSpan(spans, r, r, ry, win.sample_height_sub, &v, &w)) continue;
                if (!filterColumns(v, w, rx, e0, e1, &c0, &c1)) continue;
                for (std::uint64_t f = 0; f < field_count; ++f) row(f, r, c0, c1);
            }
        };
        if (kind == 1) {
            // Along x over every covered window row, into values2.
            coveredRows(win, spans, rx, e0, e1, [&](std::uint64_t r, std::uint64_t c0, std::uint64_t c1) {
                for (std::uint64_t f = 0; f < field_count; ++f) {
                    const std::uint64_t o = f * values.plane_stride + r * row_width;
                    filterRowX(values.data + o, values2.data + f * values2.plane_stride + r * row_width, c0, c1,
                               win.sample_width_sub, psf.weights_x.ptr, psf.weights_x.len, rx, background, check);
                }
            });
            if (mayBeNaN(check)) [[unlikely]]
                traceRowNaNs(values, values2, win, spans, row_width, field_count, psf.weights_x.len, rx, e0, e1);
            // Along y over the core rows, from values2 back into values.
            coreRows([&](std::uint64_t f, std::uint64_t r, std::uint64_t c0, std::uint64_t c1) {
                filterColumnY(values2.data + f * values2.plane_stride,
                              values.data + f * values.plane_stride + r * row_width, r, c0, c1,
                              win.sample_height_sub, row_width, psf.weights_y.ptr, psf.weights_y.len, ry, background);
            });
        } else {
            coreRows([&](std::uint64_t f, std::uint64_t r, std::uint64_t c0, std::uint64_t c1) {
                filterRow2d(values.data + f * values.plane_stride,
                            values2.data + f * values2.plane_stride + r * row_width, r, c0, c1, win, row_width, psf,
                            background, check);
            });
        }
    }
    finish(kind == 1 ? values : values2, rx, ry);
    if (mayBeNaN(check)) [[unlikely]] {
        // The separable pass along y wrote over the samples: its pixels'
        // NaNs come from the trace the pass along x left in values2.
        const bool traced = kind == 1;
        coreNaNPixels(core_x0, core_y0, win, n > 1 ? n : 1, row_width, field_count, traced ? values2 : values, spans,
                      rx, ry, traced ? 0 : rx, ry, traced, frame);
    }
}

void prefetchJobCore(const NdArray& frame, std::uint8_t field_count, std::uint16_t core_x0, std::uint16_t core_y0,
                     const ResolveWindow& win) noexcept {
    if (win.core_width == 0) return;
    for (std::uint64_t f = 0; f < field_count; ++f)
        for (std::uint64_t i = 0; i < win.core_height; ++i) {
            const double* row = frameRow(frame, f, core_y0 + i) + core_x0;
            const char* p = reinterpret_cast<const char*>(row);
            const char* last = reinterpret_cast<const char*>(row + win.core_width) - 1;
            for (; p < last; p += 64) __builtin_prefetch(p, 1, 3);
            __builtin_prefetch(last, 1, 3);
        }
}

void resolveJobSamples(std::uint16_t core_x0, std::uint16_t core_y0, const ResolveWindow& win, std::uint32_t n,
                       std::uint64_t row_width, std::uint8_t field_count, const PsfKernel& psf, double background,
                       const PlaneSet& values, const PlaneSet& values2, CoveredSpans spans, NdArray& frame,
                       CoreFill fill) noexcept {
    if ((static_cast<std::uint8_t>(psf.kind) & 3u) != 0)
        resolvePsf(core_x0, core_y0, n, row_width, field_count, psf, win, background, values, values2, spans, frame,
                   fill);
    else if (n >= 2)
        resolveBoxDownsample(core_x0, core_y0, win, n, row_width, field_count, values, spans, 0, 0, frame, fill);
    else
        resolveCopy(core_x0, core_y0, win, row_width, field_count, values, spans, 0, 0, frame, fill);
}

}  // namespace kavri
