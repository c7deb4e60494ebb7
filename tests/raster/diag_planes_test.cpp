// The diagnostic plane stores of full statistics on hand-made planes: the
// guard of a single store and of a batch reaching into the halo, the
// fourteen solver values of a batch with every status against an
// independent evaluation, the four values of a triangle batch, the
// interpolated normals, and one full-statistics job of a triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "raster/diag_planes.h"
#include "one_triangle_job.h"

namespace kavri {
namespace {

constexpr double kInit = -99.0;

// One-channel planes [rows, cols] (or [3, rows, cols]) over vectors of
// exactly their size, so a stray store shows under the address sanitizer.
struct Planes {
    std::vector<double> data[kStatsPlaneCount];
    StatsPlane p[kStatsPlaneCount];
    Planes(std::uint64_t rows, std::uint64_t cols) {
        for (int i = 0; i < kStatsPlaneCount; ++i) {
            const bool three = i == planeIndex(StatsPlaneId::normals);
            data[i].assign((three ? 3 : 1) * rows * cols, kInit);
            NdArray& m = p[i].map;
            m.data = data[i].data();
            m.count = data[i].size();
            m.ndim = three ? 3 : 2;
            if (three) {
                m.shape[0] = 3, m.shape[1] = rows, m.shape[2] = cols;
                m.strides[0] = rows * cols, m.strides[1] = cols, m.strides[2] = 1;
            } else {
                m.shape[0] = rows, m.shape[1] = cols;
                m.strides[0] = cols, m.strides[1] = 1;
            }
            p[i].enabled = true;
        }
    }
    double at(int plane, std::uint64_t row, std::uint64_t col, std::uint64_t ch = 0) const {
        const NdArray& m = p[plane].map;
        return plane == planeIndex(StatsPlaneId::normals) ? m.data[ch * m.strides[0] + row * m.strides[1] + col]
                                      : m.data[row * m.strides[0] + col];
    }
};

F64x8 lanes(std::initializer_list<double> v) {
    alignas(32) double a[8] = {};
    int k = 0;
    for (double x : v) a[k++] = x;
    return F64x8::load(a);
}

TEST(DiagPlanes, StoreKeepsToThePlane) {
    // A 4 x 6 plane: positions off it (negative, at the size) are skipped,
    // never clamped onto row or column 0; a disabled plane takes nothing.
    struct Case {
        std::int64_t row, col;
        bool stored;
    };
    const Case cases[] = {{0, 0, true},   {3, 5, true},   {-1, 0, false}, {0, -1, false},
                          {4, 0, false},  {0, 6, false},  {-3, -3, false}, {2, 3, true}};
    for (const Case& c : cases) {
        Planes pl(4, 6);
        storeDiagSample(pl.p[planeIndex(StatsPlaneId::xi)], c.row, c.col, 7.0);
        int changed = 0;
        for (double v : pl.data[planeIndex(StatsPlaneId::xi)]) changed += v != kInit;
        EXPECT_EQ(changed, c.stored ? 1 : 0) << c.row << "," << c.col;
        if (c.stored) {
            EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::xi), c.row, c.col), 7.0);
        }
        pl.p[planeIndex(StatsPlaneId::eta)].enabled = false;
        storeDiagSample(pl.p[planeIndex(StatsPlaneId::eta)], 0, 0, 7.0);
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::eta), 0, 0), kInit);
    }
}

TEST(DiagPlanes, HaloBatchStoresOnlyItsInFrameLanesAtTheirOwnColumns) {
    // A batch whose lane 0 lies at column -3 of a 2 x 4 frame: lanes 3 to 6
    // land on columns 0 to 3, lane 7 is past the right edge; no in-frame
    // cell takes a halo lane's value.
    const LaneMask all{0xff};
    const F64x8 v = lanes({10, 11, 12, 13, 14, 15, 16, 17});
    const F64x8 n[3] = {v, v + F64x8::splat(100.0), v + F64x8::splat(200.0)};
    for (std::int64_t row : {-1, 0, 1, 2}) {
        Planes pl(2, 4);
        storeDiagLanes(pl.p[planeIndex(StatsPlaneId::conv)], row, -3, all, v);
        storeNormalsLanes(pl.p[planeIndex(StatsPlaneId::normals)], row, -3, all, n);
        for (std::uint64_t r = 0; r < 2; ++r)
            for (std::uint64_t c = 0; c < 4; ++c) {
                const bool hit = std::int64_t(r) == row;
                const double lane = 13.0 + double(c);
                EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::conv), r, c), hit ? lane : kInit) << row << " " << c;
                for (std::uint64_t ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::normals), r, c, ch), hit ? 0.5 + 0.5 * (lane + 100.0 * ch) : kInit);
            }
    }
}

// The four-node quadrilateral written out: N_i = (1 + xi_i xi)(1 + eta_i
// eta) / 4, and the sums of the residuals, depth and Jacobian in the fused
// forms.
struct Quad4Check {
    double rx, ry, w, jac;
};
Quad4Check quad4At(const double* X, const double* Y, const double* Z, double a, double b, double xi, double eta) {
    const double cx[4] = {-1, 1, 1, -1}, ce[4] = {-1, -1, 1, 1};
    Quad4Check q{0, 0, 0, 0};
    double xx = 0, xe = 0, yx = 0, ye = 0;
    for (int i = 0; i < 4; ++i) {
        const double N = (1 + cx[i] * xi) * (1 + ce[i] * eta) / 4;
        const double dx = cx[i] * (1 + ce[i] * eta) / 4, de = ce[i] * (1 + cx[i] * xi) / 4;
        q.rx = std::fma(N, std::fma(a, Z[i], -X[i]), q.rx);
        q.ry = std::fma(N, std::fma(b, Z[i], -Y[i]), q.ry);
        q.w = std::fma(N, Z[i], q.w);
        xx = std::fma(dx, X[i], xx), xe = std::fma(de, X[i], xe);
        yx = std::fma(dx, Y[i], yx), ye = std::fma(de, Y[i], ye);
    }
    q.jac = std::fma(ye, xx, -(xe * yx));
    return q;
}

TEST(DiagPlanes, SolverValuesOfEveryStatus) {
    // A skewed quadrilateral; six filled lanes of a batch whose sub-pixels
    // (col, 1) sit in a job starting at frame column 4, row 2. The values
    // are checked against the element written out independently.
    const double X[4] = {-3.0, 2.5, 3.5, -2.0}, Y[4] = {-2.0, -2.5, 3.0, 2.0}, Z[4] = {2.0, 2.5, 3.0, 2.2};
    const double cx = 8.0, cy = 6.0;
    NewtonBatch b{};
    InverseMapResult r{};
    struct Lane {
        double xi, eta;
        std::uint8_t iters;
        bool conv, pre_dom, iter_lim;
        double status;
    };
    const double nan = std::nan("");
    const Lane ls[6] = {
        {0.25, -0.5, 3, true, true, false, 0.0},     // converged inside
        {1.5, 0.2, 4, false, true, false, 4.0},      // converged at xi = 1.5: dom 0.5
        {0.9, -1.3, 10, false, false, true, 5.0},    // out of iterations
        {0.1, 0.1, 1, false, false, false, 6.0},     // near-singular
        {nan, 0.3, 2, false, false, false, 6.0},     // not a number: dom 0
        {-1.25, -1.5, 5, false, true, false, 4.0},   // both terms count
    };
    alignas(32) double xs[8] = {}, es[8] = {};
    for (int k = 0; k < 6; ++k) {
        b.col[k] = 3 + k;
        b.row[k] = 1;
        b.x[k] = 7.0 + 0.37 * k;
        b.y[k] = 5.5 - 0.21 * k;
        xs[k] = ls[k].xi, es[k] = ls[k].eta;
        r.iters[k] = ls[k].iters;
        r.conv |= ls[k].conv ? 1u << k : 0u;
        r.pre_dom_conv |= ls[k].pre_dom ? 1u << k : 0u;
        r.hit_iter_lim |= ls[k].iter_lim ? 1u << k : 0u;
    }
    b.count = 6;
    r.xi = F64x8::load(xs), r.eta = F64x8::load(es);
    Planes pl(6, 16);
    storeSolverDiagnostics<Quad4Traits>(pl.p, b, r, X, Y, Z, cx, cy, 4, 2);
    const double dom[6] = {0.0, 0.5, 0.3, 0.0, 0.0, 0.75};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const std::uint64_t row = 3, col = 7 + k;
        const Lane& l = ls[k];
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::iters), row, col), l.iters);
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::conv), row, col), l.conv ? 1.0 : 0.0);
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::pre_dom_conv), row, col), l.pre_dom ? 1.0 : 0.0);
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::hit_iter_lim), row, col), l.iter_lim ? 1.0 : 0.0);
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::solver_status), row, col), l.status);
        EXPECT_NEAR(pl.at(planeIndex(StatsPlaneId::dom_violation), row, col), dom[k], 1e-15);
        const Quad4Check q = quad4At(X, Y, Z, b.x[k] - cx, b.y[k] - cy, l.xi, l.eta);
        if (std::isnan(l.xi)) {
            for (int p : {planeIndex(StatsPlaneId::xi), planeIndex(StatsPlaneId::jac_det), planeIndex(StatsPlaneId::resid_x), planeIndex(StatsPlaneId::resid_y), planeIndex(StatsPlaneId::interp_w), planeIndex(StatsPlaneId::resid_mag),
                          planeIndex(StatsPlaneId::norm_resid_mag)})
                EXPECT_TRUE(std::isnan(pl.at(p, row, col))) << p;
            continue;
        }
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::xi), row, col), l.xi);
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::eta), row, col), l.eta);
        const double tol = 1e-13;
        EXPECT_NEAR(pl.at(planeIndex(StatsPlaneId::resid_x), row, col), q.rx, tol * (1 + std::fabs(q.rx)));
        EXPECT_NEAR(pl.at(planeIndex(StatsPlaneId::resid_y), row, col), q.ry, tol * (1 + std::fabs(q.ry)));
        EXPECT_NEAR(pl.at(planeIndex(StatsPlaneId::interp_w), row, col), q.w, tol * q.w);
        EXPECT_NEAR(pl.at(planeIndex(StatsPlaneId::jac_det), row, col), q.jac, tol * std::fabs(q.jac));
        EXPECT_NEAR(pl.at(planeIndex(StatsPlaneId::resid_mag), row, col), std::hypot(q.rx, q.ry), tol * (1 + std::hypot(q.rx, q.ry)));
        EXPECT_NEAR(pl.at(planeIndex(StatsPlaneId::norm_resid_mag), row, col), std::hypot(q.rx, q.ry) / q.w, 1e-12);
    }
    // Lanes past the count and every other cell keep their contents.
    int changed = 0;
    for (double v : pl.data[planeIndex(StatsPlaneId::iters)]) changed += v != kInit;
    EXPECT_EQ(changed, 6);
}

TEST(DiagPlanes, SolverValuesAtZeroDepthAndWithoutJacobian) {
    // Depths that cancel at the centre: w = 0 gives a NaN normalised
    // residual next to a finite residual length. With the jac_det plane
    // off nothing is stored there and the other planes are unchanged.
    const double X[4] = {-1, 1, 1, -1}, Y[4] = {-1, -1, 1, 1}, Z[4] = {1, -1, 1, -1};
    NewtonBatch b{};
    b.count = 1;
    b.x[0] = 2.0, b.y[0] = 1.0;
    InverseMapResult r{};
    r.iters[0] = 1;
    r.xi = F64x8::splat(0.0), r.eta = F64x8::splat(0.0);
    for (bool jac : {true, false}) {
        Planes pl(1, 1);
        pl.p[planeIndex(StatsPlaneId::jac_det)].enabled = jac;
        storeSolverDiagnostics<Quad4Traits>(pl.p, b, r, X, Y, Z, 0.0, 0.0, 0, 0);
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::interp_w), 0, 0), 0.0);
        EXPECT_TRUE(std::isnan(pl.at(planeIndex(StatsPlaneId::norm_resid_mag), 0, 0)));
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::resid_mag), 0, 0), 0.0);  // the point (0, 0) lies on the ray
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::jac_det), 0, 0), jac ? 1.0 : kInit);
    }
}

TEST(DiagPlanes, TriangleLanesBeforeTheDepthTest) {
    // Live lanes 0-4 of a batch, lanes 1 and 3 inside; lanes 5-7 past the
    // window write nothing. Node depths 1, 2, 4: xi = b1 q1 / W with the
    // walk's own W, eta likewise; equal depths take b1, b2 as they are.
    Tri3Weights w;
    w.b[0] = lanes({0.2, 0.5, 0.3, 0.25, 0.1, 0.1, 0.1, 0.1});
    w.b[1] = lanes({0.3, 0.5, 0.3, 0.25, 0.1, 0.1, 0.1, 0.1});
    w.b[2] = lanes({0.5, 0.0, 0.4, 0.5, 0.8, 0.8, 0.8, 0.8});
    const double z[3] = {1.0, 2.0, 4.0};
    for (int k = 0; k < 3; ++k) w.q[k] = F64x8::splat(1.0 / z[k]);
    const LaneMask live{0x1f}, inside{0x0a};
    for (bool equal : {false, true}) {
        w.equal_depth = equal;
        const F64x8 W = lanes({1, 0.75, 1, 0.5 + 0.125 + 0.125, 1, 1, 1, 1});  // the walk's value, as given
        Planes pl(2, 12);
        storeTri3Lanes(pl.p, BatchPos{2, 1}, live, inside, w, W, -6.5);
        alignas(32) double b1[8], b2[8], Wv[8];
        w.b[1].store(b1), w.b[2].store(b2), W.store(Wv);
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            const std::uint64_t col = 2 + k;
            if (k >= 5) {
                for (int p : {planeIndex(StatsPlaneId::conv), planeIndex(StatsPlaneId::xi), planeIndex(StatsPlaneId::eta), planeIndex(StatsPlaneId::jac_det)}) EXPECT_EQ(pl.at(p, 1, col), kInit);
                continue;
            }
            const bool in = (inside.bits >> k) & 1;
            EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::conv), 1, col), in ? 1.0 : 0.0);
            if (!in) {
                for (int p : {planeIndex(StatsPlaneId::xi), planeIndex(StatsPlaneId::eta), planeIndex(StatsPlaneId::jac_det)}) EXPECT_TRUE(std::isnan(pl.at(p, 1, col)));
                continue;
            }
            EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::xi), 1, col), equal ? b1[k] : (b1[k] * 0.5) / Wv[k]);
            EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::eta), 1, col), equal ? b2[k] : (b2[k] * 0.25) / Wv[k]);
            EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::jac_det), 1, col), -6.5);
        }
        for (int p : {planeIndex(StatsPlaneId::iters), planeIndex(StatsPlaneId::solver_status), planeIndex(StatsPlaneId::resid_x)})
            for (double v : pl.data[p]) ASSERT_EQ(v, kInit);
    }
}

TEST(DiagPlanes, NormalsOfShadedLanes) {
    // Screen-space weights of a triangle; node normals per case; the
    // stored value is 0.5 + 0.5 n, not renormalised.
    struct Case {
        double b[3];
        double nz[3];
        double want_z;
    };
    const Case cases[] = {
        {{1.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, 1.0},   // (0, 0, 1): (0.5, 0.5, 1.0)
        {{0.5, 0.5, 0.0}, {1.0, -1.0, 0.0}, 0.5},  // opposite normals cancel
        {{0.0, 1.0, 0.0}, {0.0, 2.0, 0.0}, 1.5},   // length 2 stays 2
    };
    for (const Case& c : cases) {
        Tri3Weights w;
        for (int k = 0; k < 3; ++k) w.b[k] = F64x8::splat(c.b[k]), w.q[k] = F64x8::splat(1.0);
        ElementNormalRows rows;
        rows.store = true;
        for (int k = 0; k < 3; ++k) rows.n[0][k] = rows.n[1][k] = 0.0, rows.n[2][k] = c.nz[k];
        Planes pl(1, 8);
        storeNormalsSample(pl.p[planeIndex(StatsPlaneId::normals)], rows, w, LaneMask{0x81}, BatchPos{0, 0});
        for (std::uint64_t col : {0u, 7u}) {
            EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::normals), 0, col, 0), 0.5);
            EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::normals), 0, col, 1), 0.5);
            EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::normals), 0, col, 2), c.want_z);
        }
        EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::normals), 0, 3, 2), kInit);  // not a shaded lane
        rows.store = false;  // no normals, or the map off: nothing changes
        Planes untouched(1, 8);
        storeNormalsSample(untouched.p[planeIndex(StatsPlaneId::normals)], rows, w, LaneMask{0xff}, BatchPos{0, 0});
        for (double v : untouched.data[planeIndex(StatsPlaneId::normals)]) ASSERT_EQ(v, kInit);
    }
}

TEST(DiagPlanes, PerspectiveCoordinateBesideThePlainNormal) {
    // Weights (0.5, 0.5, 0) on nodes at depths 1 and 2: u = (0.5 / 2) /
    // (0.5 + 0.25) = 1/3, while the normal is the plain average of the
    // nodes' normals.
    Tri3Weights w;
    w.b[0] = w.b[1] = F64x8::splat(0.5);
    w.b[2] = F64x8::splat(0.0);
    w.q[0] = F64x8::splat(1.0), w.q[1] = F64x8::splat(0.5), w.q[2] = F64x8::splat(1.0);
    const F64x8 W = F64x8::splat(0.75);
    ElementNormalRows rows;
    rows.store = true;
    const double nx[3] = {0.2, 0.6, 0.0};
    for (int k = 0; k < 3; ++k) rows.n[0][k] = nx[k], rows.n[1][k] = 0.0, rows.n[2][k] = 1.0;
    Planes pl(1, 8);
    storeTri3Lanes(pl.p, BatchPos{0, 0}, LaneMask{1}, LaneMask{1}, w, W, 1.0);
    storeNormalsSample(pl.p[planeIndex(StatsPlaneId::normals)], rows, w, LaneMask{1}, BatchPos{0, 0});
    EXPECT_DOUBLE_EQ(pl.at(planeIndex(StatsPlaneId::xi), 0, 0), 1.0 / 3.0);
    EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::normals), 0, 0, 0), 0.5 + 0.5 * 0.4);
}


// One triangle (1, 1), (4, 1), (1, 3) pixels at depth 1 in an 8 x 8 job at
// the frame origin, n = 1: its box of 3 x 2 pixels is one batch per row.
// Sample centres (1.5, 1.5), (2.5, 1.5), (1.5, 2.5) lie inside, the other
// three of the box outside.
struct WindowJob : OneTriangleJob {
    explicit WindowJob(std::uint8_t type) : OneTriangleJob(type, {1, 4, 1, 1, 1, 3, 1, 1, 1}, 8, 1, 0.0) {
        ref.x0 = ref.y0 = 1;
        ref.x1 = 4;
        ref.y1 = 3;
    }
    Err run(FrameStatsHead& head, StatsPlane* planes, Clock clock) {
        JobStats<StatsKind::full> st;
        st.head = &head;
        st.clock = clock;
        st.planes = planes;
        st.preps = &prep;
        st.tile_edge = 8;
        st.tiles_x = 1;
        return OneTriangleJob::run(st);
    }
};

std::uint64_t countReads(void* ctx) noexcept { return 100 * ++*static_cast<std::uint64_t*>(ctx); }

TEST(FullStatsJob, TriangleWindowOfThreeByTwo) {
    // Both triangle walks: 8 solver calls per batch (16), the four planes on
    // the six window cells and nowhere else, jac_det of equal size and
    // opposite sign, three shaded samples, and the job's tile entries: its
    // whole time from the first stamp to the last, its shaded samples and
    // its one reference.
    double jac[2] = {0, 0};
    for (std::uint8_t type : {std::uint8_t(0), std::uint8_t(1)}) {
        SCOPED_TRACE(int(type));
        WindowJob t(type);
        Planes pl(8, 8);
        FrameStatsHead head;
        std::uint64_t reads = 0;
        ASSERT_EQ(t.run(head, pl.p, Clock{countReads, &reads}), Err::Ok);
        EXPECT_EQ(head.solver_calls, 16u);
        EXPECT_EQ(head.shaded_subpx, 3u);
        EXPECT_EQ(head.solver_iters + head.tess_checks + head.tess_passes + head.solver_failed, 0u);
        const int inside[2][3] = {{1, 1, 0}, {1, 0, 0}};
        for (std::uint64_t r = 0; r < 8; ++r)
            for (std::uint64_t c = 0; c < 8; ++c) {
                const bool win = r >= 1 && r < 3 && c >= 1 && c < 4;
                if (!win) {
                    for (int p : {planeIndex(StatsPlaneId::conv), planeIndex(StatsPlaneId::xi), planeIndex(StatsPlaneId::eta), planeIndex(StatsPlaneId::jac_det)})
                        ASSERT_EQ(pl.at(p, r, c), kInit) << r << "," << c;
                    continue;
                }
                const bool in = inside[r - 1][c - 1] != 0;
                EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::conv), r, c), in ? 1.0 : 0.0);
                EXPECT_EQ(std::isnan(pl.at(planeIndex(StatsPlaneId::xi), r, c)), !in);
                if (in) jac[type] = pl.at(planeIndex(StatsPlaneId::jac_det), r, c);
                EXPECT_EQ(pl.at(planeIndex(StatsPlaneId::normals), r, c, 2), kInit);  // the mesh has no normals
            }
        // The sample (1.5, 1.5): weights of nodes 1 and 2 are 1/6 and 1/4.
        EXPECT_NEAR(pl.at(planeIndex(StatsPlaneId::xi), 1, 1), 1.0 / 6, 1e-15);
        EXPECT_NEAR(pl.at(planeIndex(StatsPlaneId::eta), 1, 1), 1.0 / 4, 1e-15);
        for (int p : {planeIndex(StatsPlaneId::iters), planeIndex(StatsPlaneId::solver_status), planeIndex(StatsPlaneId::resid_x), planeIndex(StatsPlaneId::dom_violation)})
            for (double v : pl.data[p]) ASSERT_EQ(v, kInit);
        // Stamps: entry, after the clear, two at the loop's end, the counting
        // end and the tile end; no grid under a camera without lens model.
        const std::uint64_t stamps = 6;
        EXPECT_EQ(reads, stamps);
        EXPECT_EQ(pl.data[planeIndex(StatsPlaneId::tile_timing)][0], 100.0 * double(stamps - 1));
        EXPECT_EQ(pl.data[planeIndex(StatsPlaneId::tile_occupancy)][0], 3.0);
        EXPECT_EQ(pl.data[planeIndex(StatsPlaneId::tile_density)][0], 1.0);
    }
    EXPECT_EQ(jac[0], 6.0);
    EXPECT_EQ(jac[1], -6.0);
}

TEST(FullStatsJob, JobWithoutReferencesTakesItsEndStamps) {
    WindowJob t(1);
    t.job.ref_count = 0;
    Planes pl(8, 8);
    FrameStatsHead head;
    head.max_elems_in_tile = 4;
    std::uint64_t reads = 0;
    ASSERT_EQ(t.run(head, pl.p, Clock{countReads, &reads}), Err::Ok);
    EXPECT_EQ(reads, 6u);
    EXPECT_EQ(pl.data[planeIndex(StatsPlaneId::tile_timing)][0], 500.0);
    EXPECT_EQ(pl.data[planeIndex(StatsPlaneId::tile_occupancy)][0], 0.0);
    EXPECT_EQ(pl.data[planeIndex(StatsPlaneId::tile_density)][0], 0.0);
    EXPECT_EQ(head.max_elems_in_tile, 4u);
    EXPECT_EQ(head.solver_calls + head.shaded_subpx, 0u);
}

}  // namespace
}  // namespace kavri
