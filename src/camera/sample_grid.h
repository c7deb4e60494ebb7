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
// Returns BufferTooSmall (writing nothing) when the rectangle is inverted,
// stride is below the row width or a plane cannot hold the rows; otherwise
// the first lens-inverse error (SingularTiltProjection, NonFiniteDistort,
// SingularJac, DistortInvFailed). A grid whose build failed is partly
// written and must not be used.
Err buildSubpxSampleGrid(const LensCamera& cam, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                         std::uint32_t y1, std::uint64_t stride, double* out, std::uint64_t len) noexcept;

template <class Cam>
    requires(!std::same_as<std::remove_cvref_t<Cam>, LensCamera>)
inline Err buildSubpxSampleGrid(const Cam& cam, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                std::uint32_t y1, std::uint64_t stride, double* out, std::uint64_t len) noexcept {
    return buildSubpxSampleGrid(lensCameraOf(cam), x0, x1, y0, y1, stride, out, len);
}

}  // namespace kavri
