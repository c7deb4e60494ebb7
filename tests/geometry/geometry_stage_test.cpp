// The geometry stage: projection, culling, boxes and hulls, the lens box,
// normals and value mappings on worked examples, and whole frames that give
// the same bits for any number of workers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/numconv.h"
#include "core/task_pool.h"
#include "geometry/element_cull.h"
#include "geometry/element_normals.h"
#include "geometry/frame_geometry.h"
#include "geometry/lens_box.h"
#include "geometry/mesh_geometry.h"
#include "geometry/node_ops.h"
#include "geometry_test_util.h"

namespace kavri {
namespace {

using kavri_geo_test::downCamera;
using kavri_geo_test::gridMesh;
using kavri_geo_test::OwnedCamera;
using kavri_geo_test::TestMesh;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NodeOps, ProjectionAndCameraValuesOfSingleNodes) {
    // 32 x 24 camera 2 m above the origin, 2000 pixels per metre of
    // focal length: a metre at 2 m is 1000 pixels.
    OwnedCamera oc(downCamera(32, 24, 2.0, false));
    ASSERT_TRUE(oc.ok);
    const struct {
        double x, y, z;
        double px, py, depth;  // expected pixel position and depth
    } cases[] = {
        {0, 0, 0, 16, 12, 2},          // straight ahead: the image centre
        {0.001, 0, 0, 17, 12, 2},      // +x lies right of the centre
        {0, 0.001, 0, 16, 11, 2},      // +y lies above it (smaller row)
        {-0.004, 0.002, 1, 8, 8, 1},   // nearer: twice the scale
        {0.01, -0.01, -2, 21, 17, 4},       // twice as far: half the scale
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        double p[3] = {c.x, c.y, c.z};
        NodeMatrix m{p, 1};
        const NodeCamera nc = NodeCamera::of(oc.cam);
        projectNodesToPixels(nc, m, 0, 1);
        EXPECT_NEAR(p[0], c.px, 1e-9);
        EXPECT_NEAR(p[1], c.py, 1e-9);
        EXPECT_NEAR(p[2], c.depth, 1e-12);
        double q[3] = {c.x, c.y, c.z};
        NodeMatrix mq{q, 1};
        transformNodesToCamera(nc, mq, 0, 1);
        EXPECT_NEAR(16 + q[0] / q[2], c.px, 1e-9);
        EXPECT_NEAR(12 + q[1] / q[2], c.py, 1e-9);
        EXPECT_NEAR(q[2], c.depth, 1e-12);
    }
}

TEST(NodeOps, FramesPastTheLastDisplacementUseTheLastOne) {
    TestMesh m = gridMesh(MeshType::quad4, 1, 0.01, 3);
    const std::uint64_t n = m.rm.view.nodeCount();
    std::vector<double> disp(2 * n * 3);
    for (std::uint64_t k = 0; k < disp.size(); ++k) disp[k] = k < n * 3 ? 1.0 : 2.0;
    NodeArrays nodes;
    Arena a;
    ASSERT_EQ(allocNodeArrays(a, m.rm.view, &nodes), Err::Ok);
    const struct {
        bool with_disp;
        std::uint64_t frame;
        double added;
    } cases[] = {{false, 5, 0.0}, {true, 0, 1.0}, {true, 1, 2.0}, {true, 9, 2.0}};
    for (const auto& c : cases) {
        MeshView v = m.rm.view;
        v.has_displacement = c.with_disp;
        if (c.with_disp) {
            ASSERT_EQ(makeNdView<const double>(disp.data(), {2, n, 3}, &v.displacement), Err::Ok);
        }
        deformCoords(v, c.frame, nodes.positions, 0, n);
        for (std::uint64_t k = 0; k < n * 3; ++k) ASSERT_EQ(nodes.positions.data[k], m.coords[k] + c.added) << k;
    }
}

CullCamera plainCullCamera(double w, double h, double halo, HullMode mode = HullMode::node_box) {
    CullCamera c;
    c.width = w;
    c.height = h;
    c.half_width = w / 2;
    c.half_height = h / 2;
    c.halo = halo;
    c.hull_mode = mode;
    return c;
}

struct Tri3Case {
    const char* what;
    double x[3], y[3], d[3];
    bool visible;
    int box[4];  // x0, x1, y0, y1
};

TEST(Culling, ThreeNodeTriangles) {
    const CullCamera c = plainCullCamera(40, 30, 2);
    const Tri3Case cases[] = {
        {"facing the camera", {1, 1, 5}, {1, 5, 1}, {1, 1, 1}, true, {1, 5, 1, 5}},
        {"facing away", {1, 5, 1}, {1, 1, 5}, {1, 1, 1}, false, {}},
        {"collinear", {1, 2, 3}, {1, 2, 3}, {1, 1, 1}, false, {}},
        {"cross product -2e-6", {0, 0, 2e-3}, {0, 1e-3, 0}, {1, 1, 1}, true, {0, 1, 0, 1}},
        {"shallow but one node deeper than 0.001", {1, 1, 5}, {1, 5, 1}, {0.0005, 0.002, 0.0005}, true, {1, 5, 1, 5}},
        {"all nodes within 0.001", {1, 1, 5}, {1, 5, 1}, {0.001, 0.001, 0.0005}, false, {}},
        {"one node on the camera plane", {1, 1, 5}, {1, 5, 1}, {1, 0, 1}, false, {}},
        {"one node at 1e-12", {1, 1, 5}, {1, 5, 1}, {1, 1e-12, 1}, false, {}},
        {"fractional box taken outward", {1.5, 1.2, 4.1}, {1.7, 5.5, 1.1}, {1, 1, 1}, true, {1, 5, 1, 6}},
        {"low side at W + halo is culled", {42, 42, 50}, {1, 5, 1}, {1, 1, 1}, false, {}},
        {"high side at -halo stays, empty", {-9, -9, -2}, {1, 5, 1}, {1, 1, 1}, true, {-2, -2, 1, 5}},
        {"far outside clamps to the halo", {-1e9, -1e9, 1e9}, {-1e9, 1e9, -1e9}, {1, 1, 1}, true, {-2, 42, -2, 32}},
    };
    for (const Tri3Case& t : cases) {
        SCOPED_TRACE(t.what);
        const ElementCull r = cullElement<Tri3Traits>(c, t.x, t.y, t.d);
        ASSERT_EQ(r.visible, t.visible);
        if (!t.visible) {
            EXPECT_EQ(r.x0 | r.x1 | r.y0 | r.y1, 0);
            continue;
        }
        EXPECT_EQ((std::vector<int>{r.x0, r.x1, r.y0, r.y1}), (std::vector<int>{t.box[0], t.box[1], t.box[2], t.box[3]}));
    }
}

TEST(Culling, EightTrianglesAtOnceMatchOneAtATime) {
    // Random triangles around a 40 x 30 image with halo 2, mixed with
    // collinear ones, NaN and infinite vertices, and depths at the limits.
    const CullCamera c = plainCullCamera(40, 30, 2);
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> px(-10, 50), py(-10, 40), depth(-0.5, 3);
    const double specials[] = {std::nan(""), kInf, -kInf, 0.0, 1e-12, 0.001, -2.0, 42.0, 32.0};
    for (int round = 0; round < 400; ++round) {
        double x[3][8], y[3][8], d[3][8];
        for (int l = 0; l < 8; ++l)
            for (int k = 0; k < 3; ++k) {
                x[k][l] = px(rng);
                y[k][l] = py(rng);
                d[k][l] = depth(rng);
                if (rng() % 9 == 0) x[k][l] = specials[rng() % 9];
                if (rng() % 9 == 0) y[k][l] = specials[rng() % 9];
                if (rng() % 9 == 0) d[k][l] = specials[rng() % 9];
            }
        if (round % 5 == 0)
            for (int l = 0; l < 8; ++l) x[2][l] = x[1][l], y[2][l] = y[1][l];  // collinear
        double t[9][8];
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 8; ++l) t[k][l] = x[k][l], t[3 + k][l] = y[k][l], t[6 + k][l] = d[k][l];
        const Tri3CullX8 lanes = cullTri3x8(c, t);
        for (int l = 0; l < 8; ++l) {
            const double ex[3] = {x[0][l], x[1][l], x[2][l]}, ey[3] = {y[0][l], y[1][l], y[2][l]},
                         ed[3] = {d[0][l], d[1][l], d[2][l]};
            const ElementCull one = cullElement<Tri3Traits>(c, ex, ey, ed);
            ASSERT_EQ(lanes.visible.test(l), one.visible) << round << " " << l;
            ASSERT_EQ((std::vector<std::int64_t>{lanes.x0[l], lanes.x1[l], lanes.y0[l], lanes.y1[l]}),
                      (std::vector<std::int64_t>{one.x0, one.x1, one.y0, one.y1}))
                << round << " " << l;
        }
    }
}

TEST(Culling, BackFacesOfQuadrilaterals) {
    // Camera-scaled values at depth 1: pixel = (W / 2 + X, H / 2 + Y).
    const CullCamera c = plainCullCamera(100, 100, 0);
    const double d[4] = {1, 1, 1, 1};
    const struct {
        const char* what;
        double x[4], y[4];
        bool visible;
    } cases[] = {
        {"facing the camera", {0, 0, 10, 10}, {0, 10, 10, 0}, true},
        {"seen from behind", {0, 10, 10, 0}, {0, 0, 10, 10}, false},
        {"degenerate", {0, 0, 0, 0}, {0, 10, 10, 0}, false},
        {"folded, one node facing", {0, 0, 10, -3}, {0, 10, 10, 11}, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(cullElement<Quad4Traits>(c, t.x, t.y, d).visible, t.visible);
    }
}

TEST(Culling, NodeBoxWideningAndHullBoxes) {
    // A front-facing quad4 whose nodes span 10 x 4 pixels from (20, 30):
    // node_box pads 1.5 on every side, the hull modes keep the corner box.
    const double d[4] = {1, 1, 1, 1};
    const double x[4] = {-30, -30, -20, -20}, y[4] = {-20, -16, -16, -20};
    const struct {
        HullMode mode;
        int box[4];
    } cases[] = {{HullMode::node_box, {18, 32, 28, 36}}, {HullMode::hull, {20, 30, 30, 34}},
                 {HullMode::hull_checked, {20, 30, 30, 34}}};
    for (const auto& t : cases) {
        const ElementCull r = cullElement<Quad4Traits>(plainCullCamera(100, 100, 0, t.mode), x, y, d);
        ASSERT_TRUE(r.visible);
        EXPECT_EQ((std::vector<int>{r.x0, r.x1, r.y0, r.y1}), (std::vector<int>{t.box[0], t.box[1], t.box[2], t.box[3]}));
    }
}

TEST(Hulls, EdgePointsOfCurvedEdges) {
    // Corners (0, 2), (2, 2), (2, 0), (0, 0); the mid node of edge 0-1.
    const struct {
        double mx, my, ex, ey;
    } cases[] = {{1, 2.5, 1, 3}, {1, 1.5, 1, 1.5}, {1, 2, 1, 2}};
    for (const auto& t : cases) {
        double ex, ey;
        cull::edgePoint(0, 2, 2, 2, t.mx, t.my, ex, ey);
        EXPECT_EQ(ex, t.ex);
        EXPECT_EQ(ey, t.ey);
    }
}

TEST(Hulls, Quad8HullOfStraightEdgesIsItsCorners) {
    // Mid nodes on the chord midpoints: corners plus midpoints, and the hull
    // box equals the corner box.
    const double px[8] = {0, 0, 10, 10, 0, 5, 10, 5}, py[8] = {0, 10, 10, 0, 5, 10, 5, 0};
    double hx[8], hy[8];
    cull::hullPolygon<Quad8Traits>(px, py, HullMode::hull, hx, hy);
    const double ex[8] = {0, 0, 0, 5, 10, 10, 10, 5}, ey[8] = {0, 5, 10, 10, 10, 5, 0, 0};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(hx[k], ex[k]) << k;
        EXPECT_EQ(hy[k], ey[k]) << k;
    }
}

TEST(Hulls, AngleCheckOfHullChecked) {
    const double deg = 3.14159265358979323846 / 180;
    const struct {
        const char* what;
        double angle_deg;  // between the two edges leaving the corner
        double len_u;
        bool fails;
    } cases[] = {
        {"15 degrees apart", 15, 1, true},
        {"25 degrees apart", 25, 1, false},
        {"right angle", 90, 1, false},
        {"exactly opposite", 180, 1, true},
        {"mid node on its corner", 90, 0, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        const double a = t.angle_deg * deg;
        EXPECT_EQ(cull::cornerFails(1, 1, 1 + t.len_u, 1, 1 + std::cos(a), 1 + std::sin(a)), t.fails);
    }
}

TEST(Hulls, ConvexificationMovesInnerPointsToTheirNeighboursMidpoint) {
    // A square traversed in the element's direction with one point pushed
    // inwards: the first sweep moves it onto the chord, the second finds
    // nothing to move.
    double x[4] = {0, 0, 10, 5}, y[4] = {0, 10, 10, 5};
    cull::convexify<4>(x, y);
    EXPECT_EQ(x[3], 5);
    EXPECT_EQ(y[3], 5);
    double x2[4] = {0, 0, 10, 8}, y2[4] = {0, 10, 10, 2};
    cull::convexify<4>(x2, y2);
    EXPECT_EQ(x2[3], 8);  // already on the convex side: unchanged
    EXPECT_EQ(y2[3], 2);
}

// The lens box one point at a time, as the vector form must reproduce.
PixelBox pointwiseLensBox(const PixelLens& lens, const PixelBox& b, double spacing) {
    double xmin = kInf, xmax = -kInf, ymin = kInf, ymax = -kInf;
    const double sides[4][4] = {{b.x0, b.y0, b.x1, b.y0}, {b.x0, b.y1, b.x1, b.y1}, {b.x0, b.y0, b.x0, b.y1},
                                {b.x1, b.y0, b.x1, b.y1}};
    for (const auto& s : sides) {
        const double dx = s[2] - s[0], dy = s[3] - s[1];
        const double L = std::fabs(dx) > std::fabs(dy) ? std::fabs(dx) : std::fabs(dy);
        std::uint64_t m = static_cast<std::uint64_t>(f64ToI64(std::ceil(L / spacing)));
        if (m == 0 || !std::isfinite(L)) m = 1;  // a side of no finite length: its ends
        for (std::uint64_t k = 0; k <= m; ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(m);
            double px = t * dx + s[0], py = t * dy + s[1];
            lens.map(px, py);
            xmin = fminNan(px, xmin);
            xmax = fmaxNan(px, xmax);
            ymin = fminNan(py, ymin);
            ymax = fmaxNan(py, ymax);
        }
    }
    return PixelBox{xmin, xmax, ymin, ymax};
}

// A 64 x 48 image at 2000 pixels of focal length; normalised coordinates
// reach about 0.016, so the radial term k1 must be large to show.
PixelLens radialLens(LensModel& model, double k1) {
    model = LensModel{};
    model.model = k1 == 0 ? DistortionModel::none : DistortionModel::brown_conrady;
    model.bc = BrownConrady{k1, 0, 0, 0, 0};
    PixelLens p;
    p.lens = &model;
    p.in = PixelIntrinsics{2000, 2000, 32, 24};
    p.active = k1 != 0;
    return p;
}

TEST(LensBox, DistortedBoxes) {
    LensModel m_none, m_barrel, m_pin;
    const PixelLens none = radialLens(m_none, 0), barrel = radialLens(m_barrel, -2000),
                    pincushion = radialLens(m_pin, 2000);
    const PixelBox box{10, 50, 8, 40};  // straddles the centre (32, 24)
    // No lens: every sample maps onto itself.
    const PixelBox same = distortPixelBox(none, box, 1.0);
    EXPECT_NEAR(same.x0, 10, 1e-12);
    EXPECT_NEAR(same.x1, 50, 1e-12);
    EXPECT_NEAR(same.y0, 8, 1e-12);
    EXPECT_NEAR(same.y1, 40, 1e-12);
    // Barrel distortion shrinks the box, pincushion grows it.
    const PixelBox in = distortPixelBox(barrel, box, 1.0);
    EXPECT_GT(in.x0, 10);
    EXPECT_LT(in.x1, 50);
    EXPECT_GT(in.y0, 8);
    EXPECT_LT(in.y1, 40);
    const PixelBox out = distortPixelBox(pincushion, box, 1.0);
    EXPECT_LT(out.x0, 10);
    EXPECT_GT(out.x1, 50);
    // Eight samples at a time give the bits of one at a time, for spacings
    // with short sides (m <= 6), long ones and remainders.
    for (double spacing : {100.0, 7.0, 3.0, 1.0, 0.37}) {
        // Finite boxes take opposite sides in pairs; boxes with a
        // non-finite corner all four sides in one sequence.
        for (const PixelBox& b : {box, PixelBox{-3.5, 70.25, 20, 20}, PixelBox{5, 5, 5, 5},
                                  PixelBox{10, kInf, 8, 40}, PixelBox{std::nan(""), 50, 8, 40},
                                  PixelBox{10, 50, -kInf, 40}}) {
            const PixelBox v = distortPixelBox(barrel, b, spacing);
            const PixelBox p = pointwiseLensBox(barrel, b, spacing);
            EXPECT_EQ(std::memcmp(&v, &p, sizeof v), 0) << spacing;
        }
    }
    // A vanishing spacing is capped instead of overflowing the sample count.
    const PixelBox tiny = distortPixelBox(barrel, PixelBox{30, 31, 20, 21}, 1e-300);
    EXPECT_TRUE(std::isfinite(tiny.x0) && std::isfinite(tiny.x1));
    EXPECT_LE(tiny.x0, tiny.x1);
}

// Every lens form of the box sampling gives the bits of the point-by-point
// form: each model chain evaluated batch by batch (Brown-Conrady ordinary,
// with every coefficient set and with coefficients so large that samples
// overflow to infinities or NaN; the rational model with thin-prism terms,
// untilted, slightly and steeply tilted; the polynomial map alone and after
// either radial model); on boxes across the image border, far outside it,
// degenerate to a line or a point, and with sides whose sample counts leave
// every remainder of four.
TEST(LensBox, EveryLensFormMatchesPointwiseSampling) {
    const double poly[12] = {1e-3, -2e-3, 0.02, 0.01, -0.03, 0.04, 5, -7, 3, 2, -4, 6};
    struct Lens {
        const char* name;
        DistortionModel model;
        BrownConrady bc;
        BrownConradyExt ext;
    };
    const BrownConradyExt rational{-800, 3e5, 0, 400, -2e4, 1e6, 0.3, -0.2, 0.5, -40, 0.25, 30, 0, 0};
    BrownConradyExt tilted = rational, steep = rational;
    tilted.tau_x = 0.05, tilted.tau_y = -0.03;
    steep.tau_x = 1.5, steep.tau_y = 1.2;
    const Lens lenses[] = {
        {"barrel", DistortionModel::brown_conrady, {-2000, 0, 0, 0, 0}, {}},
        {"all terms", DistortionModel::brown_conrady, {-900, 4e6, -3e9, 0.8, -0.6}, {}},
        {"overflowing", DistortionModel::brown_conrady, {1e300, -1e300, 1e308, 1e300, -1e305}, {}},
        {"tiny", DistortionModel::brown_conrady, {1e-300, 0, 0, -1e-310, 0}, {}},
        {"polynomial", DistortionModel::polynomial, {0, 0, 0, 0, 0}, {}},
        {"bc then polynomial", DistortionModel::brown_conrady_polynomial, {-2000, 0, 0, 0.01, 0}, {}},
        {"rational", DistortionModel::brown_conrady_ext, {}, rational},
        {"rational tilted", DistortionModel::brown_conrady_ext, {}, tilted},
        {"rational steeply tilted", DistortionModel::brown_conrady_ext, {}, steep},
        {"rational tilted then polynomial", DistortionModel::brown_conrady_ext_polynomial, {}, tilted},
    };
    const PixelBox boxes[] = {
        {10, 50, 8, 40},          // straddles the centre (32, 24)
        {-25.5, 3.25, -9, 7.5},   // across the top-left border
        {60, 90, 44, 49.75},      // across the bottom-right border
        {-1e4, -9.9e3, 3e3, 3.05e3},  // far outside
        {12, 12, 3, 41},          // a vertical line
        {-4, 70, 30, 30},         // a horizontal line
        {7.125, 7.125, 9.5, 9.5},  // a point
        {1, 2, 1, 3},             // sides of one and two samples
        {0, 5, 0, 6},
        {0, 7, 0, 8},
    };
    for (const Lens& l : lenses) {
        LensModel model{};
        model.model = l.model;
        model.bc = l.bc;
        model.poly = PolyMap{poly, 12, 2, PolyMode::displacement};
        ASSERT_EQ(buildTiltProjection(l.ext, &model.ext), Err::Ok) << l.name;
        PixelLens lens;
        lens.lens = &model;
        lens.in = PixelIntrinsics{2000, 2000, 32, 24};
        lens.active = true;
        for (double spacing : {1.0, 0.5, 3.0, 1e3})
            for (const PixelBox& b : boxes) {
                const PixelBox v = distortPixelBox(lens, b, spacing);
                const PixelBox p = pointwiseLensBox(lens, b, spacing);
                EXPECT_EQ(std::memcmp(&v, &p, sizeof v), 0)
                    << l.name << " spacing " << spacing << " box " << b.x0 << " " << b.x1 << " " << b.y0 << " "
                    << b.y1 << ": " << v.x0 << " " << v.x1 << " " << v.y0 << " " << v.y1 << " against " << p.x0
                    << " " << p.x1 << " " << p.y0 << " " << p.y1;
            }
    }
}

// One mesh's geometry through a camera with default arguments on the
// calling thread; the arena keeps the result alive.
struct MeshRun {
    Arena arena;
    GeometryTimers timers;
    MeshGeometry g;
    Err prepare(const RenderCamera& cam, const RenderMesh& mesh) {
        MeshGeometryArgs args;
        args.camera = &cam;
        args.mesh = &mesh;
        return prepareMeshGeometry(arena, WorkerPool{}, args, timers, &g);
    }
};

// The x, y and z rows of node values of visible element v, from either
// form of its mesh's prep: its block of elem_coords, or its node rows
// through its node indices.
std::vector<double> elementValues(const MeshPrep& p, std::uint64_t v, std::uint64_t npe) {
    std::vector<double> out(3 * npe);
    for (std::uint64_t r = 0; r < 3; ++r)
        for (std::uint64_t j = 0; j < npe; ++j)
            out[r * npe + j] = p.elem_nodes ? p.node_rows[p.elem_nodes[v * npe + j] * 4 + r]
                                            : p.elem_coords.data[v * p.elem_coords.strides[0] +
                                                                 r * p.elem_coords.strides[1] + j];
    return out;
}

TEST(Culling, VisibleListBoxesAndNodeValuesMatchOneElementAtATime) {
    // Meshes reaching past the image edges (every fifth element turned
    // round), so that groups of eight mix visible and culled elements: the
    // visible list, boxes and node values of the one pass match culling each
    // element on its own from the projected nodes.
    for (const MeshType type : {MeshType::tri3, MeshType::quad4, MeshType::tri6}) {
        for (const bool lens : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << " lens " << lens);
            OwnedCamera oc(downCamera(64, 48, 2.0, lens));
            ASSERT_TRUE(oc.ok);
            TestMesh m = gridMesh(type, 40, 0.026, 21);
            MeshRun run;
            ASSERT_EQ(run.prepare(oc.cam, m.rm), Err::Ok);
            const MeshGeometry& g = run.g;
            const CullCamera cc = CullCamera::of(oc.cam, HullMode::node_box, 1.0);
            const std::uint64_t npe = nodesPerElement(type), E = m.rm.view.elementCount();
            const double* pos = g.node_arrays.positions.data;
            const std::uint64_t stride = g.node_arrays.positions.stride;
            std::uint64_t v = 0;
            for (std::uint64_t e = 0; e < E; ++e) {
                double x[9], y[9], d[9];
                for (std::uint64_t j = 0; j < npe; ++j) {
                    const double* q = pos + m.conn[e * npe + j] * stride;
                    x[j] = q[0], y[j] = q[1], d[j] = q[2];
                }
                ElementCull r;
                switch (type) {
                    case MeshType::tri3: r = cullElement<Tri3Traits>(cc, x, y, d); break;
                    case MeshType::quad4: r = cullElement<Quad4Traits>(cc, x, y, d); break;
                    default: r = cullElement<Tri6Traits>(cc, x, y, d); break;
                }
                if (!r.visible) continue;
                ASSERT_LT(v, g.visible_count);
                ASSERT_EQ(g.node_arrays.visible_elements[v], e);
                const ElementBox& b = g.element_boxes[v];
                EXPECT_EQ((std::vector<std::int64_t>{b.x0, b.x1, b.y0, b.y1}),
                          (std::vector<std::int64_t>{r.x0, r.x1, r.y0, r.y1}));
                // Three-node triangles give their node rows, other types
                // a copy of each element's node values.
                ASSERT_EQ(g.prep.elem_nodes != nullptr, type == MeshType::tri3);
                const std::vector<double> row = elementValues(g.prep, v, npe);
                for (std::uint64_t j = 0; j < npe; ++j) {
                    EXPECT_EQ(row[j], x[j]);
                    EXPECT_EQ(row[npe + j], y[j]);
                    EXPECT_EQ(row[2 * npe + j], d[j]);
                }
                ++v;
            }
            EXPECT_EQ(v, g.visible_count);
            EXPECT_GT(v, 64u);
            EXPECT_LT(v, E);
        }
    }
}

// The field row an element of a one-field mesh should get: its nodes'
// values of `frame` (clamped to the last), and where one is NaN the first
// NaN kept with its bits and the others 0.
std::vector<std::uint64_t> expectedFieldRow(const MeshView& v, const std::uint64_t* conn, std::uint64_t frame) {
    const NdArrayT<const double>& f = v.nodal_fields;
    const std::uint64_t fr = frame < f.shape[0] - 1 ? frame : f.shape[0] - 1;
    double row[3];
    for (int j = 0; j < 3; ++j) row[j] = f.data[fr * f.strides[0] + conn[j] * f.strides[1]];
    for (int j = 0; j < 3; ++j)
        if (std::isnan(row[j])) {
            for (int k = 0; k < 3; ++k)
                if (k != j) row[k] = 0.0;
            break;
        }
    std::vector<std::uint64_t> bits(3);
    std::memcpy(bits.data(), row, sizeof row);
    return bits;
}

TEST(Culling, OneFieldRowsAndNodeRowsMatchTheMeshArrays) {
    // Three-node triangles with one nodal field, which the node pass carries
    // with the positions: every visible element's field row and node rows
    // are its nodes' values, for frames up to and past the last, fields
    // strided through a wider array, NaN values with their own payloads,
    // eight-element groups that mix visible and culled elements, and the
    // one-at-a-time path of cameras with a lens. Without a NaN the shading
    // reads the field from the node rows; with one, from rows gathered for
    // each visible element.
    const struct {
        bool lens;
        std::uint64_t frame, stride;
        std::uint64_t workers;
        bool nans;
    } cases[] = {{false, 0, 1, 1, true},  {false, 1, 3, 3, true},  {false, 9, 1, 7, true}, {true, 0, 3, 1, true},
                 {true, 9, 1, 3, true},   {false, 0, 1, 1, false}, {false, 1, 3, 7, false}, {true, 9, 1, 3, false}};
    TaskPool pool;
    ASSERT_EQ(pool.start(6), Err::Ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lens " << c.lens << " frame " << c.frame << " stride " << c.stride
                                        << " nans " << c.nans);
        OwnedCamera oc(downCamera(64, 48, 2.0, c.lens));
        ASSERT_TRUE(oc.ok);
        TestMesh m = gridMesh(MeshType::tri3, 40, 0.026, 21);
        MeshView& v = m.rm.view;
        const std::uint64_t n = v.nodeCount(), frames = 2;
        std::vector<double> fields(frames * n * c.stride);
        for (std::uint64_t k = 0; k < fields.size(); ++k)
            fields[k] = c.nans && k % 41 == 5 ? std::bit_cast<double>(0x7ff8000000000000ull | k)
                                              : double(k % 97) * 0.5 - 20;
        ASSERT_EQ(makeNdView<const double>(fields.data(), {frames, n, 1}, &v.nodal_fields), Err::Ok);
        v.nodal_fields.strides[0] = n * c.stride, v.nodal_fields.strides[1] = c.stride;
        Arena arena;
        GeometryTimers timers;
        MeshGeometry g;
        MeshGeometryArgs args;
        args.camera = &oc.cam;
        args.mesh = &m.rm;
        args.frame_index = c.frame;
        ASSERT_EQ(prepareMeshGeometry(arena, WorkerPool{&pool, c.workers}, args, timers, &g), Err::Ok);
        ASSERT_TRUE(g.node_arrays.field_in_positions);
        ASSERT_GT(g.visible_count, 64u);
        ASSERT_LT(g.visible_count, v.elementCount());
        ASSERT_EQ(g.prep.field_in_node_rows, c.nans ? 0 : 1);
        const NdArray& values = g.prep.shader.nodal.values;
        ASSERT_EQ(values.shape[0], c.nans ? g.visible_count : 0);
        const NodeMatrix& pos = g.node_arrays.positions;
        for (std::uint64_t i = 0; i < g.visible_count; ++i) {
            const std::uint64_t* conn = m.conn.data() + g.node_arrays.visible_elements[i] * 3;
            std::vector<std::uint64_t> got(3);
            if (c.nans) {
                std::memcpy(got.data(), values.data + i * values.strides[0], 3 * sizeof(double));
            } else {
                for (int j = 0; j < 3; ++j)
                    std::memcpy(&got[j], g.prep.node_rows + g.prep.elem_nodes[i * 3 + j] * 4 + 3, sizeof(double));
            }
            ASSERT_EQ(got, expectedFieldRow(v, conn, c.frame)) << "visible element " << i;
            const std::vector<double> row = elementValues(g.prep, i, 3);
            for (int j = 0; j < 3; ++j) {
                const double* q = pos.data + conn[j] * pos.stride;
                ASSERT_EQ(row[j], q[0]) << i;
                ASSERT_EQ(row[3 + j], q[1]) << i;
                ASSERT_EQ(row[6 + j], q[2]) << i;
            }
        }
    }
}

TEST(Normals, FlatFrontFacingQuadPointsAtTheCamera) {
    // One quad4 in z = 0 below the camera; camera-scaled values flip y, so
    // an element facing the camera has its normal along -depth.
    OwnedCamera oc(downCamera(64, 48, 2.0, false));
    ASSERT_TRUE(oc.ok);
    TestMesh m;
    m.coords = {-0.01, -0.01, 0, 0.01, -0.01, 0, 0.01, 0.01, 0, -0.01, 0.01, 0};
    m.conn = {0, 1, 2, 3};
    m.finish(MeshType::quad4, 1, 1);
    for (NormalType nt : {NormalType::element, NormalType::nodal}) {
        m.rm.view.normal_type = nt;
        MeshRun run;
        ASSERT_EQ(run.prepare(oc.cam, m.rm), Err::Ok);
        const MeshGeometry& g = run.g;
        ASSERT_EQ(g.visible_count, 1u);
        const ElementNormals& n = g.prep.shader.nodal.normals;
        ASSERT_EQ(n.has_normals, 1);
        ASSERT_EQ(n.normal_row_count, 1u);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(n.normals.at(0, 0, j), 0.0);
            EXPECT_EQ(n.normals.at(0, 1, j), 0.0);
            EXPECT_EQ(n.normals.at(0, 2, j), -1.0);
        }
    }
}

// Unnormalised quad4 normal at corner k from the edges meeting there, the
// derivative rule written out per corner.
Vec3 quadCornerNormal(const double (*p)[3], int k) {
    auto half = [](const double* a, const double* b) { return Vec3{(b[0] - a[0]) / 2, (b[1] - a[1]) / 2, (b[2] - a[2]) / 2}; };
    const Vec3 txi = k == 0 || k == 1 ? half(p[0], p[1]) : half(p[3], p[2]);
    const Vec3 teta = k == 0 || k == 3 ? half(p[0], p[3]) : half(p[1], p[2]);
    return Vec3{txi.y * teta.z - txi.z * teta.y, txi.z * teta.x - txi.x * teta.z, txi.x * teta.y - txi.y * teta.x};
}

TEST(Normals, SharedNodesByNormalType) {
    // Two quads sharing the edge of nodes 1 and 4, folded like a roof, and
    // a third behind the camera that is culled but still adds to nodal sums
    // at node 2.
    OwnedCamera oc(downCamera(64, 48, 2.0, false));
    ASSERT_TRUE(oc.ok);
    TestMesh m;
    m.coords = {-0.02, -0.01, 0,     0, -0.01, 0.004, 0.02, -0.01, 0,      -0.02, 0.01, 0,
                0,     0.01,  0.004, 0.02, 0.01, 0,   0.02, -0.01, 5.0,    0.03, -0.01, 5.0};
    m.conn = {0, 1, 4, 3, 1, 2, 5, 4, 2, 7, 6, 6};
    m.finish(MeshType::quad4, 1, 1);
    for (NormalType nt : {NormalType::element, NormalType::nodal}) {
        SCOPED_TRACE(static_cast<int>(nt));
        m.rm.view.normal_type = nt;
        MeshRun run;
        ASSERT_EQ(run.prepare(oc.cam, m.rm), Err::Ok);
        const MeshGeometry& g = run.g;
        ASSERT_EQ(g.visible_count, 2u);
        const NdArray& nn = g.prep.shader.nodal.normals.normals;
        // Camera values of every node, then the expected normals.
        std::vector<double> cv(m.coords);
        NodeMatrix mat{cv.data(), cv.size() / 3};
        transformNodesToCamera(NodeCamera::of(oc.cam), mat, 0, mat.rows);
        auto nodeP = [&](std::uint64_t e, double (*p)[3]) {
            for (int j = 0; j < 4; ++j)
                for (int c = 0; c < 3; ++c) p[j][c] = cv[m.conn[e * 4 + j] * 3 + c];
        };
        std::vector<Vec3> sums(8, Vec3{0, 0, 0});
        for (std::uint64_t e = 0; e < 3; ++e) {
            double p[4][3];
            nodeP(e, p);
            for (int j = 0; j < 4; ++j) {
                const Vec3 n = quadCornerNormal(p, j);
                Vec3& s = sums[m.conn[e * 4 + j]];
                s = Vec3{s.x + n.x, s.y + n.y, s.z + n.z};
            }
        }
        for (std::uint64_t v = 0; v < 2; ++v) {
            double p[4][3];
            nodeP(v, p);
            for (int j = 0; j < 4; ++j) {
                const Vec3 want = normalised(nt == NormalType::element ? quadCornerNormal(p, j) : sums[m.conn[v * 4 + j]]);
                EXPECT_NEAR(nn.at(v, 0, j), want.x, 1e-12) << v << " " << j;
                EXPECT_NEAR(nn.at(v, 1, j), want.y, 1e-12) << v << " " << j;
                EXPECT_NEAR(nn.at(v, 2, j), want.z, 1e-12) << v << " " << j;
            }
        }
        // The shared nodes agree under nodal normals and differ per element.
        const bool same = nn.at(0, 0, 1) == nn.at(1, 0, 0) && nn.at(0, 2, 1) == nn.at(1, 2, 0);
        EXPECT_EQ(same, nt == NormalType::nodal);
    }
}

TEST(ValueMapping, StrategiesRangesAndBitDepths) {
    auto mapping = [](ScaleStrategy s, double lo, double hi, bool bits, std::uint8_t d) {
        ValueMapping m;
        m.scale_strategy = s;
        m.scale_min = lo;
        m.scale_max = hi;
        m.bits_present = bits;
        m.bits = d;
        return m;
    };
    const struct {
        const char* what;
        ValueMap got;
        double scale, offset;
    } cases[] = {
        {"nodal min_max", nodalValueMap(mapping(ScaleStrategy::min_max, 0, 0, false, 0), {-2, 8, true}), 0.125, 0.25},
        {"nodal constant field", nodalValueMap(mapping(ScaleStrategy::min_max, 0, 0, false, 0), {3, 1, true}), 1, -3},
        {"nodal min_max_to_range", nodalValueMap(mapping(ScaleStrategy::min_max_to_range, 1, 3, false, 0), {-2, 8, true}),
         0.25, 1.5},
        {"nodal raw ignores 16 bits", nodalValueMap(mapping(ScaleStrategy::raw, 0, 0, true, 16), {0, 1, true}), 1, 0},
        {"nodal min_max to 8 bits", nodalValueMap(mapping(ScaleStrategy::min_max, 0, 0, true, 8), {-2, 8, true}),
         255 * 0.125, 255 * 0.25},
        {"func fixed_range", funcValueMap(mapping(ScaleStrategy::fixed_range, 3, 7, false, 0)), 1, 0},
        {"func min_max_to_range", funcValueMap(mapping(ScaleStrategy::min_max_to_range, 0.25, 0.75, false, 0)), 0.5,
         0.25},
        {"func 10 bits", funcValueMap(mapping(ScaleStrategy::min_max_to_range, 0, 1, true, 10)), 1023, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.scale, c.scale);
        EXPECT_EQ(c.got.offset, c.offset);
    }
}

TEST(ValueMapping, TextureRanges) {
    const double nan = std::nan("");
    const struct {
        const char* what;
        std::vector<double> texels;
        ScaleStrategy s;
        double lo, hi;
        double scale, offset;
    } cases[] = {
        {"min_max", {2, 4, 6, 10}, ScaleStrategy::min_max, 0, 0, 0.125, -0.25},
        {"identical texels", {3, 3, 3, 3}, ScaleStrategy::min_max, 0, 0, 1, -3},
        {"NaN texels take no part", {2, nan, 10, nan}, ScaleStrategy::min_max, 0, 0, 0.125, -0.25},
        {"no finite texel", {nan, nan, nan, nan}, ScaleStrategy::min_max, 0, 0, 1, 0},
        {"fixed_range with equal bounds", {2, 4, 6, 10}, ScaleStrategy::fixed_range, 5, 5, 1, -5},
        {"min_max_to_range", {2, 4, 6, 10}, ScaleStrategy::min_max_to_range, 1, 3, 0.25, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MeshView v;
        v.shader_kind = ShaderKind::tex_mono_f64;
        v.mapping.scale_strategy = c.s;
        v.mapping.scale_min = c.lo;
        v.mapping.scale_max = c.hi;
        ASSERT_EQ(makeNdView<const double>(c.texels.data(), {1, 2, 2}, &v.texture_f64), Err::Ok);
        const ValueMap m = textureValueMap(v);
        EXPECT_EQ(m.scale, c.scale);
        EXPECT_EQ(m.offset, c.offset);
    }
}

// ---- Whole frames ---------------------------------------------------------

struct FrameRun {
    FrameGeometry geo;
    FrameStats stats;
    FrameSummary summary;
    Arena arena;
};

struct FrameCase {
    MeshType type;
    bool lens;
    HullMode hull;
    NormalType normals;
    BufferMode buffer;
    std::uint16_t halo;
};

template <class T>
bool sameBytes(const T* a, const T* b, std::uint64_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}

bool sameArray(const NdArray& a, const NdArray& b) {
    if (a.count != b.count || a.ndim != b.ndim) return false;
    for (int d = 0; d < a.ndim; ++d)
        if (a.shape[d] != b.shape[d]) return false;
    return sameBytes(a.data, b.data, a.count);
}

void expectSameFrames(const FrameGeometry& a, const FrameGeometry& b) {
    ASSERT_EQ(a.mesh_count, b.mesh_count);
    EXPECT_EQ(a.element_totals.visible, b.element_totals.visible);
    for (std::uint64_t m = 0; m < a.mesh_count; ++m) {
        SCOPED_TRACE(m);
        const std::uint64_t V = a.visible_counts[m];
        ASSERT_EQ(V, b.visible_counts[m]);
        EXPECT_TRUE(sameBytes(a.element_boxes[m], b.element_boxes[m], V));
        ASSERT_EQ(a.element_fboxes[m] == nullptr, b.element_fboxes[m] == nullptr);
        if (a.element_fboxes[m]) {
            EXPECT_TRUE(sameBytes(a.element_fboxes[m], b.element_fboxes[m], V));
        }
        const MeshPrep &pa = a.mesh_preps[m], &pb = b.mesh_preps[m];
        EXPECT_TRUE(sameArray(pa.elem_coords, pb.elem_coords));
        const std::uint64_t npe = nodesPerElement(MeshType(pa.mesh_type));
        for (std::uint64_t v = 0; v < V; ++v) ASSERT_EQ(elementValues(pa, v, npe), elementValues(pb, v, npe)) << v;
        EXPECT_TRUE(sameArray(pa.shader.nodal.values, pb.shader.nodal.values));
        EXPECT_EQ(pa.field_in_node_rows, pb.field_in_node_rows);
        EXPECT_TRUE(sameArray(pa.shader.nodal.normals.normals, pb.shader.nodal.normals.normals));
        EXPECT_EQ(a.mesh_prep_extras[m].present, b.mesh_prep_extras[m].present);
        EXPECT_TRUE(sameArray(a.mesh_prep_extras[m].element_hulls, b.mesh_prep_extras[m].element_hulls));
    }
    const RasterPlan &ra = a.raster_plan, &rb = b.raster_plan;
    ASSERT_EQ(ra.ref_count, rb.ref_count);
    ASSERT_EQ(ra.job_count, rb.job_count);
    EXPECT_TRUE(sameBytes(ra.refs, rb.refs, ra.ref_count));
    EXPECT_TRUE(sameBytes(ra.jobs, rb.jobs, ra.job_count));
}

class WholeFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pool2_.start(1), Err::Ok);
        ASSERT_EQ(pool7_.start(6), Err::Ok);
    }
    TaskPool pool2_, pool7_;
};

TEST_F(WholeFrames, SameBitsForOneTwoAndSevenWorkers) {
    const FrameCase cases[] = {
        {MeshType::tri3, false, HullMode::node_box, NormalType::nodal, BufferMode::tile_local, 0},
        {MeshType::tri3_opt, true, HullMode::hull, NormalType::element, BufferMode::global_subpx_full, 2},
        {MeshType::tri6, false, HullMode::hull_checked, NormalType::nodal, BufferMode::tile_local, 1},
        {MeshType::tri6, true, HullMode::node_box, NormalType::none, BufferMode::tile_local, 0},
        {MeshType::quad4, true, HullMode::hull, NormalType::nodal, BufferMode::tile_local, 2},
        {MeshType::quad8, false, HullMode::node_box, NormalType::element, BufferMode::global_subpx_full, 0},
        {MeshType::quad8, true, HullMode::hull_checked, NormalType::nodal, BufferMode::tile_local, 0},
        {MeshType::quad9, false, HullMode::hull, NormalType::nodal, BufferMode::global_subpx_stripe, 3},
        {MeshType::quad9, true, HullMode::node_box, NormalType::element, BufferMode::tile_local, 1},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " lens " << c.lens << " hull " << int(c.hull));
        OwnedCamera oc(downCamera(64, 48, 2.0, c.lens));
        ASSERT_TRUE(oc.ok);
        oc.cam.psf_kernel.halo_px = c.halo;
        // Two meshes: one reaching past the image edges with more elements
        // and boxes than one block of work holds, one small inside.
        const bool tri = c.type == MeshType::tri3 || c.type == MeshType::tri3_opt || c.type == MeshType::tri6;
        TestMesh m0 = gridMesh(c.type, tri ? 75 : 50, tri ? 0.026 : 0.04, 11), m1 = gridMesh(c.type, 3, 0.005, 12, 0.1);
        m0.rm.view.normal_type = m1.rm.view.normal_type = c.normals;
        const RenderMesh meshes[2] = {m0.rm, m1.rm};
        RenderConfig cfg;
        cfg.hull_mode = c.hull;
        cfg.buffer_mode = c.buffer;
        cfg.distort_edge_spacing = 1.0;
        cfg.tile_size_max = 8;
        cfg.global_subpx_tile_size_min = 16;
        FrameGeometryInputs in;
        in.camera = &oc.cam;
        in.config = &cfg;
        in.meshes = meshes;
        in.mesh_count = 2;
        in.frame_index = 1;
        FrameRun runs[3];
        const WorkerPool pools[3] = {{nullptr, 1}, {&pool2_, 2}, {&pool7_, 7}};
        for (int r = 0; r < 3; ++r)
            ASSERT_EQ(prepareFrameGeometry(runs[r].arena, pools[r], in, runs[r].geo, runs[r].stats, runs[r].summary),
                      Err::Ok);
        const FrameGeometry& g = runs[0].geo;
        // A real frame: some elements culled, some visible, a plan.
        EXPECT_GT(g.element_totals.visible, 0u);
        EXPECT_LT(g.element_totals.visible, g.element_totals.elements);
        EXPECT_GT(g.raster_plan.job_count, 0u);
        if (tri) {
            EXPECT_GT(g.element_totals.visible, 8192u);  // several blocks of boxes
        }
        // Every reference names an element of its mesh's visible list: the
        // position of the box it was made from.
        for (std::uint64_t k = 0; k < g.raster_plan.ref_count; ++k) {
            const ElementRef& ref = g.raster_plan.refs[k];
            ASSERT_LT(ref.mesh_index, 2u);
            ASSERT_LT(ref.element_index, g.visible_counts[ref.mesh_index]);
        }
        for (std::uint64_t m = 0; m < 2; ++m) {
            EXPECT_EQ(g.element_fboxes[m] != nullptr, c.lens);
            const bool hulls = c.hull != HullMode::node_box && c.type != MeshType::tri3 && c.type != MeshType::tri3_opt;
            EXPECT_EQ(g.mesh_prep_extras[m].present, hulls ? 1 : 0);
            EXPECT_EQ(g.mesh_preps[m].mesh_type, static_cast<std::uint8_t>(c.type));
        }
        expectSameFrames(g, runs[1].geo);
        expectSameFrames(g, runs[2].geo);
    }
}

TEST_F(WholeFrames, MeshBehindTheCameraGivesNoReference) {
    for (MeshType t : {MeshType::tri3, MeshType::quad9}) {
        for (bool lens : {false, true}) {
            OwnedCamera oc(downCamera(64, 48, 2.0, lens));
            ASSERT_TRUE(oc.ok);
            TestMesh m = gridMesh(t, 4, 0.01, 5, 3.0);  // a metre above the camera
            const RenderMesh meshes[1] = {m.rm};
            RenderConfig cfg;
            cfg.distort_edge_spacing = 1.0;
            FrameGeometryInputs in;
            in.camera = &oc.cam;
            in.config = &cfg;
            in.meshes = meshes;
            in.mesh_count = 1;
            FrameRun run;
            ASSERT_EQ(prepareFrameGeometry(run.arena, WorkerPool{&pool7_, 7}, in, run.geo, run.stats, run.summary),
                      Err::Ok);
            EXPECT_EQ(run.geo.visible_counts[0], 0u);
            EXPECT_EQ(run.geo.element_totals.elements, m.rm.view.elementCount());
            EXPECT_EQ(run.geo.raster_plan.ref_count, 0u);
            EXPECT_EQ(run.geo.raster_plan.job_count, 0u);
            EXPECT_TRUE(run.geo.has_raster_plan);
        }
    }
}

TEST(FunctionShaderInputs, CoordinateArraysByMode) {
    OwnedCamera oc(downCamera(64, 48, 2.0, false));
    ASSERT_TRUE(oc.ok);
    TestMesh m = gridMesh(MeshType::quad4, 2, 0.005, 9);
    std::vector<double> disp(m.coords.size(), 0.001);
    MeshView& v = m.rm.view;
    v.shader_kind = ShaderKind::func_mono;
    v.has_displacement = true;
    ASSERT_EQ(makeNdView<const double>(disp.data(), {1, v.nodeCount(), 3}, &v.displacement), Err::Ok);
    for (FuncCoordMode mode :
         {FuncCoordMode::uv, FuncCoordMode::element_coords, FuncCoordMode::world, FuncCoordMode::world_deformed}) {
        SCOPED_TRACE(static_cast<int>(mode));
        v.func_coord_mode = mode;
        MeshRun run;
        ASSERT_EQ(run.prepare(oc.cam, m.rm), Err::Ok);
        const MeshGeometry& g = run.g;
        const FuncShader& s = g.prep.shader.func;
        EXPECT_EQ(s.uv_coords.present, mode == FuncCoordMode::uv);
        EXPECT_EQ(s.world_coords.present, mode == FuncCoordMode::world);
        EXPECT_EQ(s.world_deformed_coords.present, mode == FuncCoordMode::world_deformed);
        ASSERT_GT(g.visible_count, 0u);
        const std::uint64_t e = g.node_arrays.visible_elements[0];
        const std::uint64_t node = m.conn[e * 4 + 2];
        if (mode == FuncCoordMode::world) {
            EXPECT_EQ(s.world_coords.array.at(0, 1, 2), m.coords[node * 3 + 1]);
        }
        if (mode == FuncCoordMode::world_deformed) {
            EXPECT_EQ(s.world_deformed_coords.array.at(0, 1, 2), m.coords[node * 3 + 1] + 0.001);
        }
        if (mode == FuncCoordMode::uv) {
            EXPECT_EQ(s.uv_coords.array.at(0, 1, 3), m.uvs[(e * 2 + 1) * 4 + 3]);
        }
    }
    // uv mode without texture coordinates.
    v.func_coord_mode = FuncCoordMode::uv;
    m.rm.has_elem_uvs = false;
    MeshRun run;
    EXPECT_EQ(run.prepare(oc.cam, m.rm), Err::MissingUVsForFuncShader);
}

TEST(TileEdge, HalvesUntilTheScratchRowFits) {
    const struct {
        std::uint32_t w, h, n;
        std::uint16_t min, max;
        std::uint16_t want;
    } cases[] = {
        {1920, 1080, 1, 1, 256, 64}, {1920, 1080, 4, 1, 256, 16}, {1920, 1080, 1, 100, 256, 100}, {10, 10, 1, 1, 256, 10},
    };
    for (const auto& c : cases) {
        RenderConfig cfg;
        cfg.tile_size_min = c.min;
        cfg.tile_size_max = c.max;
        RenderCamera cam;
        cam.pixels_x = c.w;
        cam.pixels_y = c.h;
        cam.sub_sample = c.n;
        EXPECT_EQ(frameTileEdge(cfg, cam), c.want);
    }
    // Frame-wide tile size below the sub-pixel factor: the frame fails.
    RenderConfig cfg;
    cfg.buffer_mode = BufferMode::global_subpx_full;
    cfg.global_subpx_tile_size_min = 64;
    RenderCamera cam;
    cam.pixels_x = 8;
    cam.pixels_y = 8;
    cam.sub_sample = 128;
    FrameGeometryInputs in;
    in.camera = &cam;
    in.config = &cfg;
    FrameRun run;
    EXPECT_EQ(prepareFrameGeometry(run.arena, WorkerPool{}, in, run.geo, run.stats, run.summary), Err::DivisionByZero);
}

// The geometry's workers: one per kGeometryElementsPerWorker elements of
// all meshes together (rounded up), at least one, at most the group's.
TEST(GeometryWorkers, OnePerBlockOfElementsUpToTheGroup) {
    constexpr std::uint64_t P = kGeometryElementsPerWorker;
    const struct {
        std::uint64_t workers, elements0, elements1, want;
    } cases[] = {
        {15, 0, 0, 1},          {15, 1, 0, 1},          {15, P, 0, 1},          {15, P + 1, 0, 2},
        {15, P, 1, 2},          {15, 37502, 0, 15},     {4, 37502, 0, 4},       {15, 3 * P, 0, 3},
        {15, 3 * P - 1, 0, 3},  {1, 1000000, 0, 1},     {0, 1000000, 0, 1},     {15, P / 2, P / 2, 1},
        {7, 5 * P + 7, 2 * P, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, elements " << c.elements0 << " + " << c.elements1);
        RenderMesh meshes[2];
        meshes[0].view.connectivity.rows = c.elements0;
        meshes[1].view.connectivity.rows = c.elements1;
        EXPECT_EQ(geometryWorkers(c.workers, meshes, 2), c.want);
    }
}

}  // namespace
}  // namespace kavri
