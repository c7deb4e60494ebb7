// Point-spread-function kernels sampled on the sub-pixel grid.
#pragma once

#include <cstdint>

#include "camera/camera_record.h"
#include "core/error.h"

namespace kavri {

enum class PsfKernelKind : std::uint8_t { none = 0, separable = 1, full_2d = 2 };

// A run of doubles owned through the general-purpose allocator (or empty).
struct F64Slice {
    double* ptr = nullptr;
    std::uint64_t len = 0;
};

// Tap j of a kernel of radius r sits at (j - r) / n pixels from the centre;
// weights_2d is row-major with rows along image y. Unused slices are empty.
struct PsfKernel {
    std::uint64_t halo_subpx = 0;  // halo_px * n
    std::uint64_t radius_x = 0;    // r in taps (sub-pixels); radius_x == radius_y
    std::uint64_t radius_y = 0;
    F64Slice weights_x;   // separable: 2r + 1 weights along image x
    F64Slice weights_y;   // separable: 2r + 1 weights along image y
    F64Slice weights_2d;  // full_2d: (2r + 1)^2 weights
    std::uint16_t halo_px = 0;
    PsfKernelKind kind = PsfKernelKind::none;
};

// Two-dimensional weights of a gaussian or anisotropic gaussian PSF on a
// (2b + 1) x (2a + 1) tap grid at sub-pixel factor n, normalised to sum 1
// unless the sum is exactly zero. The slice comes from gpa(); OutOfMemory
// when it cannot be allocated.
Err buildPsfKernel(const Psf& psf, std::uint64_t a, std::uint64_t b, std::uint32_t n, F64Slice* out) noexcept;

// Chooses the kernel kind, radius and halo of a camera's PSF at sub-pixel
// factor n and samples the weights (one-dimensional vectors for the
// separable kind, buildPsfKernel for the full kind). OutOfMemory for a
// kernel of 2^60 taps or more; InvalidCameraPsf when the halo, a 16-bit
// pixel count, cannot cover the radius. On failure nothing is left
// allocated and *out is empty.
Err preparePsfKernel(const Psf& psf, std::uint32_t n, PsfKernel* out) noexcept;

// Releases the kernel's weights (x, y, 2d, each only when not empty) and
// empties the slices.
void freePsfKernel(PsfKernel* k) noexcept;

}  // namespace kavri
