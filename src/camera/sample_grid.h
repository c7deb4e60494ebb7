// Positions in undistorted pixel space of the sub-pixel centres of a pixel
// rectangle: the sample grid of one rasterization job.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "camera/lens.h"
#include "core/error.h"

namespace kavri {

// Fills the sample grid of pixel columns [x0, x1) and rows [y0, y1) at the
// camera's sub-pixel factor n into out[0 .. len): the x plane starts at
// element 0, the y plane at element len / 2, sub-pixel (row r, column i) at
// r * stride + i of each plane. Nothing else is written.
//
// The rectangle is signed: a job's rectangle reaches below 0 in the halo of
// the image's left and top borders.
//
// Returns BufferTooSmall (writing nothing) when the rectangle is inverted,
// stride is below the row width or a plane cannot hold the rows, Overflow
// when a sub-pixel coordinate does not fit 64 bits; otherwise the first
// lens-inverse error (SingularTiltProjection, NonFiniteDistort, SingularJac,
// DistortInvFailed). On a lens-inverse error the build stops there
// (GridFailure::stop: the grid is partly written and must not be used) or
// writes NaN into the eight positions of the failing group and goes on
// (GridFailure::nan_and_continue: a NaN position is never drawn).
enum class GridFailure : std::uint8_t { stop, nan_and_continue };

// Without a lens model the grid holds the regular sub-pixel centres: the
// position of sub-pixel k (a column for x, a row for y, counted from the
// image origin) is k inv_n + half_n with inv_n = 1 / n and half_n = 0.5 / n,
// a product and a sum rounded apart. A walk that computes these positions in
// registers (T = double or an eight-lane batch, k exact) gets the grid's
// values bit for bit.
inline bool regularSampleGrid(const LensModel& lens) noexcept { return lens.model == DistortionModel::none; }
template <class T>
[[gnu::always_inline]] inline T regularSubpxCentre(T k, T inv_n, T half_n) noexcept {
    return k * inv_n + half_n;
}

Err buildSubpxSampleGrid(const LensCamera& cam, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                         std::uint64_t stride, double* out, std::uint64_t len,
                         GridFailure on_failure = GridFailure::stop) noexcept;

template <class Cam>
    requires(!std::same_as<std::remove_cvref_t<Cam>, LensCamera>)
inline Err buildSubpxSampleGrid(const Cam& cam, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                                std::uint64_t stride, double* out, std::uint64_t len,
                                GridFailure on_failure = GridFailure::stop) noexcept {
    return buildSubpxSampleGrid(lensCameraOf(cam), x0, x1, y0, y1, stride, out, len, on_failure);
}

}  // namespace kavri
