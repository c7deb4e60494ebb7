/*
 * Computes where the sub-pixel centres of a pixel rectangle land in undistorted pixel space, as
 * one plane of x and one of y. Sizes are checked before anything is written. Without a lens model
 * the positions follow directly from the sub-pixel index; with one, each row goes through the lens
 * inverse in groups of eight, after conversion to normalised coordinates with the camera's
 * intrinsics and before conversion back.
 */
#include "camera/sample_grid.h"

#include <limits>

#include "core/numconv.h"

namespace kavri {


Err buildSubpxSampleGrid(const LensCamera& cam, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                         std::uint64_t stride, double* out, std::uint64_t len, GridFailure on_failure) noexcept {
    // Sizes in 64 bits: a 32-bit product of a wide rectangle and a large
    // sub-pixel factor would wrap and make the checks below pass wrongly.
    if (x1 < x0 || y1 < y0) return Err::BufferTooSmall;
    const std::uint64_t n = cam.sub_sample;
    const std::uint64_t ws = std::uint64_t(std::int64_t(x1) - x0) * n;  // below 2^64: no wrap
    const std::uint64_t hs = std::uint64_t(std::int64_t(y1) - y0) * n;
    if (ws == 0 || hs == 0) return Err::Ok;
    // Tested after the empty case, so an empty rectangle succeeds even with a null buffer.
    if (!out) return Err::NullPointer;
    // Both planes must hold every row: (hs - 1) * stride + ws <= len / 2.
    const std::uint64_t plane = len / 2;
    std::uint64_t last_row;
    // The order matters: last_row > plane is ruled out before plane - last_row is formed, which
    // would otherwise wrap. For ws = 8, hs = 2 and stride = 8, last_row is 8, so plane must be at
    // least 16 and len at least 32.
    if (stride < ws || mulOverflow(hs - 1, stride, &last_row) || last_row > plane || plane - last_row < ws)
        return Err::BufferTooSmall;

    double* const px = out;
    double* const py = out + plane;
    // For n = 2 these are 0.5 and 0.25: sub-pixels 0 and 1 sit at 0.25 and 0.75, and sub-pixel -1
    // at -0.25.
    const double inv_n = 1.0 / double(n);
    const double half_n = 0.5 / double(n);
    // First sub-pixel column and row; |x0| n < 2^63.
    const std::int64_t sx0 = std::int64_t(n) * x0, sy0 = std::int64_t(n) * y0;
    const LensModel& lens = *cam.lens;

    if (regularSampleGrid(lens)) {
        for (std::uint64_t i = 0; i < ws; ++i) px[i] = regularSubpxCentre(double(sx0 + std::int64_t(i)), inv_n, half_n);
        for (std::uint64_t r = 0; r < hs; ++r) {
            const double y = regularSubpxCentre(double(sy0 + std::int64_t(r)), inv_n, half_n);
            double* rx = px + r * stride;
            double* ry = py + r * stride;
            if (r != 0)
                for (std::uint64_t i = 0; i < ws; ++i) rx[i] = px[i];
            for (std::uint64_t i = 0; i < ws; ++i) ry[i] = y;
        }
        return Err::Ok;
    }

    const auto [fx, fy, cx, cy] = pixelIntrinsicsOf(cam);
    const F64x8 vfx = F64x8::splat(fx), vfy = F64x8::splat(fy);
    const F64x8 vcx = F64x8::splat(cx), vcy = F64x8::splat(cy);
    double lane_x[8];
    Err first_err = Err::Ok;
    for (std::uint64_t r = 0; r < hs; ++r) {
        const double y = double(sy0 + std::int64_t(r)) * inv_n + half_n;
        const F64x8 v = (F64x8::splat(y) - vcy) / vfy;
        for (std::uint64_t i = 0; i < ws; i += 8) {
            const std::uint64_t count = ws - i < 8 ? ws - i : 8;
            for (int k = 0; k < 8; ++k) lane_x[k] = double(sx0 + std::int64_t(i) + k) * inv_n + half_n;
            const F64x8 u = (F64x8::load(lane_x) - vcx) / vfx;
            // The last group of a row may be short: with ws = 13 the second group has count 5 and
            // mask 31. All eight lanes are loaded, but only count results are stored, so elements
            // between ws and stride stay untouched.
            const LaneMask mask{std::uint8_t((1u << count) - 1u)};
            const UndistortBatch b = undistortLensX8(lens, u, v, mask);
            F64x8 ox, oy;
            if (b.err == Err::Ok) {
                ox = vcx + vfx * b.x;
                oy = vcy + vfy * b.y;
            } else {
                if (on_failure == GridFailure::stop) return b.err;
                if (first_err == Err::Ok) first_err = b.err;
                // The error covers the batch as a whole, so every stored position of the group
                // becomes NaN.
                ox = oy = F64x8::splat(std::numeric_limits<double>::quiet_NaN());
            }
            double* rx = px + r * stride + i;
            double* ry = py + r * stride + i;
            for (std::uint64_t k = 0; k < count; ++k) {
                rx[k] = ox[int(k)];
                ry[k] = oy[int(k)];
            }
        }
    }
    return first_err;
}

}  // namespace kavri
