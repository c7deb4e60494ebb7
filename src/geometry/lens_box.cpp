#include "geometry/lens_box.h"

#include <limits>

#include "core/batch.h"
#include "core/numconv.h"

namespace kavri {

namespace {

constexpr double kMaxSideSamples = 1048576.0;  // 2^20

struct Bounds {
    double xmin = std::numeric_limits<double>::infinity(), xmax = -std::numeric_limits<double>::infinity();
    double ymin = std::numeric_limits<double>::infinity(), ymax = -std::numeric_limits<double>::infinity();
    void add(double x, double y) noexcept {
        xmin = minIgnoringNaN(x, xmin);
        xmax = maxIgnoringNaN(x, xmax);
        ymin = minIgnoringNaN(y, ymin);
        ymax = maxIgnoringNaN(y, ymax);
    }
};

void sampleSide(const PixelLens& lens, double xs, double ys, double xe, double ye, double spacing,
                Bounds& b) noexcept {
    const double dx = xe - xs, dy = ye - ys;
    const double adx = std::fabs(dx), ady = std::fabs(dy);
    const double L = adx > ady ? adx : ady;
    double md = std::ceil(L / spacing);
    if (!(md <= kMaxSideSamples)) md = kMaxSideSamples;  // also NaN
    std::uint64_t m = static_cast<std::uint64_t>(f64ToI64(md));
    if (m == 0) m = 1;
    const double mf = static_cast<double>(m);
    std::uint64_t k = 0;
    if (m > 6) {
        // Eight samples at a time through the vector form of the lens map,
        // lane by lane the same arithmetic as one point at a time; bounds
        // are taken in sample order.
        const PixelIntrinsics& in = lens.in;
        const F64x8 cx = F64x8::splat(in.cx), cy = F64x8::splat(in.cy), fx = F64x8::splat(in.fx),
                    fy = F64x8::splat(in.fy);
        const F64x8 vdx = F64x8::splat(dx), vdy = F64x8::splat(dy), vxs = F64x8::splat(xs), vys = F64x8::splat(ys);
        const F64x8 vm = F64x8::splat(mf);
        for (; k + 8 <= m + 1; k += 8) {
            F64x8 t;
            for (int l = 0; l < 8; ++l) t.set(l, static_cast<double>(k + static_cast<std::uint64_t>(l)));
            t = t / vm;
            const F64x8 px = t * vdx + vxs, py = t * vdy + vys;
            const NormPointX8 d = distortNormalizedPointX8(*lens.lens, (px - cx) / fx, (py - cy) / fy);
            const F64x8 qx = cx + fx * d.x, qy = cy + fy * d.y;
            for (int l = 0; l < 8; ++l) b.add(qx[l], qy[l]);
        }
    }
    for (; k <= m; ++k) {
        const double t = static_cast<double>(k) / mf;
        double px = t * dx + xs, py = t * dy + ys;
        lens.map(px, py);
        b.add(px, py);
    }
}

}  // namespace

PixelBox distortPixelBox(const PixelLens& lens, const PixelBox& box, double spacing) noexcept {
    Bounds b;
    sampleSide(lens, box.x0, box.y0, box.x1, box.y0, spacing, b);
    sampleSide(lens, box.x0, box.y1, box.x1, box.y1, spacing, b);
    sampleSide(lens, box.x0, box.y0, box.x0, box.y1, spacing, b);
    sampleSide(lens, box.x1, box.y0, box.x1, box.y1, spacing, b);
    return PixelBox{b.xmin, b.xmax, b.ymin, b.ymax};
}

}  // namespace kavri
