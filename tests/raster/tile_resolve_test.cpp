// The resolve of a tile-local job, checked against pixels computed straight
// from their definition: mean of the n x n sub-pixels, each convolved with
// the kernel over a sample image that reads the background outside the job
// window.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

#include "psf_nans.h"
#include "raster/tile_resolve.h"
#include "raster/tile_window.h"

namespace kavri {
namespace {

constexpr double kUnwritten = -777.0;

// A job's scratch: a window of wx x wy pixels (core plus halo h on every
// side) at sub-pixel factor n, placed with its core at (cx0, cy0) of a frame
// of fw x fh pixels.
struct Job {
    std::uint32_t n;
    std::uint64_t halo, core_w, core_h, b, plane_len;
    std::uint16_t cx0, cy0;
    std::uint8_t fields;
    double bg;
    std::vector<double> depth, v1, v2, shaded;  // shaded: v1 before the resolve
    std::vector<std::uint64_t> rmin, rmax;
    std::vector<double> frame;
    std::uint64_t fw, fh;
    NdArray fb;
    ResolveWindow win;

    Job(std::uint32_t n_, std::uint64_t halo_, std::uint64_t cw, std::uint64_t ch, std::uint8_t f, double bg_,
        std::uint64_t extra_width = 0)
        : n(n_), halo(halo_), core_w(cw), core_h(ch), fields(f), bg(bg_) {
        b = (std::max(cw, ch) + 2 * halo + extra_width) * n;
        plane_len = ((b * b + 7) / 8) * 8 + 8;
        depth.assign(plane_len, 0.0);
        v1.assign(plane_len * f, 123.0);  // garbage before the clear
        v2.assign(plane_len * f, 456.0);
        rmin.assign(b, 0);
        rmax.assign(b, 5);
        cx0 = 5;
        cy0 = 3;
        fw = cx0 + cw + 4;
        fh = cy0 + ch + 4;
        frame.assign(std::uint64_t(f) * fw * fh, kUnwritten);
        EXPECT_EQ(makeNdView(frame.data(), {std::uint64_t(f), fh, fw}, &fb), Err::Ok);
        const std::int32_t x0 = std::int32_t(cx0) - std::int32_t(halo), y0 = std::int32_t(cy0) - std::int32_t(halo);
        win = makeResolveWindow(cx0, cy0, std::uint16_t(cx0 + cw), std::uint16_t(cy0 + ch), x0, y0,
                                x0 + std::int32_t(cw + 2 * halo), y0 + std::int32_t(ch + 2 * halo), n);
        clearTileScratch(depth.data(), planes1(), planes2(), rmin.data(), rmax.data(), b, plane_len,
                         win.sample_height_sub, bg);
    }
    PlaneSet planes1() { return {v1.data(), v1.size(), fields, plane_len}; }
    PlaneSet planes2() { return {v2.data(), v2.size(), fields, plane_len}; }
    std::uint64_t rowsSub() const { return win.sample_height_sub; }
    std::uint64_t colsSub() const { return win.sample_width_sub; }
    // Shades window sub-pixel (r, c) with value val + f in field f.
    void cover(std::uint64_t r, std::uint64_t c, double val) {
        for (std::uint64_t f = 0; f < fields; ++f) v1[f * plane_len + r * b + c] = val + double(f);
        rmin[r] = std::min(rmin[r], c);
        rmax[r] = std::max(rmax[r], c);
    }
    // Sample of the window with the background outside it.
    double sample(std::uint64_t f, std::int64_t r, std::int64_t c) const {
        if (r < 0 || c < 0 || r >= std::int64_t(rowsSub()) || c >= std::int64_t(colsSub())) return bg;
        const std::vector<double>& v = shaded.empty() ? v1 : shaded;
        return v[f * plane_len + std::uint64_t(r) * b + std::uint64_t(c)];
    }
    double at(std::uint64_t f, std::uint64_t y, std::uint64_t x) const { return frame[(f * fh + y) * fw + x]; }
    void resolve(const PsfKernel& k, CoreFill fill = {}) {
        shaded = v1;
        resolveJobSamples(cx0, cy0, win, n, b, fields, k, bg, planes1(), planes2(), {rmin.data(), rmax.data()}, fb,
                          fill);
    }
};

// Reference pixel (core pixel i, k) of field f: mean over its sub-pixels of
// the 2-D convolution (weights row-major over (dy, dx), no mirroring).
double referencePixel(const Job& j, std::uint64_t f, std::uint64_t i, std::uint64_t k, const std::vector<double>& w2d,
                      std::int64_t r) {
    const std::int64_t kw = 2 * r + 1;
    double s = 0;
    for (std::uint32_t sy = 0; sy < j.n; ++sy)
        for (std::uint32_t sx = 0; sx < j.n; ++sx) {
            const std::int64_t row = std::int64_t(j.win.core_offset_y_sub + i * j.n + sy);
            const std::int64_t col = std::int64_t(j.win.core_offset_x_sub + k * j.n + sx);
            double a = 0;
            if (w2d.empty()) {
                a = j.sample(f, row, col);
            } else {
                for (std::int64_t t = 0; t < std::int64_t(w2d.size()); ++t)
                    a += w2d[std::size_t(t)] * j.sample(f, row + t / kw - r, col + t % kw - r);
            }
            s += a;
        }
    return s / double(j.n * j.n);
}

// Gaussian-like weights of radius r normalised to 1 (any positive weights
// would do; the resolve must apply them as given).
std::vector<double> weights1d(std::int64_t r) {
    std::vector<double> w;
    double sum = 0;
    for (std::int64_t k = -r; k <= r; ++k) {
        w.push_back(std::exp(-0.3 * double(k * k)) + 0.01 * double(k + r));
        sum += w.back();
    }
    for (double& x : w) x /= sum;
    return w;
}

struct Kernel {
    std::vector<double> wx, wy, w2d;  // w2d: outer product, for the reference
    PsfKernel k;
};
Kernel makeKernel(PsfKernelKind kind, std::int64_t r) {
    Kernel K;
    if (kind == PsfKernelKind::none) return K;
    K.wx = weights1d(r);
    K.wy = weights1d(r);
    std::reverse(K.wy.begin(), K.wy.end());  // not symmetric and x != y
    for (double y : K.wy)
        for (double x : K.wx) K.w2d.push_back(y * x);
    K.k.kind = kind;
    K.k.radius_x = K.k.radius_y = std::uint64_t(r);
    if (kind == PsfKernelKind::separable) {
        K.k.weights_x = {K.wx.data(), K.wx.size()};
        K.k.weights_y = {K.wy.data(), K.wy.size()};
    } else {
        K.k.weights_2d = {K.w2d.data(), K.w2d.size()};
    }
    return K;
}

TEST(TileResolve, WindowGeometryFromJobRectangles) {
    // Core [10, 26) x [4, 20) with a halo of 3 pixels; the window starts left
    // of and above the image.
    const ResolveWindow w = makeResolveWindow(10, 4, 26, 20, 7, 1, 29, 23, 4);
    EXPECT_EQ(w.core_width, 16u);
    EXPECT_EQ(w.core_height, 16u);
    EXPECT_EQ(w.sample_width, 22u);
    EXPECT_EQ(w.sample_height, 22u);
    EXPECT_EQ(w.sample_width_sub, 88u);
    EXPECT_EQ(w.sample_height_sub, 88u);
    EXPECT_EQ(w.core_offset_x_sub, 12u);
    EXPECT_EQ(w.core_offset_y_sub, 12u);
    const ResolveWindow h = makeResolveWindow(0, 0, 8, 8, -2, -2, 10, 10, 2);
    EXPECT_EQ(h.sample_width_sub, 24u);
    EXPECT_EQ(h.core_offset_x_sub, 4u);
    EXPECT_EQ(h.core_offset_y_sub, 4u);
}

TEST(TileResolve, NothingCoveredOrNoFieldWritesNothing) {
    const PsfKernelKind kinds[] = {PsfKernelKind::none, PsfKernelKind::separable, PsfKernelKind::full_2d};
    for (std::uint32_t n : {1u, 2u, 3u})
        for (PsfKernelKind kind : kinds) {
            Kernel K = makeKernel(kind, 2);
            Job j(n, 2, 6, 5, 2, 0.5);
            j.resolve(K.k);
            for (double v : j.frame) ASSERT_EQ(v, kUnwritten) << n;
            Job z(n, 2, 6, 5, 0, 0.5);
            z.cover(3, 3, 1.0);
            z.resolve(K.k);  // field count 0: nothing to write
        }
}

// A job that writes its whole core: the covered runs as without the fill,
// every other core pixel the background, nothing outside the core; for
// rows with a run in the middle, at either edge, and without one.
TEST(TileResolve, CoreFillWritesTheBackgroundWhereNoRunReaches) {
    const PsfKernelKind kinds[] = {PsfKernelKind::none, PsfKernelKind::separable, PsfKernelKind::full_2d};
    for (std::uint32_t n : {1u, 2u, 3u})
        for (PsfKernelKind kind : kinds) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", kernel " << int(kind));
            const Kernel K = makeKernel(kind, 1);
            const std::uint64_t halo = kind == PsfKernelKind::none ? 0 : 1;
            Job plain(n, halo, 9, 7, 2, 0.5), filled(n, halo, 9, 7, 2, 0.5);
            for (Job* j : {&plain, &filled}) {
                const std::uint64_t r = j->win.core_offset_y_sub, c = j->win.core_offset_x_sub;
                j->cover(r + 1 * n, c + 4 * n, 3.0);             // middle of a row
                j->cover(r + 3 * n, c, 7.0);                     // left edge
                j->cover(r + 5 * n + n - 1, c + 9 * n - 1, 2.0);  // right edge, last sub-row
            }
            plain.resolve(K.k);
            filled.resolve(K.k, CoreFill{true, -0.75});
            std::uint64_t kept = 0;
            for (std::uint64_t f = 0; f < 2; ++f)
                for (std::uint64_t y = 0; y < plain.fh; ++y)
                    for (std::uint64_t x = 0; x < plain.fw; ++x) {
                        const bool core = x >= plain.cx0 && x < plain.cx0 + 9u && y >= plain.cy0 && y < plain.cy0 + 7u;
                        const double p = plain.at(f, y, x);
                        const double want = p != kUnwritten ? p : core ? -0.75 : kUnwritten;
                        ASSERT_EQ(filled.at(f, y, x), want) << x << "," << y;
                        kept += core && p == kUnwritten;
                    }
            EXPECT_GT(kept, 0u);  // some core pixels had no run
        }
}

TEST(TileResolve, CopyWritesTheRunBetweenCoveredColumns) {
    // n = 1, halo 0: covered columns 3 and 7 of core row 2 write pixels 3..7;
    // 4..6 carry the background the scratch was cleared to.
    Job j(1, 0, 10, 4, 1, 0.25);
    j.cover(2, 3, 5.0);
    j.cover(2, 7, 9.0);
    j.resolve(PsfKernel{});
    for (std::uint64_t y = 0; y < j.fh; ++y)
        for (std::uint64_t x = 0; x < j.fw; ++x) {
            const bool run = y == j.cy0 + 2u && x >= j.cx0 + 3u && x <= j.cx0 + 7u;
            const double want = !run ? kUnwritten : x == j.cx0 + 3u ? 5.0 : x == j.cx0 + 7u ? 9.0 : 0.25;
            EXPECT_EQ(j.at(0, y, x), want) << x << "," << y;
        }
}

TEST(TileResolve, HaloSamplesNeverReachTheFrameWithoutKernel) {
    for (std::uint32_t n : {1u, 2u}) {
        Job j(n, 2, 4, 4, 1, 0.0);
        // Halo row above the core, and a run starting in the left halo.
        j.cover(1, 5 * n, 3.0);
        const std::uint64_t r = j.win.core_offset_y_sub;
        for (std::uint64_t c = 0; c < j.win.core_offset_x_sub + 2 * n; ++c) j.cover(r, c, 8.0);
        j.resolve(PsfKernel{});
        for (std::uint64_t y = 0; y < j.fh; ++y)
            for (std::uint64_t x = 0; x < j.fw; ++x) {
                const bool run = y == j.cy0 && x >= j.cx0 && x < j.cx0 + 2u;
                // n = 2: the pixel row's second sub-row is background.
                const double want = !run ? kUnwritten : n == 1 ? 8.0 : 4.0;
                EXPECT_EQ(j.at(0, y, x), want) << n << ": " << x << "," << y;
            }
    }
}

TEST(TileResolve, SingleSubpixelOfABoxAverage) {
    Job j(2, 1, 4, 4, 1, 1.0);
    j.cover(j.win.core_offset_y_sub + 3, j.win.core_offset_x_sub + 4, 9.0);
    j.resolve(PsfKernel{});
    for (std::uint64_t y = 0; y < j.fh; ++y)
        for (std::uint64_t x = 0; x < j.fw; ++x) {
            const bool hit = y == j.cy0 + 1u && x == j.cx0 + 2u;
            EXPECT_EQ(j.at(0, y, x), hit ? (9.0 + 3 * 1.0) / 4 : kUnwritten);
        }
}

// Covered core rectangles of random integer samples: every n x n mean of
// integers is exact for n = 1, 2, 4, 8 in any order; n = 3, 5 within
// rounding. Pixels outside the covered run keep the frame's fill.
TEST(TileResolve, BoxAverageMatchesTheMeanForEveryFactor) {
    std::mt19937 rng(7);
    for (std::uint32_t n : {1u, 2u, 3u, 4u, 5u, 8u, 11u}) {
        Job j(n, 1, 9, 5, 3, -1.0);
        std::uniform_int_distribution<int> val(-50, 50);
        // Cover pixels [2, 7) x [1, 4) of the core, plus a ragged edge.
        const std::uint64_t ox = j.win.core_offset_x_sub, oy = j.win.core_offset_y_sub;
        for (std::uint64_t r = oy + 1 * n; r < oy + 4 * n; ++r)
            for (std::uint64_t c = ox + 2 * n; c < ox + 7 * n - (n > 1 ? r % 2 : 0); ++c) j.cover(r, c, double(val(rng)));
        j.resolve(PsfKernel{});
        for (std::uint64_t f = 0; f < 3; ++f)
            for (std::uint64_t y = 0; y < j.fh; ++y)
                for (std::uint64_t x = 0; x < j.fw; ++x) {
                    const bool covered = y >= j.cy0 + 1u && y < j.cy0 + 4u && x >= j.cx0 + 2u && x < j.cx0 + 7u;
                    if (!covered) {
                        EXPECT_EQ(j.at(f, y, x), kUnwritten) << n;
                        continue;
                    }
                    const double want = referencePixel(j, f, y - j.cy0, x - j.cx0, {}, 0);
                    if (n == 1 || n == 2 || n == 4 || n == 8)
                        EXPECT_EQ(j.at(f, y, x), want) << n << ": " << x << "," << y;
                    else
                        EXPECT_NEAR(j.at(f, y, x), want, 1e-12 * 50) << n << ": " << x << "," << y;
                }
    }
}

// Under a point-spread kernel every written pixel equals the convolved mean;
// every pixel whose kernel footprint reaches a covered sample is written, and
// no pixel farther away is.
TEST(TileResolve, PointSpreadMatchesTheConvolvedMean) {
    struct Case {
        PsfKernelKind kind;
        std::uint32_t n;
        std::int64_t r;
        double bg;
    };
    const Case cases[] = {
        {PsfKernelKind::full_2d, 1, 2, 0.0},   {PsfKernelKind::separable, 1, 2, 0.0},
        {PsfKernelKind::full_2d, 2, 3, 0.0},   {PsfKernelKind::separable, 2, 3, 0.0},
        {PsfKernelKind::full_2d, 3, 1, 0.0},   {PsfKernelKind::separable, 4, 5, 0.0},
        {PsfKernelKind::full_2d, 2, 3, 0.75},  {PsfKernelKind::separable, 2, 3, 0.75},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> val(0.0, 2.0);
    for (const Case& cs : cases) {
        Kernel K = makeKernel(cs.kind, cs.r);
        const std::uint64_t halo = std::uint64_t((cs.r + cs.n - 1) / cs.n);
        Job j(cs.n, halo, 6, 6, 2, cs.bg);
        // A small blob in the core, one sample in the halo left of the core
        // (the spill of a neighbouring tile), and one at the window's corner.
        const std::uint64_t ox = j.win.core_offset_x_sub, oy = j.win.core_offset_y_sub;
        for (std::uint64_t r = oy + 2 * cs.n; r < oy + 3 * cs.n + 1; ++r)
            for (std::uint64_t c = ox + 2 * cs.n + 1; c < ox + 4 * cs.n; ++c) j.cover(r, c, val(rng));
        j.cover(oy + 5 * cs.n, ox - 1, val(rng));
        j.cover(0, 0, val(rng));
        std::vector<std::pair<std::int64_t, std::int64_t>> hits;  // covered (row, col)
        for (std::uint64_t r = 0; r < j.rowsSub(); ++r)
            for (std::uint64_t c = 0; c < j.colsSub(); ++c)
                if (j.rmin[r] <= c && c <= j.rmax[r]) hits.push_back({std::int64_t(r), std::int64_t(c)});
        j.resolve(K.k);
        const double tol = 1e-12;
        for (std::uint64_t f = 0; f < 2; ++f)
            for (std::uint64_t y = 0; y < j.fh; ++y)
                for (std::uint64_t x = 0; x < j.fw; ++x) {
                    const double got = j.at(f, y, x);
                    const bool in_core = y >= j.cy0 && y < j.cy0 + 6u && x >= j.cx0 && x < j.cx0 + 6u;
                    if (!in_core) {
                        EXPECT_EQ(got, kUnwritten);
                        continue;
                    }
                    const std::uint64_t i = y - j.cy0, k = x - j.cx0;
                    // Sub-pixel block of the pixel and its distance to covered samples.
                    const std::int64_t r0 = std::int64_t(oy + i * cs.n), c0 = std::int64_t(ox + k * cs.n);
                    const std::int64_t r1 = r0 + cs.n - 1, c1 = c0 + cs.n - 1;
                    bool near = false;
                    for (auto [hr, hc] : hits)
                        near |= hr >= r0 - cs.r && hr <= r1 + cs.r && hc >= c0 - cs.r && hc <= c1 + cs.r;
                    if (near) {
                        ASSERT_NE(got, kUnwritten) << x << "," << y;
                    }
                    if (got == kUnwritten) continue;
                    EXPECT_NEAR(got, referencePixel(j, f, i, k, K.w2d, cs.r), tol)
                        << int(cs.kind) << " n=" << cs.n << " at " << x << "," << y;
                }
    }
}

TEST(TileResolve, SpikeSpreadsTheKernelOverItsRadiusOnly) {
    // n = 1, radius 2, background 0: a unit sample at core (2, 3) writes the
    // kernel's weights mirrored around it, 5 x 5 pixels, nothing else.
    for (PsfKernelKind kind : {PsfKernelKind::full_2d, PsfKernelKind::separable}) {
        Kernel K = makeKernel(kind, 2);
        Job j(1, 2, 8, 8, 1, 0.0);
        j.cover(j.win.core_offset_y_sub + 3, j.win.core_offset_x_sub + 2, 1.0);
        j.resolve(K.k);
        for (std::uint64_t y = 0; y < j.fh; ++y)
            for (std::uint64_t x = 0; x < j.fw; ++x) {
                const std::int64_t dx = std::int64_t(x) - std::int64_t(j.cx0 + 2u);
                const std::int64_t dy = std::int64_t(y) - std::int64_t(j.cy0 + 3u);
                if (std::abs(dx) > 2 || std::abs(dy) > 2) {
                    EXPECT_EQ(j.at(0, y, x), kUnwritten);
                    continue;
                }
                // Output at offset d reads the sample through tap r - d.
                const double want = K.wy[std::size_t(2 - dy)] * K.wx[std::size_t(2 - dx)];
                EXPECT_EQ(j.at(0, y, x), want) << int(kind) << ": " << dx << "," << dy;
            }
    }
}

// NaN samples of different payloads near each other, and infinities that
// meet zero taps, over a fully covered window: a NaN pixel takes the first
// NaN, rows top to bottom and each left to right, of the samples its kernel
// reaches (its n x n block widened by the radius), quieted, or the default
// NaN where none of them is NaN; every pixel whose reach holds a NaN is
// NaN. The separable kernel writes its second pass over the samples, the
// two-dimensional one does not: both give the same NaNs.
TEST(TileResolve, PointSpreadNaNPixelsTakeTheFirstNaNTheirKernelReaches) {
    struct Case {
        PsfKernelKind kind;
        std::uint32_t n;
        std::int64_t r;
        bool zero_taps;  // the first tap along x and the last along y weigh 0
    };
    const Case cases[] = {
        {PsfKernelKind::full_2d, 1, 1, false}, {PsfKernelKind::separable, 1, 1, false},
        {PsfKernelKind::full_2d, 2, 2, false}, {PsfKernelKind::separable, 2, 2, false},
        {PsfKernelKind::full_2d, 3, 2, true},  {PsfKernelKind::separable, 3, 2, true},
        {PsfKernelKind::full_2d, 2, 3, true},  {PsfKernelKind::separable, 2, 3, true},
        {PsfKernelKind::separable, 1, 2, true},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> val(-1.0, 2.0);
    std::size_t default_nans = 0;
    for (const Case& cs : cases) {
        Kernel K = makeKernel(cs.kind, cs.r);
        if (cs.zero_taps) {
            K.wx.front() = 0;
            K.wy.back() = 0;
            for (std::size_t ty = 0; ty < K.wy.size(); ++ty)
                for (std::size_t tx = 0; tx < K.wx.size(); ++tx) K.w2d[ty * K.wx.size() + tx] = K.wy[ty] * K.wx[tx];
        }
        const std::int64_t n = cs.n;
        const std::uint64_t halo = std::uint64_t((cs.r + n - 1) / n);
        Job j(cs.n, halo, 5, 6, 2, 0.5);
        for (std::uint64_t r = 0; r < j.rowsSub(); ++r)
            for (std::uint64_t c = 0; c < j.colsSub(); ++c) j.cover(r, c, val(rng));
        const std::int64_t oy = std::int64_t(j.win.core_offset_y_sub), ox = std::int64_t(j.win.core_offset_x_sub);
        for (std::uint64_t f = 0; f < 2; ++f)
            for (const kavri_test::SampleSpot& s : kavri_test::psfNaNSpots(n, f))
                j.v1[f * j.plane_len + std::uint64_t(oy + s.row) * j.b + std::uint64_t(ox + s.col)] = s.value;
        j.resolve(K.k);
        std::size_t nan_pixels = 0;
        for (std::uint64_t f = 0; f < 2; ++f)
            for (std::uint64_t i = 0; i < 6; ++i)
                for (std::uint64_t k = 0; k < 5; ++k) {
                    const double got = j.at(f, j.cy0 + i, j.cx0 + k);
                    const std::int64_t r0 = oy + std::int64_t(i) * n - cs.r, c0 = ox + std::int64_t(k) * n - cs.r;
                    const std::int64_t w = n + 2 * cs.r;
                    bool reaches_nan = false;
                    const std::uint64_t want = kavri_test::firstNaNBits(std::uint64_t(w * w), [&](std::uint64_t t) {
                        const double v = j.sample(f, r0 + std::int64_t(t) / w, c0 + std::int64_t(t) % w);
                        reaches_nan |= v != v;
                        return v;
                    });
                    EXPECT_TRUE(!reaches_nan || std::isnan(got)) << int(cs.kind) << " n=" << n << " at " << k << "," << i;
                    if (!std::isnan(got)) continue;
                    ++nan_pixels;
                    default_nans += !reaches_nan;
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), want)
                        << std::hex << int(cs.kind) << " n=" << n << " r=" << cs.r << " field " << f << " at " << k
                        << "," << i;
                }
        EXPECT_GE(nan_pixels, 12u) << int(cs.kind) << " n=" << n;
    }
    EXPECT_GT(default_nans, 0u) << "infinities alone make NaN pixels";
}

TEST(TileScratch, ClearCoversTheWindowRowsAndEmptiesEverySpan) {
    const std::uint64_t b = 12, P = ((b * b + 7) / 8) * 8 + 8;
    std::vector<double> depth(P, 5.0), v1(2 * P, 5.0), v2(2 * P, 5.0);
    std::vector<std::uint64_t> rmin(b, 1), rmax(b, 9);
    clearTileScratch(depth.data(), {v1.data(), 2 * P, 2, P}, {v2.data(), 2 * P, 2, P}, rmin.data(), rmax.data(), b, P, 7, 0.5);
    const std::uint64_t cleared = 7 * b + 8;
    for (std::uint64_t i = 0; i < P; ++i) {
        EXPECT_EQ(depth[i], i < cleared ? -INFINITY : 5.0);
        for (std::uint64_t f = 0; f < 2; ++f) {
            EXPECT_EQ(v1[f * P + i], i < cleared ? 0.5 : 5.0);
            EXPECT_EQ(v2[f * P + i], i < cleared ? 0.5 : 5.0);
        }
    }
    for (std::uint64_t r = 0; r < b; ++r) EXPECT_GT(rmin[r], rmax[r]);
    // A full window clears up to the end of the plane, spare entries included.
    clearTileScratch(depth.data(), {v1.data(), 2 * P, 2, P}, {v2.data(), 2 * P, 2, P}, rmin.data(), rmax.data(), b, P, b, 0.5);
    for (std::uint64_t i = 0; i < P; ++i) EXPECT_EQ(depth[i], -INFINITY);
}

}  // namespace
}  // namespace kavri
