#include "element/tri3_fixed.h"

#include <cmath>

#include "core/numconv.h"

namespace kavri {

namespace {

using I128 = __int128;

constexpr I128 kI64Min = -(I128(1) << 63);
constexpr I128 kI64Max = (I128(1) << 63) - 1;

bool fitsI64(I128 v) noexcept { return v >= kI64Min && v <= kI64Max; }

// Checked 128-bit arithmetic: any overflow refuses the set-up.
bool mul(I128 a, I128 b, I128* r) noexcept { return !__builtin_mul_overflow(a, b, r); }
bool add(I128 a, I128 b, I128* r) noexcept { return !__builtin_add_overflow(a, b, r); }
bool sub(I128 a, I128 b, I128* r) noexcept { return !__builtin_sub_overflow(a, b, r); }

// a*d - b*c
bool cross(I128 a, I128 d, I128 b, I128 c, I128* r) noexcept {
    I128 p, q;
    return mul(a, d, &p) && mul(b, c, &q) && sub(p, q, r);
}

// The four corner values of an edge function over the window all fit in
// 64 bits; as the function is linear in the offsets, so does every value
// inside the window.
bool cornersFit(I128 e, I128 sx, I128 sy, I128 lastCol, I128 lastRow) noexcept {
    I128 dx, dy, ex, ey, exy;
    if (!mul(lastCol, sx, &dx) || !mul(lastRow, sy, &dy)) return false;
    if (!add(e, dx, &ex) || !add(e, dy, &ey) || !add(ex, dy, &exy)) return false;
    return fitsI64(e) && fitsI64(ex) && fitsI64(ey) && fitsI64(exy);
}

double refuse(Tri3EdgeSetup& out) noexcept {
    out = Tri3EdgeSetup{};
    return 0.0;
}

}  // namespace

bool toFixedUnits(double coord, std::int64_t* units) noexcept {
    const double v = coord * 65536.0;
    // 0.49999999999999994 is the largest double below 1/2: adding it and
    // truncating rounds halves away from zero without carrying values just
    // below a half up.
    const double t = std::fabs(v) + 0.49999999999999994;
    if (!std::isfinite(t) || t >= 9223372036854775808.0) return false;
    const std::int64_t m = f64ToI64(t);
    *units = v < 0.0 ? -m : m;
    return true;
}

double setupTri3FixedEdges(Tri3EdgeSetup& out, const double* vx, const double* vy, std::uint64_t n,
                           std::int64_t first_col, std::int64_t first_row, std::uint64_t last_col,
                           std::uint64_t last_row) noexcept {
    // The sample step r = 65536 / n must be an even integer so the sample
    // centre r / 2 is exact.
    if (n == 0 || n > 32768 || 65536 % (2 * n) != 0) return refuse(out);
    const std::int64_t r = 65536 / static_cast<std::int64_t>(n);
    const std::int64_t h = r / 2;

    std::int64_t fx[3], fy[3];
    for (int k = 0; k < 3; ++k) {
        if (!toFixedUnits(vx[k], &fx[k]) || !toFixedUnits(vy[k], &fy[k])) return refuse(out);
    }

    // Vertices relative to the first sample's centre.
    I128 xs, ys;
    if (!mul(first_col, r, &xs) || !add(xs, h, &xs)) return refuse(out);
    if (!mul(first_row, r, &ys) || !add(ys, h, &ys)) return refuse(out);
    I128 x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        if (!sub(fx[k], xs, &x[k]) || !sub(fy[k], ys, &y[k])) return refuse(out);
    }

    I128 e[3];
    if (!cross(x[2], y[1], x[1], y[2], &e[0]) || !cross(x[0], y[2], x[2], y[0], &e[1]) ||
        !cross(x[1], y[0], x[0], y[1], &e[2]))
        return refuse(out);
    I128 area;
    if (!add(e[0], e[1], &area) || !add(area, e[2], &area)) return refuse(out);
    if (area == 0) return refuse(out);  // degenerate after conversion

    // Vertex differences of 64-bit values fit in 128 bits; times r <= 2^16 too.
    I128 sx[3] = {I128(r) * (I128(fy[2]) - fy[1]), I128(r) * (I128(fy[0]) - fy[2]), I128(r) * (I128(fy[1]) - fy[0])};
    I128 sy[3] = {I128(r) * (I128(fx[1]) - fx[2]), I128(r) * (I128(fx[2]) - fx[0]), I128(r) * (I128(fx[0]) - fx[1])};

    // Either winding: make the inside the region where all edges are >= 0.
    if (area < 0) {
        area = -area;
        for (int k = 0; k < 3; ++k) {
            e[k] = -e[k];
            sx[k] = -sx[k];
            sy[k] = -sy[k];
        }
    }

    const double d = static_cast<double>(area);
    const double tol = std::ceil(d * 1e-9);

    const I128 lastCol = static_cast<I128>(last_col), lastRow = static_cast<I128>(last_row);
    for (int k = 0; k < 3; ++k) {
        if (!cornersFit(e[k], sx[k], sy[k], lastCol, lastRow) || !fitsI64(sx[k]) || !fitsI64(sy[k]))
            return refuse(out);
    }
    if (area > kI64Max) return refuse(out);
    if (!(tol < 9223372036854775808.0)) return refuse(out);

    for (int k = 0; k < 3; ++k) {
        out.edge[k] = static_cast<std::int64_t>(e[k]);
        out.step_x[k] = static_cast<std::int64_t>(sx[k]);
        out.step_y[k] = static_cast<std::int64_t>(sy[k]);
    }
    out.area2 = static_cast<std::int64_t>(area);
    out.inv_area2 = 1.0 / d;
    out.inside_tol = f64ToI64(tol);
    out.subsample_step = r;
    out.ok = 1;
    return out.inv_area2;
}

}  // namespace kavri
