// Element boxes through the lens: the forward lens map of pixel points and
// the bounding box of the lens image of an axis-aligned pixel box.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "camera/lens.h"
#include "camera/render_camera.h"
#include "core/batch.h"

namespace kavri {

struct PixelBox {
    double x0, x1, y0, y1;
};

// The forward lens map of pixel points: normalise, distort, back to pixels.
struct PixelLens {
    const LensModel* lens = nullptr;
    PixelIntrinsics in{};
    bool active = false;  // a distortion model is set

    static PixelLens of(const RenderCamera& cam) noexcept {
        PixelLens p;
        p.lens = &cam.lens;
        p.in = pixelIntrinsicsOf(lensCameraOf(cam));
        p.active = cam.lens.model != DistortionModel::none;
        return p;
    }
    void map(double& x, double& y) const noexcept {
        const NormPoint d = distortNormalizedPoint(*lens, (x - in.cx) / in.fx, (y - in.cy) / in.fy);
        x = in.cx + in.fx * d.x;
        y = in.cy + in.fy * d.y;
    }
    // Every point of a set of k points moved through the lens, in order; a
    // camera without a model leaves them as they are.
    template <int K>
    void mapPoints(double* x, double* y) const noexcept {
        if (!active) return;
        for (int k = 0; k < K; ++k) map(x[k], y[k]);
    }
};

// Bounds of the lens image of the box's four sides, each sampled at spacing
// `spacing` (both ends included). NaN samples are ignored; every sample NaN
// gives {+inf, -inf, +inf, -inf}. The sample count of a side is capped at
// 2^20, so a tiny spacing cannot overflow it or loop for ever; a side of
// no finite length (an infinite pixel scale) is sampled at its two ends only.
PixelBox distortPixelBox(const PixelLens& lens, const PixelBox& box, double spacing) noexcept;

// Test seam: while a counter is set, every distortPixelBox call adds the
// number of points it sent through the lens to it (one relaxed add per box;
// unset, the cost is one load). Set it only while no render runs.
void countLensBoxSamples(std::atomic<std::uint64_t>* counter) noexcept;

}  // namespace kavri
