#include "raster/subpx_buffer.h"

#include <cstdint>
#include <cstring>

#include "core/batch.h"
#include "core/numconv.h"

namespace kavri {

namespace {

constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 61;

struct FillCtx {
    double* data;
    std::uint64_t count;
    double value;
};

// Parts of the fill: blocks of 4096 samples.
constexpr std::uint64_t kFillBlock = 4096;

void fillBlocks(void* ctx, std::uint64_t, std::uint64_t first, std::uint64_t end) {
    const FillCtx& c = *static_cast<FillCtx*>(ctx);
    const std::uint64_t lo = first * kFillBlock;
    const std::uint64_t hi = end * kFillBlock < c.count ? end * kFillBlock : c.count;
    fillDoubles(c.data + lo, hi - lo, c.value);
}

// What the resolve bodies share.
struct ResolveCtx {
    const GlobalSubpxBuffer* b;
    const PsfKernel* k;
    double bg;
    std::uint64_t n;
    std::uint64_t out_w;    // output columns
    std::uint64_t fields;   // planes resolved
    std::uint64_t row0;     // first output row of the resolve
    double* out;
    std::uint64_t out_plane, out_row;
    double* temp;           // separable: [fields][padded_height][out_w]
    double temp_bg;         // separable: first-pass value of a background row
};

// The buffer sample at image sub-pixel (X, Y) of plane f, or the
// background outside the buffer.
inline double sampleAt(const ResolveCtx& c, std::uint64_t f, std::int64_t X, std::int64_t Y) noexcept {
    const GlobalSubpxBuffer& b = *c.b;
    const std::int64_t bx = X - b.origin_x, by = Y - b.origin_y;
    if (bx < 0 || by < 0 || std::uint64_t(bx) >= b.row_stride || std::uint64_t(by) >= b.padded_height) return c.bg;
    return b.data[f * b.plane_size + std::uint64_t(by) * b.row_stride + std::uint64_t(bx)];
}

// The pixels of output row y of plane f whose sum is NaN take the first NaN
// of the samples they read, rows top to bottom, each left to right
// (firstNaN): their n x n block widened by rx columns and ry rows on each
// side (the kernel's radii; 0 for the box average), as in the resolve of a
// worker's tile: which NaN a sum of two gives depends on the compiler's
// order of operands.
[[gnu::cold, gnu::noinline]] void nanPixels(const ResolveCtx& c, std::uint64_t n, std::uint64_t rx,
                                            std::uint64_t ry, std::uint64_t f, std::uint64_t y, double* out) noexcept {
    const std::uint64_t bw = n + 2 * rx, bh = n + 2 * ry;
    for (std::uint64_t x = 0; x < c.out_w; ++x) {
        if (out[x] == out[x]) continue;
        out[x] = firstNaN(bw * bh, [&](std::uint64_t t) {
            return sampleAt(c, f, std::int64_t(x * n + t % bw) - std::int64_t(rx),
                            std::int64_t(y * n + t / bw) - std::int64_t(ry));
        });
    }
}

// out[x] = op(out[x]) along an output row, four at a time; true where the
// results may hold a NaN (their sum is NaN).
template <class Op>
inline bool mapRowMayHoldNaN(double* out, std::uint64_t w, Op op) noexcept {
    V4d check = {0, 0, 0, 0};
    std::uint64_t x = 0;
    for (; x + 4 <= w; x += 4) {
        V4d q;
        std::memcpy(&q, out + x, sizeof q);
        q = op(q);
        std::memcpy(out + x, &q, sizeof q);
        check += q;
    }
    double all = pairwiseSum(check);
    for (; x < w; ++x) {
        out[x] = op(out[x]);
        all += out[x];
    }
    return all != all;
}

// Box average of rows [first, end) of the resolve: every output pixel sums
// its n x n samples row by row, then divides by n * n. The sums of a row of
// pixels are accumulated side by side in the output row, which keeps each
// pixel's order of additions. A NaN pixel as nanPixels leaves it.
template <int N>
void boxRows(const ResolveCtx& c, std::uint64_t first, std::uint64_t end) noexcept {
    const GlobalSubpxBuffer& b = *c.b;
    const std::uint64_t n = N > 0 ? std::uint64_t(N) : c.n;
    const double nn = double(n * n);
    for (std::uint64_t f = 0; f < c.fields; ++f) {
        const double* plane = b.data + f * b.plane_size;
        for (std::uint64_t yr = first; yr < end; ++yr) {
            const std::uint64_t y = c.row0 + yr;
            double* out = c.out + f * c.out_plane + y * c.out_row;
            for (std::uint64_t x = 0; x < c.out_w; ++x) out[x] = 0.0;
            for (std::uint64_t sy = 0; sy < n; ++sy) {
                const std::int64_t by = std::int64_t(y * n + sy) - b.origin_y;
                if (by < 0 || std::uint64_t(by) >= b.padded_height) {
                    for (std::uint64_t x = 0; x < c.out_w; ++x)
                        for (std::uint64_t sx = 0; sx < n; ++sx) out[x] += c.bg;
                    continue;
                }
                const double* src = plane + std::uint64_t(by) * b.row_stride + std::uint64_t(-std::int64_t(b.origin_x));
                for (std::uint64_t x = 0; x < c.out_w; ++x) {
                    const double* p = src + x * n;
                    double s = out[x];
                    for (std::uint64_t sx = 0; sx < n; ++sx) s += p[sx];
                    out[x] = s;
                }
            }
            const bool nan = mapRowMayHoldNaN(out, c.out_w, [nn](auto q) { return q / nn; });
            if (N != 1 && nan) [[unlikely]]
                nanPixels(c, n, 0, 0, f, y, out);
        }
    }
}

void resolveRowsBox(void* ctx, std::uint64_t, std::uint64_t first, std::uint64_t end) {
    const ResolveCtx& c = *static_cast<ResolveCtx*>(ctx);
    switch (c.n) {
        case 1: boxRows<1>(c, first, end); break;
        case 2: boxRows<2>(c, first, end); break;
        case 3: boxRows<3>(c, first, end); break;
        case 4: boxRows<4>(c, first, end); break;
        default: boxRows<0>(c, first, end); break;
    }
}

// Full two-dimensional kernel: every sub-pixel of the pixel convolved, the
// n x n results averaged. A NaN pixel as nanPixels leaves it.
void resolveRowsPsf2d(void* ctx, std::uint64_t, std::uint64_t first, std::uint64_t end) {
    const ResolveCtx& c = *static_cast<ResolveCtx*>(ctx);
    const GlobalSubpxBuffer& b = *c.b;
    const PsfKernel& k = *c.k;
    const std::uint64_t n = c.n;
    const double nn = double(n * n);
    const std::uint64_t kw = 2 * k.radius_x + 1, K = k.weights_2d.len;
    const double* w = k.weights_2d.ptr;
    const std::int64_t rx = std::int64_t(k.radius_x), ry = std::int64_t(k.radius_y);
    for (std::uint64_t yr = first; yr < end; ++yr) {
        const std::uint64_t y = c.row0 + yr;
        double all = 0;  // the row's pixels summed: NaN where one is
        for (std::uint64_t x = 0; x < c.out_w; ++x) {
            // The pixel's footprint in buffer coordinates decides whether the
            // taps need bounds checks.
            const std::int64_t X0 = std::int64_t(x * n), Y0 = std::int64_t(y * n);
            const bool inside = X0 - rx - b.origin_x >= 0 && Y0 - ry - b.origin_y >= 0 &&
                                std::uint64_t(X0 + std::int64_t(n) - 1 + rx - b.origin_x) < b.row_stride &&
                                std::uint64_t(Y0 + std::int64_t(n) - 1 + ry - b.origin_y) < b.padded_height;
            for (std::uint64_t f = 0; f < c.fields; ++f) {
                const double* plane = b.data + f * b.plane_size;
                double s = 0;
                for (std::uint64_t sy = 0; sy < n; ++sy)
                    for (std::uint64_t sx = 0; sx < n; ++sx) {
                        const std::int64_t X = X0 + std::int64_t(sx) - rx, Y = Y0 + std::int64_t(sy) - ry;
                        double a = 0;
                        if (inside) {
                            const double* base =
                                plane + std::uint64_t(Y - b.origin_y) * b.row_stride + std::uint64_t(X - b.origin_x);
                            for (std::uint64_t t = 0; t < K; ++t) a += w[t] * base[(t / kw) * b.row_stride + t % kw];
                        } else {
                            for (std::uint64_t t = 0; t < K; ++t)
                                a += w[t] * sampleAt(c, f, X + std::int64_t(t % kw), Y + std::int64_t(t / kw));
                        }
                        s += a;
                    }
                const double q = s / nn;
                c.out[f * c.out_plane + y * c.out_row + x] = q;
                all += q;
            }
        }
        if (all != all) [[unlikely]]
            for (std::uint64_t f = 0; f < c.fields; ++f)
                nanPixels(c, n, k.radius_x, k.radius_y, f, y, c.out + f * c.out_plane + y * c.out_row);
    }
}

// Separable kernel, first pass: every buffer row filtered along x and
// summed over the n sub-pixel columns of each output column.
void resolveRowsSepFirst(void* ctx, std::uint64_t, std::uint64_t first, std::uint64_t end) {
    const ResolveCtx& c = *static_cast<ResolveCtx*>(ctx);
    const GlobalSubpxBuffer& b = *c.b;
    const PsfKernel& k = *c.k;
    const std::uint64_t n = c.n, L = k.weights_x.len;
    const double* w = k.weights_x.ptr;
    const std::int64_t rx = std::int64_t(k.radius_x);
    const bool inside = rx <= -std::int64_t(b.origin_x);
    for (std::uint64_t f = 0; f < c.fields; ++f) {
        const double* plane = b.data + f * b.plane_size;
        double* tplane = c.temp + f * b.padded_height * c.out_w;
        for (std::uint64_t r = first; r < end; ++r) {
            const double* row = plane + r * b.row_stride;
            double* trow = tplane + r * c.out_w;
            for (std::uint64_t x = 0; x < c.out_w; ++x) {
                double t = 0;
                for (std::uint64_t sx = 0; sx < n; ++sx) {
                    const std::int64_t col0 = std::int64_t(x * n + sx) - rx - b.origin_x;
                    if (inside && std::uint64_t(col0) + L <= b.row_stride) {
                        const double* p = row + col0;
                        for (std::uint64_t i = 0; i < L; ++i) t += w[i] * p[i];
                    } else {
                        for (std::uint64_t i = 0; i < L; ++i) {
                            const std::int64_t col = col0 + std::int64_t(i);
                            const double v = col < 0 || std::uint64_t(col) >= b.row_stride ? c.bg : row[col];
                            t += w[i] * v;
                        }
                    }
                }
                trow[x] = t;
            }
        }
    }
}

// Separable kernel, second pass: the first pass's rows filtered along y and
// summed over the n sub-pixel rows of each output row, times 1 / n^2. Output
// rows are absolute rows of the frame. A NaN pixel as nanPixels leaves it
// (from the buffer: the passes do not write it).
void resolveRowsSepSecond(void* ctx, std::uint64_t, std::uint64_t first, std::uint64_t end) {
    const ResolveCtx& c = *static_cast<ResolveCtx*>(ctx);
    const GlobalSubpxBuffer& b = *c.b;
    const PsfKernel& k = *c.k;
    const std::uint64_t n = c.n, L = k.weights_y.len;
    const double* w = k.weights_y.ptr;
    const std::int64_t ry = std::int64_t(k.radius_y);
    const double inv = 1.0 / double(n * n);
    for (std::uint64_t f = 0; f < c.fields; ++f) {
        const double* tplane = c.temp + f * b.padded_height * c.out_w;
        for (std::uint64_t yr = first; yr < end; ++yr) {
            const std::uint64_t y = c.row0 + yr;
            double* out = c.out + f * c.out_plane + y * c.out_row;
            for (std::uint64_t x = 0; x < c.out_w; ++x) out[x] = 0.0;
            for (std::uint64_t sy = 0; sy < n; ++sy)
                for (std::uint64_t i = 0; i < L; ++i) {
                    const std::int64_t tr = std::int64_t(y * n + sy + i) - ry - b.origin_y;
                    const double wi = w[i];
                    if (tr < 0 || std::uint64_t(tr) >= b.padded_height) {
                        for (std::uint64_t x = 0; x < c.out_w; ++x) out[x] += wi * c.temp_bg;
                    } else {
                        const double* trow = tplane + std::uint64_t(tr) * c.out_w;
                        for (std::uint64_t x = 0; x < c.out_w; ++x) out[x] += wi * trow[x];
                    }
                }
            if (mapRowMayHoldNaN(out, c.out_w, [inv](auto q) { return inv * q; })) [[unlikely]]
                nanPixels(c, n, k.radius_x, k.radius_y, f, y, out);
        }
    }
}

}  // namespace

Err planGlobalSubpxBuffer(std::uint8_t field_count, std::uint64_t width, std::uint32_t height, std::uint64_t halo_x,
                          std::uint64_t halo_y, GlobalSubpxBuffer* out) noexcept {
    GlobalSubpxBuffer b;
    std::uint64_t hx2, hy2, count;
    if (mulOverflow(halo_x, 2, &hx2) || __builtin_add_overflow(width, hx2, &b.row_stride) ||
        mulOverflow(halo_y, 2, &hy2) || __builtin_add_overflow(std::uint64_t(height), hy2, &b.padded_height) ||
        mulOverflow(b.row_stride, b.padded_height, &b.plane_size) || mulOverflow(b.plane_size, field_count, &count))
        return Err::Overflow;
    if (halo_x > std::uint64_t(INT32_MAX) || halo_y > std::uint64_t(INT32_MAX)) return Err::Overflow;
    if (count >= kMaxSamples) return Err::OutOfMemory;
    b.width = width;
    b.height = height;
    b.field_count = field_count;
    b.count = count;
    b.plane_count = field_count;
    b.origin_x = -std::int32_t(halo_x);
    b.origin_y = -std::int32_t(halo_y);
    *out = b;
    return Err::Ok;
}

Err allocGlobalSubpxBuffer(double fill, Allocator& a, std::uint8_t field_count, std::uint64_t width,
                           std::uint32_t height, std::uint64_t halo_x, std::uint64_t halo_y,
                           GlobalSubpxBuffer* out) noexcept {
    GlobalSubpxBuffer b;
    KAVRI_TRY(planGlobalSubpxBuffer(field_count, width, height, halo_x, halo_y, &b));
    if (b.count != 0) {
        b.data = static_cast<double*>(a.allocate(std::size_t(b.count * sizeof(double)), 64));
        if (!b.data) return Err::OutOfMemory;
        fillDoubles(b.data, b.count, fill);
    }
    *out = b;
    return Err::Ok;
}

void releaseFrameWideCache(FrameWideCache& c) noexcept {
    if (c.data) gpa().release(c.data, std::size_t(c.capacity * sizeof(double)), 64);
    c = FrameWideCache{};
}

Err acquireGlobalSubpxBuffer(WorkerPool pool, FrameWideCache* cache, double fill, std::uint8_t field_count,
                             std::uint64_t width, std::uint32_t height, std::uint64_t halo_x, std::uint64_t halo_y,
                             GlobalSubpxBuffer* out) noexcept {
    GlobalSubpxBuffer b;
    KAVRI_TRY(planGlobalSubpxBuffer(field_count, width, height, halo_x, halo_y, &b));
    if (b.count != 0) {
        if (cache && cache->capacity >= b.count) {
            b.data = cache->data;
        } else {
            b.data = static_cast<double*>(gpa().allocate(std::size_t(b.count * sizeof(double)), 64));
            if (!b.data) return Err::OutOfMemory;
            if (cache) {
                releaseFrameWideCache(*cache);
                cache->data = b.data;
                cache->capacity = b.count;
            }
        }
    }
    const Err e = fillGlobalSubpxBuffer(pool, b, fill);
    if (e != Err::Ok) {
        releaseSubpxBufferFrom(cache, b);
        return e;
    }
    *out = b;
    return Err::Ok;
}

void releaseSubpxBufferFrom(FrameWideCache* cache, GlobalSubpxBuffer& b) noexcept {
    if (!cache || b.data != cache->data) freeGlobalSubpxBuffer(gpa(), b);
    b.data = nullptr;
    b.count = 0;
}

void freeGlobalSubpxBuffer(Allocator& a, GlobalSubpxBuffer& b) noexcept {
    if (b.data) a.release(b.data, std::size_t(b.count * sizeof(double)), 64);
    b.data = nullptr;
    b.count = 0;
}

Err fillGlobalSubpxBuffer(WorkerPool pool, GlobalSubpxBuffer& b, double fill) noexcept {
    FillCtx ctx{b.data, b.count, fill};
    const std::uint64_t blocks = (b.count + kFillBlock - 1) / kFillBlock;
    pool.worker_count = minU64(pool.worker_count == 0 ? 1 : pool.worker_count, blocks == 0 ? 1 : blocks);
    return parallelForStatic(pool, &ctx, fillBlocks, blocks);
}

Err resolveGlobalSubpxBuffer(double background, Allocator& a, TaskPool* io, const GlobalSubpxBuffer& b,
                             const RenderCamera& cam, const NdArray& frame, std::uint64_t row0, std::uint64_t row1,
                             std::uint16_t workers, std::uint64_t* parts) noexcept {
    *parts = 0;
    const std::uint64_t rows = row1 > row0 ? row1 - row0 : 0;
    if (rows == 0) return Err::Ok;
    const std::uint64_t n = cam.sub_sample;
    const std::uint64_t w = workers == 0 ? 1 : workers;
    ResolveCtx c{};
    c.b = &b;
    c.k = &cam.psf_kernel;
    c.bg = background;
    c.n = n;
    c.out_w = minU64(b.width / n, frame.shape[2]);
    c.fields = minU64(b.field_count, frame.shape[0]);
    c.row0 = row0;
    c.out = frame.data;
    c.out_plane = frame.strides[0];
    c.out_row = frame.strides[1];
    if (c.fields == 0 || c.out_w == 0) {
        *parts = minU64(w, rows);
        return Err::Ok;
    }
    if (cam.psf_kernel.kind != PsfKernelKind::separable) {
        const std::uint64_t p = minU64(w, rows);
        const StaticBody body = cam.psf_kernel.kind == PsfKernelKind::full_2d ? resolveRowsPsf2d : resolveRowsBox;
        KAVRI_TRY(parallelForStatic({io, p}, &c, body, rows));
        *parts = p;
        return Err::Ok;
    }
    // The first pass's value on a row of background samples.
    double tb = 0;
    for (std::uint64_t sx = 0; sx < n; ++sx)
        for (std::uint64_t i = 0; i < cam.psf_kernel.weights_x.len; ++i) tb += cam.psf_kernel.weights_x.ptr[i] * background;
    c.temp_bg = tb;
    std::uint64_t tcount;
    if (mulOverflow(b.padded_height, c.out_w, &tcount) || mulOverflow(tcount, c.fields, &tcount)) return Err::Overflow;
    if (tcount >= kMaxSamples) return Err::OutOfMemory;
    KAVRI_TRY(allocArray(a, tcount, &c.temp));
    const std::uint64_t p1 = minU64(w, b.padded_height == 0 ? 1 : b.padded_height);
    Err e = parallelForStatic({io, p1}, &c, resolveRowsSepFirst, b.padded_height);
    const std::uint64_t p2 = minU64(w, rows);
    if (e == Err::Ok) e = parallelForStatic({io, p2}, &c, resolveRowsSepSecond, rows);
    freeArray(a, c.temp, tcount);
    KAVRI_TRY(e);
    *parts = minU64(p1, p2);
    return Err::Ok;
}

}  // namespace kavri
