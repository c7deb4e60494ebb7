#include "geometry/lens_box.h"

#include <atomic>
#include <limits>

#include "core/batch.h"
#include "core/numconv.h"

namespace kavri {

namespace {

constexpr double kMaxSideSamples = 1048576.0;  // 2^20

std::atomic<std::atomic<std::uint64_t>*> g_sample_counter{nullptr};

struct Bounds {
    double xmin = std::numeric_limits<double>::infinity(), xmax = -std::numeric_limits<double>::infinity();
    double ymin = std::numeric_limits<double>::infinity(), ymax = -std::numeric_limits<double>::infinity();
    void add(double x, double y) noexcept {
        xmin = fminNan(x, xmin);
        xmax = fmaxNan(x, xmax);
        ymin = fminNan(y, ymin);
        ymax = fmaxNan(y, ymax);
    }
};

// Sample points of the four sides, gathered eight at a time and mapped
// through the vector form of the lens (lane by lane the arithmetic of one
// point at a time); bounds are taken in sample order, so the result is that
// of sampling point by point.
struct SampleBatch {
    const PixelLens& lens;
    Bounds& b;
    double x[8], y[8];
    int n = 0;

    void flush() noexcept {
        if (n == 0) return;
        for (int l = n; l < 8; ++l) x[l] = x[n - 1], y[l] = y[n - 1];
        const PixelIntrinsics& in = lens.in;
        const F64x8 cx = F64x8::splat(in.cx), cy = F64x8::splat(in.cy), fx = F64x8::splat(in.fx),
                    fy = F64x8::splat(in.fy);
        const NormPointX8 d =
            distortNormalizedPointX8(*lens.lens, (F64x8::load(x) - cx) / fx, (F64x8::load(y) - cy) / fy);
        const F64x8 qx = cx + fx * d.x, qy = cy + fy * d.y;
        for (int l = 0; l < n; ++l) b.add(qx[l], qy[l]);
        n = 0;
    }
    void add(double px, double py) noexcept {
        x[n] = px;
        y[n] = py;
        if (++n == 8) flush();
    }
};

// Samples one side; returns the number of points taken.
std::uint64_t sampleSide(SampleBatch& batch, double xs, double ys, double xe, double ye, double spacing) noexcept {
    const double dx = xe - xs, dy = ye - ys;
    const double adx = std::fabs(dx), ady = std::fabs(dy);
    const double L = adx > ady ? adx : ady;
    double md = std::ceil(L / spacing);
    if (isNonFinite(L)) md = 1;  // no finite length to walk: the end points only
    else if (!(md <= kMaxSideSamples)) md = kMaxSideSamples;  // also NaN
    std::uint64_t m = static_cast<std::uint64_t>(f64ToI64(md));
    if (m == 0) m = 1;
    const double mf = static_cast<double>(m);
    for (std::uint64_t k = 0; k <= m; ++k) {
        const double t = static_cast<double>(k) / mf;
        batch.add(t * dx + xs, t * dy + ys);
    }
    return m + 1;
}

}  // namespace

PixelBox distortPixelBox(const PixelLens& lens, const PixelBox& box, double spacing) noexcept {
    Bounds b;
    SampleBatch batch{lens, b, {}, {}, 0};
    std::uint64_t n = sampleSide(batch, box.x0, box.y0, box.x1, box.y0, spacing);
    n += sampleSide(batch, box.x0, box.y1, box.x1, box.y1, spacing);
    n += sampleSide(batch, box.x0, box.y0, box.x0, box.y1, spacing);
    n += sampleSide(batch, box.x1, box.y0, box.x1, box.y1, spacing);
    batch.flush();
    if (auto* c = g_sample_counter.load(std::memory_order_relaxed)) c->fetch_add(n, std::memory_order_relaxed);
    return PixelBox{b.xmin, b.xmax, b.ymin, b.ymax};
}

void countLensBoxSamples(std::atomic<std::uint64_t>* counter) noexcept {
    g_sample_counter.store(counter, std::memory_order_relaxed);
}

}  // namespace kavri
