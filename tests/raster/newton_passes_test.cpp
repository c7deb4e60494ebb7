// The Newton element walk on its own: hull pre-test and linear guesses, the
// seed modes, the candidate batches, seed reuse, and the recorded solutions
// and sweep values against natural coordinates known in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "raster/newton_passes.h"
#include "raster/newton_walk.h"

namespace kavri {
namespace {

constexpr double kCx = 40.0, kCy = 30.0;  // image centre of the test camera
constexpr std::uint64_t kRowWidth = 64;   // scratch tile edge in sub-pixels
constexpr double kSub = 2.0;              // sub-pixels per pixel side

template <class E>
constexpr bool isTriangle() {
    return E::kNodes == 6;
}

// Hull order of the nodes: corner, edge node, corner, ...
template <class E>
std::vector<int> hullNodes() {
    if constexpr (E::kNodes == 6) return {0, 3, 1, 4, 2, 5};
    else if constexpr (E::kNodes == 4) return {0, 1, 2, 3};
    else return {0, 4, 1, 5, 2, 6, 3, 7};
}

// An element given by the pixel position and depth of each node.
struct TestElement {
    double px[kMaxElementNodes], py[kMaxElementNodes], z[kMaxElementNodes];
    double X[kMaxElementNodes], Y[kMaxElementNodes], Z[kMaxElementNodes];
    std::vector<double> hx, hy;

    template <class E>
    void finish(bool controlPoints) {
        for (int i = 0; i < E::kNodes; ++i) {
            X[i] = (px[i] - kCx) * z[i];
            Y[i] = (py[i] - kCy) * z[i];
            Z[i] = z[i];
        }
        const std::vector<int> order = hullNodes<E>();
        hx.clear(), hy.clear();
        for (std::size_t k = 0; k < order.size(); ++k) {
            const int i = order[k];
            double x = px[i], y = py[i];
            if (controlPoints && (k % 2) == 1) {
                // Control point of the quadratic through the two corners and
                // the edge node: it encloses the bulge of the edge.
                const int a = order[k - 1], b = order[(k + 1) % order.size()];
                x = 2.0 * x - 0.5 * (px[a] + px[b]);
                y = 2.0 * y - 0.5 * (py[a] + py[b]);
            }
            hx.push_back(x), hy.push_back(y);
        }
    }
    NewtonElement view(bool hull) const {
        NewtonElement e;
        e.X = X, e.Y = Y, e.Z = Z;
        if (hull) e.hull_x = hx.data(), e.hull_y = hy.data();
        return e;
    }
};

// The affine image p = o + xi u + eta v of the reference element at one depth
// (the projection of a flat element parallel to the image plane), so the
// natural coordinates of a sample are known in closed form.
struct Affine {
    double ox, oy, ux, uy, vx, vy;
    void natural(double x, double y, double& xi, double& eta) const {
        const double det = ux * vy - uy * vx;
        xi = ((x - ox) * vy - (y - oy) * vx) / det;
        eta = (ux * (y - oy) - uy * (x - ox)) / det;
    }
};

// Running the points clockwise on the screen (y down) gives positive fan
// triangles, as the geometry stage writes them for front faces.
const Affine kAffine{20.0, 12.0, -7.0, 1.5, 1.0, 6.0};

template <class E>
TestElement affineElement(const Affine& m, double depth) {
    TestElement t{};
    for (int i = 0; i < E::kNodes; ++i) {
        t.px[i] = m.ox + E::kXi[i] * m.ux + E::kEta[i] * m.vx;
        t.py[i] = m.oy + E::kXi[i] * m.uy + E::kEta[i] * m.vy;
        t.z[i] = depth;
    }
    t.finish<E>(false);
    return t;
}

// The affine element, tilted in depth and with its higher-order nodes moved
// off the straight edges by a fraction of a pixel.
template <class E>
TestElement curvedElement() {
    TestElement t = affineElement<E>(kAffine, 4.0);
    const int first = isTriangle<E>() ? 3 : 4;
    for (int i = 0; i < E::kNodes; ++i) {
        t.z[i] = 4.0 + 0.3 * E::kXi[i] - 0.2 * E::kEta[i];
        if (i >= first) {
            t.px[i] += 0.35 * (i % 2 == 0 ? 1.0 : -1.0);
            t.py[i] += 0.25 * (i % 3 == 0 ? -1.0 : 1.0);
        }
    }
    t.finish<E>(true);
    return t;
}

// A worker's planes and a job's sample grid over a tile whose local (0, 0)
// sub-pixel has its centre at (0.25, 0.25) pixels; rows of `width` entries
// (kRowWidth unless a test needs rows of another length).
struct Scratch {
    std::uint64_t width;
    std::vector<NewtonBatch> batches;
    std::vector<std::uint8_t> flag;
    std::vector<double> xi, eta, gx, gy;

    explicit Scratch(std::uint64_t w = kRowWidth)
        : width(w),
          batches(w * w / 8 + 1),
          flag(w * w + 8, 0),
          xi(w * w + 8, NAN),
          eta(w * w + 8, NAN),
          gx(w * w + 8, 0.0),
          gy(w * w + 8, 0.0) {
        for (std::uint64_t r = 0; r < w; ++r) {
            for (std::uint64_t c = 0; c < w; ++c) {
                gx[r * w + c] = (static_cast<double>(c) + 0.5) / kSub;
                gy[r * w + c] = (static_cast<double>(r) + 0.5) / kSub;
            }
        }
    }
    NewtonPlanes planes() {
        return {batches.data(), flag.data(), xi.data(), eta.data(), width};
    }
    NewtonSamples samples() const { return {gx.data(), gy.data()}; }
};

// The box of every sub-pixel of the element, clipped to the tile.
template <class E>
NewtonBox boxOf(const TestElement& t) {
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (int i = 0; i < E::kNodes; ++i) {
        x0 = std::fmin(x0, t.px[i]), x1 = std::fmax(x1, t.px[i]);
        y0 = std::fmin(y0, t.py[i]), y1 = std::fmax(y1, t.py[i]);
    }
    auto clamp = [](double v) { return static_cast<std::uint64_t>(std::fmin(std::fmax(v, 0.0), kRowWidth)); };
    return {clamp(std::floor(y0 - 1.0) * kSub), clamp(std::ceil(y1 + 1.0) * kSub), clamp(std::floor(x0 - 1.0) * kSub),
            clamp(std::ceil(x1 + 1.0) * kSub)};
}

struct Recorded {
    std::vector<NewtonBatch> batches;
    std::vector<InverseMapResult> results;
    std::vector<LaneMask> solved;
    NewtonPretestCounts pretest;
};

struct RecordingHooks {
    Recorded* rec;
    void pretest(const NewtonPretestCounts& c) { rec->pretest = c; }
    void batch(const NewtonBatch& b, const InverseMapResult& r, LaneMask solved) {
        rec->batches.push_back(b);
        rec->results.push_back(r);
        rec->solved.push_back(solved);
    }
};

// Hooks that take no more of a batch than its count: the walk then solves the
// lanes where it stages them and hands over a record with the count alone.
struct CountingHooks : RecordingHooks {
    static constexpr bool batch_record = false;
    void batch(const NewtonBatch& b, const InverseMapResult& r, LaneMask solved) {
        NewtonBatch counted{};
        counted.count = b.count;
        RecordingHooks::batch(counted, r, solved);
    }
};

struct GroupOut {
    std::uint64_t idx;
    LaneMask live;
    double n[kMaxElementNodes][8];
    double invDepth[8];
};

// The passes over a box at the given sample positions; the sweep groups.
template <class E, class Samples, class Hooks = RecordingHooks>
std::vector<GroupOut> walkBox(const NewtonElement& el, const NewtonBox& box, const Samples& samples,
                              const NewtonSeeding& seeding, Scratch& s, Recorded& rec) {
    std::vector<GroupOut> groups;
    Hooks hooks{{&rec}};
    runNewtonPasses<E>(el, box, samples, seeding, s.planes(), hooks,
                       [&](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8 invDepth,
                           const ShapeWeights<E::kNodes>& w) {
                           GroupOut g{};
                           g.idx = row * kRowWidth + c;
                           g.live = live;
                           for (int i = 0; i < E::kNodes; ++i) {
                               for (int k = 0; k < 8; ++k) g.n[i][k] = w.n[i][k];
                           }
                           for (int k = 0; k < 8; ++k) g.invDepth[k] = invDepth[k];
                           groups.push_back(g);
                       });
    return groups;
}

// Two walks of one box hand over the same batches' counts, solved lanes and
// results (at the solved lanes alone where `solved_only`: the other lanes
// hold what their path left), and the same sweep groups, bit for bit.
void expectSameSolvesAndGroups(const Recorded& got, const std::vector<GroupOut>& got_groups, const Recorded& want,
                               const std::vector<GroupOut>& want_groups, bool solved_only) {
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    ASSERT_EQ(got.batches.size(), want.batches.size());
    for (std::size_t i = 0; i < want.batches.size(); ++i) {
        ASSERT_EQ(got.batches[i].count, want.batches[i].count) << "batch " << i;
        EXPECT_EQ(got.solved[i].bits, want.solved[i].bits) << "batch " << i;
        for (int l = 0; l < 8; ++l) {
            if (solved_only && !want.solved[i].test(l)) continue;
            EXPECT_EQ(bits(got.results[i].xi[l]), bits(want.results[i].xi[l])) << "batch " << i;
            EXPECT_EQ(bits(got.results[i].eta[l]), bits(want.results[i].eta[l])) << "batch " << i;
        }
    }
    ASSERT_EQ(got_groups.size(), want_groups.size());
    for (std::size_t i = 0; i < want_groups.size(); ++i) {
        EXPECT_EQ(got_groups[i].idx, want_groups[i].idx);
        EXPECT_EQ(got_groups[i].live.bits, want_groups[i].live.bits);
        EXPECT_EQ(std::memcmp(got_groups[i].invDepth, want_groups[i].invDepth, sizeof want_groups[i].invDepth), 0);
        EXPECT_EQ(std::memcmp(got_groups[i].n, want_groups[i].n, sizeof want_groups[i].n), 0);
    }
}

template <class E>
std::vector<GroupOut> walk(const TestElement& t, bool hull, const NewtonSeeding& seeding, Scratch& s,
                           Recorded& rec) {
    return walkBox<E>(t.view(hull), boxOf<E>(t), s.samples(), seeding, s, rec);
}

NewtonSeeding seeding(bool corner, bool reuse) {
    NewtonSeeding s;
    s.cx = kCx, s.cy = kCy;
    s.corner_triangle = corner;
    s.reuse = reuse;
    return s;
}

// Whether natural coordinates lie inside the reference element by more than
// margin (1), outside by more than margin (-1), or near its boundary (0).
template <class E>
int classify(double xi, double eta, double margin) {
    if constexpr (isTriangle<E>()) {
        const double d = std::fmin(std::fmin(xi, eta), 1.0 - xi - eta);
        return d > margin ? 1 : (d < -margin ? -1 : 0);
    } else {
        const double d = 1.0 - std::fmax(std::fabs(xi), std::fabs(eta));
        return d > margin ? 1 : (d < -margin ? -1 : 0);
    }
}

template <class E>
class NewtonPassesTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<Tri6Traits, Quad4Traits, Quad8Traits, Quad9Traits>;
TYPED_TEST_SUITE(NewtonPassesTest, ElementTypes);

// On a flat element seen square-on the map from natural coordinates to pixels
// is affine: the linear guess of every fan or corner triangle is already the
// solution, the candidates are the samples inside the polygon, and the solve
// and sweep reproduce the closed-form coordinates, shape values and depth.
TYPED_TEST(NewtonPassesTest, AffineElementGuessesSolvesAndSweeps) {
    using E = TypeParam;
    const TestElement t = affineElement<E>(kAffine, 2.5);
    Scratch s;
    Recorded rec;
    const auto groups = walk<E>(t, true, seeding(true, false), s, rec);
    const NewtonBox box = boxOf<E>(t);

    // Candidates: every sample well inside, none well outside, each seeded
    // with its own natural coordinates.
    std::vector<int> candidate(kRowWidth * kRowWidth, 0);
    std::uint64_t total = 0;
    for (const NewtonBatch& b : rec.batches) {
        for (std::uint64_t l = 0; l < b.count; ++l) {
            const std::uint64_t idx = b.row[l] * kRowWidth + b.col[l];
            candidate[idx] = 1;
            double xi, eta;
            kAffine.natural(s.gx[idx], s.gy[idx], xi, eta);
            EXPECT_NEAR(b.xi0[l], xi, 1e-12);
            EXPECT_NEAR(b.eta0[l], eta, 1e-12);
            ++total;
        }
    }
    EXPECT_EQ(rec.pretest.passed, total);
    EXPECT_EQ(rec.pretest.tested, (box.row1 - box.row0) * (box.col1 - box.col0));
    std::uint64_t inside = 0;
    for (std::uint64_t r = box.row0; r < box.row1; ++r) {
        for (std::uint64_t c = box.col0; c < box.col1; ++c) {
            const std::uint64_t idx = r * kRowWidth + c;
            double xi, eta;
            kAffine.natural(s.gx[idx], s.gy[idx], xi, eta);
            const int where = classify<E>(xi, eta, 1e-6);
            if (where == 0) continue;
            EXPECT_EQ(candidate[idx], where > 0 ? 1 : 0) << "row " << r << " col " << c;
            EXPECT_EQ(s.flag[idx], where > 0 ? 1 : 0) << "row " << r << " col " << c;
            if (where > 0) {
                ++inside;
                EXPECT_NEAR(s.xi[idx], xi, 1e-9);
                EXPECT_NEAR(s.eta[idx], eta, 1e-9);
            }
        }
    }
    EXPECT_GT(inside, 50u);

    // Sweep: shape values at the closed-form coordinates, depth 1 / 2.5.
    std::uint64_t swept = 0;
    for (const GroupOut& g : groups) {
        for (int k = 0; k < 8; ++k) {
            if (!g.live.test(k)) {
                EXPECT_EQ(s.flag[g.idx + k] && (g.idx + k) % kRowWidth < box.col1, false);
                continue;
            }
            ++swept;
            double xi, eta, n[kMaxElementNodes];
            kAffine.natural(s.gx[g.idx + k], s.gy[g.idx + k], xi, eta);
            E::shape(xi, eta, n);
            for (int i = 0; i < E::kNodes; ++i) EXPECT_NEAR(g.n[i][k], n[i], 1e-9);
            EXPECT_NEAR(g.invDepth[k], 1.0 / 2.5, 1e-15);
        }
    }
    std::uint64_t flagged = 0;
    for (std::uint64_t r = box.row0; r < box.row1; ++r) {
        for (std::uint64_t c = box.col0; c < box.col1; ++c) flagged += s.flag[r * kRowWidth + c];
    }
    EXPECT_EQ(swept, flagged);
}

// Candidates sit in raster order, every batch but the last is full, and the
// lanes past a batch's count hold zeros in every field (they are left out of the
// solve and never recorded).
TYPED_TEST(NewtonPassesTest, BatchesInRasterOrderWithZeroTail) {
    using E = TypeParam;
    const TestElement t = curvedElement<E>();
    for (bool hull : {true, false}) {
        SCOPED_TRACE(hull ? "hull" : "node box");
        Scratch s;
        Recorded rec;
        walk<E>(t, hull, seeding(true, false), s, rec);
        ASSERT_FALSE(rec.batches.empty());
        std::uint64_t prev = 0;
        bool first = true;
        for (std::size_t bi = 0; bi < rec.batches.size(); ++bi) {
            const NewtonBatch& b = rec.batches[bi];
            EXPECT_EQ(b.count, bi + 1 < rec.batches.size() ? 8u : b.count);
            EXPECT_GE(b.count, 1u);
            for (std::uint64_t l = 0; l < 8; ++l) {
                if (l < b.count) {
                    const std::uint64_t idx = b.row[l] * kRowWidth + b.col[l];
                    EXPECT_TRUE(first || idx > prev);
                    prev = idx, first = false;
                    EXPECT_EQ(b.x[l], s.gx[idx]);
                    EXPECT_EQ(b.y[l], s.gy[idx]);
                } else {
                    EXPECT_EQ(b.col[l] | b.row[l], 0u);
                    EXPECT_EQ(b.x[l], 0.0);
                    EXPECT_EQ(b.y[l], 0.0);
                    EXPECT_EQ(b.xi0[l], 0.0);
                    EXPECT_EQ(b.eta0[l], 0.0);
                }
            }
            EXPECT_EQ(rec.solved[bi].bits >> b.count, 0);
        }
        if (!hull) {
            const NewtonBox box = boxOf<E>(t);
            EXPECT_EQ((rec.batches.size() - 1) * 8 + rec.batches.back().count,
                      (box.row1 - box.row0) * (box.col1 - box.col0));
        }
    }
}

// Without a hull polygon, in seed mode origin, and where a guess fails the
// one-sample check, a candidate starts at the natural centre of its type:
// (1/3, 1/3) for the six-node triangle, (0, 0) for the quadrilaterals. A hull
// whose points coincide puts every sample inside every (degenerate) triangle
// with non-finite guesses, which the check turns into the centre.
TYPED_TEST(NewtonPassesTest, SeedsFallBackToNaturalCentre) {
    using E = TypeParam;
    const double cxi = isTriangle<E>() ? 1.0 / 3.0 : 0.0;
    TestElement degenerate = curvedElement<E>();
    for (double& v : degenerate.hx) v = 9.0;
    for (double& v : degenerate.hy) v = 7.0;
    struct Case {
        const char* name;
        const TestElement* el;
        bool hull, corner;
    };
    const TestElement curved = curvedElement<E>();
    const Case cases[] = {{"node box, corner", &curved, false, true},
                          {"hull, origin", &curved, true, false},
                          {"degenerate hull, corner", &degenerate, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        Recorded rec;
        walk<E>(*c.el, c.hull, seeding(c.corner, false), s, rec);
        ASSERT_FALSE(rec.batches.empty());
        std::uint64_t n = 0;
        for (const NewtonBatch& b : rec.batches) {
            for (std::uint64_t l = 0; l < b.count; ++l, ++n) {
                EXPECT_EQ(b.xi0[l], cxi);
                EXPECT_EQ(b.eta0[l], cxi);
            }
        }
        if (c.el == &degenerate) {
            const NewtonBox box = boxOf<E>(curved);
            EXPECT_EQ(n, (box.row1 - box.row0) * (box.col1 - box.col0));
        }
    }
}

// A hull polygon running the other way (a back face, or a folded element)
// has only negative fan or corner triangles: nothing passes the pre-test.
TYPED_TEST(NewtonPassesTest, ReversedHullLetsNothingThrough) {
    using E = TypeParam;
    TestElement t = curvedElement<E>();
    std::reverse(t.hx.begin(), t.hx.end());
    std::reverse(t.hy.begin(), t.hy.end());
    Scratch s;
    Recorded rec;
    const auto groups = walk<E>(t, true, seeding(true, true), s, rec);
    EXPECT_TRUE(rec.batches.empty());
    EXPECT_TRUE(groups.empty());
    EXPECT_GT(rec.pretest.tested, 0u);
    EXPECT_EQ(rec.pretest.passed, 0u);
}

// Flags left in the plane by earlier elements are cleared over the box's
// groups of eight columns and nowhere else: boxes of one to eight groups,
// from first columns on and off a group boundary, the last reaching past the
// tile's row into the next. With the hull reversed nothing is solved, so
// each flag of the box's groups must read 0 afterwards and every other flag
// keep the value it had.
TYPED_TEST(NewtonPassesTest, StaleFlagsClearedOverTheBoxGroupsOnly) {
    using E = TypeParam;
    TestElement t = curvedElement<E>();
    std::reverse(t.hx.begin(), t.hx.end());
    std::reverse(t.hy.begin(), t.hy.end());
    struct BoxCase {
        std::uint64_t col0, col1;
    };
    const BoxCase cases[] = {{0, 1},  {5, 13},  {3, 12},  {0, 16}, {7, 24}, {1, 25},  {2, 27},  {0, 32},
                             {6, 39}, {4, 44},  {0, 64},  {9, 56}, {0, 57}, {13, 64}, {30, 64}, {63, 64}};
    for (const BoxCase& bc : cases) {
        SCOPED_TRACE(testing::Message() << "columns " << bc.col0 << " to " << bc.col1);
        Scratch s;
        for (std::size_t k = 0; k < s.flag.size(); ++k) s.flag[k] = static_cast<std::uint8_t>(1 + k % 7);
        const std::vector<std::uint8_t> before = s.flag;
        const NewtonBox box{20, 26, bc.col0, bc.col1};
        Recorded rec;
        const auto groups = walkBox<E>(t.view(true), box, s.samples(), seeding(true, true), s, rec);
        EXPECT_TRUE(groups.empty());
        const std::uint64_t groupEnd = bc.col0 + (bc.col1 - bc.col0 + 7) / 8 * 8;
        std::vector<std::uint8_t> expect = before;
        for (std::uint64_t row = box.row0; row < box.row1; ++row)
            for (std::uint64_t c = bc.col0; c < groupEnd; ++c) expect[row * kRowWidth + c] = 0;
        for (std::size_t k = 0; k < s.flag.size(); ++k) {
            if (s.flag[k] != expect[k]) {
                ADD_FAILURE() << "flag " << k << " (row " << k / kRowWidth << ", column " << k % kRowWidth
                              << "): " << int(s.flag[k]) << ", expected " << int(expect[k]);
                break;
            }
        }
    }
}

// Each lane's solve depends on its seed only through the path it takes: the
// two seed modes, with and without reuse, find the same sub-pixels at the
// same natural coordinates on a curved element in perspective.
TYPED_TEST(NewtonPassesTest, SeedModesAndReuseAgree) {
    using E = TypeParam;
    const TestElement t = curvedElement<E>();
    const NewtonBox box = boxOf<E>(t);
    Scratch ref;
    Recorded refRec;
    walk<E>(t, true, seeding(false, false), ref, refRec);
    std::uint64_t hits = 0;
    for (std::uint64_t r = box.row0; r < box.row1; ++r) {
        for (std::uint64_t c = box.col0; c < box.col1; ++c) hits += ref.flag[r * kRowWidth + c];
    }
    EXPECT_GT(hits, 50u);
    for (bool corner : {false, true}) {
        for (bool reuse : {false, true}) {
            if (!corner && !reuse) continue;
            SCOPED_TRACE(std::string(corner ? "corner" : "origin") + (reuse ? " reuse" : ""));
            Scratch s;
            Recorded rec;
            walk<E>(t, true, seeding(corner, reuse), s, rec);
            for (std::uint64_t r = box.row0; r < box.row1; ++r) {
                for (std::uint64_t c = box.col0; c < box.col1; ++c) {
                    const std::uint64_t idx = r * kRowWidth + c;
                    ASSERT_EQ(s.flag[idx], ref.flag[idx]) << "row " << r << " col " << c;
                    if (!s.flag[idx]) continue;
                    EXPECT_NEAR(s.xi[idx], ref.xi[idx], 1e-9);
                    EXPECT_NEAR(s.eta[idx], ref.eta[idx], 1e-9);
                }
            }
        }
    }
}

// With reuse on, the first batch keeps its own seeds; after a batch with a
// solved lane every filled lane of the later batches starts at the solved
// lane of the most recent such batch with the smallest squared residual.
TYPED_TEST(NewtonPassesTest, ReuseSeedsFromBestLaneOfLastSolvedBatch) {
    using E = TypeParam;
    const TestElement t = curvedElement<E>();
    Scratch plain, reused;
    Recorded plainRec, rec;
    walk<E>(t, true, seeding(true, false), plain, plainRec);
    walk<E>(t, true, seeding(true, true), reused, rec);
    ASSERT_GT(rec.batches.size(), 3u);
    ASSERT_EQ(rec.batches.size(), plainRec.batches.size());
    bool has = false;
    double sxi = 0, seta = 0;
    for (std::size_t bi = 0; bi < rec.batches.size(); ++bi) {
        const NewtonBatch& b = rec.batches[bi];
        for (std::uint64_t l = 0; l < 8; ++l) {
            const bool filled = l < b.count;
            EXPECT_EQ(b.xi0[l], has && filled ? sxi : plainRec.batches[bi].xi0[l]) << bi << ":" << l;
            EXPECT_EQ(b.eta0[l], has && filled ? seta : plainRec.batches[bi].eta0[l]) << bi << ":" << l;
        }
        const InverseMapResult& r = rec.results[bi];
        double best = INFINITY;
        for (int l = 0; l < 8; ++l) {
            if (!rec.solved[bi].test(l)) continue;
            const double sq = r.resid_x[l] * r.resid_x[l] + r.resid_y[l] * r.resid_y[l];
            if (sq < best) best = sq, sxi = r.xi[l], seta = r.eta[l], has = true;
        }
    }
}

// Under a camera without lens model the walk computes the regular sub-pixel
// centres itself and each row visits only the groups that can meet the hull:
// every batch, solution, pre-test count and sweep group must be those of the
// walk over a sample grid holding the same centres, bit for bit. Boxes offset
// in the frame, clipped to part of the element (partial last groups, rows
// the hull misses), a reversed hull and one whose points coincide (boxes
// without bounds), an element with level and upright edges through sample
// centres (edge values of exactly zero along whole rows and columns), one
// hull point far off (too far for the row runs: the groups are tested lane
// by lane), with and without hull, in every seed mode.
TYPED_TEST(NewtonPassesTest, RegularPositionsWalkLikeTheirGrid) {
    using E = TypeParam;
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    TestElement reversed = curvedElement<E>(), degenerate = curvedElement<E>();
    std::reverse(reversed.hx.begin(), reversed.hx.end());
    std::reverse(reversed.hy.begin(), reversed.hy.end());
    for (double& v : degenerate.hx) v = 21.3;
    for (double& v : degenerate.hy) v = 11.7;
    TestElement far = curvedElement<E>();
    far.hx[1] = 3e12;
    // Corners on sample centres of the first grid, sides level and upright.
    const Affine aligned{20.25, 12.25, -7.0, 0.0, 0.0, 6.0};
    const TestElement curved = curvedElement<E>(), flat = affineElement<E>(kAffine, 2.5),
                      square = affineElement<E>(aligned, 2.5);
    struct Grid {
        double n, colBase, rowBase;
    };
    // Sub-pixel factor and the frame sub-pixel of local (0, 0).
    const Grid grids[] = {{2, 0, 0}, {3, 30, 5}};
    struct Clip {
        std::uint64_t top, bottom, left, right;  // sub-pixels taken off the box
    };
    // Box widths that leave every count of lanes waiting for the next row.
    const Clip clips[] = {{0, 0, 0, 0}, {7, 9, 5, 11}, {1, 2, 3, 1}, {2, 1, 6, 3}, {0, 3, 1, 7}, {3, 0, 4, 2}};
    const TestElement* elements[] = {&curved, &flat, &reversed, &degenerate, &square, &far};
    for (const Grid& g : grids) {
        const double invN = 1.0 / g.n, halfN = 0.5 / g.n;
        const NewtonRegularSamples regular{g.colBase, g.rowBase, invN, halfN};
        Scratch grid;
        for (std::uint64_t r = 0; r < kRowWidth; ++r) {
            for (std::uint64_t c = 0; c < kRowWidth; ++c) {
                grid.gx[r * kRowWidth + c] = regular.colX(c);
                grid.gy[r * kRowWidth + c] = regular.rowY(r);
                ASSERT_EQ(grid.gx[r * kRowWidth + c], (g.colBase + static_cast<double>(c)) * invN + halfN);
            }
        }
        for (const TestElement* t : elements) {
            // The element's sub-pixels, one pixel around, clipped to the tile.
            double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
            for (int i = 0; i < E::kNodes; ++i) {
                x0 = std::fmin(x0, curved.px[i]), x1 = std::fmax(x1, curved.px[i]);
                y0 = std::fmin(y0, curved.py[i]), y1 = std::fmax(y1, curved.py[i]);
            }
            auto local = [](double v, double base) {
                return static_cast<std::uint64_t>(std::fmin(std::fmax(v - base, 0.0), kRowWidth));
            };
            const NewtonBox whole{local(std::floor(y0 - 1.0) * g.n, g.rowBase), local(std::ceil(y1 + 1.0) * g.n, g.rowBase),
                                  local(std::floor(x0 - 1.0) * g.n, g.colBase), local(std::ceil(x1 + 1.0) * g.n, g.colBase)};
            for (const Clip& cl : clips) {
                const NewtonBox box{whole.row0 + cl.top, whole.row1 - cl.bottom, whole.col0 + cl.left,
                                    whole.col1 - cl.right};
                for (int mode = 0; mode < 8; ++mode) {
                    const bool hull = mode & 1, corner = mode & 2, reuse = mode & 4;
                    SCOPED_TRACE(testing::Message() << "n " << g.n << " element " << (t - elements[0]) << " clip "
                                                    << cl.top << " mode " << mode);
                    Scratch a, b;
                    a.gx = grid.gx, a.gy = grid.gy;
                    Recorded ra, rb;
                    const auto ga = walkBox<E>(t->view(hull), box, a.samples(), seeding(corner, reuse), a, ra);
                    const auto gb = walkBox<E>(t->view(hull), box, regular, seeding(corner, reuse), b, rb);
                    // Hooks that want only the counts: the lanes solved where
                    // they are staged give the same results and groups.
                    Scratch c;
                    Recorded rc;
                    const auto gc = walkBox<E, NewtonRegularSamples, CountingHooks>(t->view(hull), box, regular,
                                                                                   seeding(corner, reuse), c, rc);
                    expectSameSolvesAndGroups(rc, gc, rb, gb, false);
                    EXPECT_EQ(ra.pretest.tested, rb.pretest.tested);
                    EXPECT_EQ(ra.pretest.passed, rb.pretest.passed);
                    ASSERT_EQ(ra.batches.size(), rb.batches.size());
                    for (std::size_t i = 0; i < ra.batches.size(); ++i) {
                        const NewtonBatch &p = ra.batches[i], &q = rb.batches[i];
                        ASSERT_EQ(p.count, q.count) << "batch " << i;
                        for (int l = 0; l < 8; ++l) {
                            EXPECT_EQ(p.row[l], q.row[l]);
                            EXPECT_EQ(p.col[l], q.col[l]);
                            EXPECT_EQ(bits(p.x[l]), bits(q.x[l]));
                            EXPECT_EQ(bits(p.y[l]), bits(q.y[l]));
                            EXPECT_EQ(bits(p.xi0[l]), bits(q.xi0[l])) << "batch " << i << " lane " << l;
                            EXPECT_EQ(bits(p.eta0[l]), bits(q.eta0[l])) << "batch " << i << " lane " << l;
                            EXPECT_EQ(bits(ra.results[i].xi[l]), bits(rb.results[i].xi[l]));
                            EXPECT_EQ(bits(ra.results[i].eta[l]), bits(rb.results[i].eta[l]));
                        }
                        EXPECT_EQ(ra.solved[i].bits, rb.solved[i].bits);
                    }
                    ASSERT_EQ(ga.size(), gb.size());
                    for (std::size_t i = 0; i < ga.size(); ++i) {
                        EXPECT_EQ(ga[i].idx, gb[i].idx);
                        EXPECT_EQ(ga[i].live.bits, gb[i].live.bits);
                        for (int k = 0; k < 8; ++k) {
                            if (!ga[i].live.test(k)) continue;
                            EXPECT_EQ(bits(ga[i].invDepth[k]), bits(gb[i].invDepth[k]));
                            for (int n = 0; n < E::kNodes; ++n) EXPECT_EQ(bits(ga[i].n[n][k]), bits(gb[i].n[n][k]));
                        }
                    }
                    if (t == &curved && hull && cl.top == 0) {
                        EXPECT_GT(ra.pretest.passed, 50u);
                    }
                }
            }
        }
    }
}

// The positions of a batch of held columns and a run's first columns are
// those groupX gives each column, bit for bit: every held count, held
// columns before the run in its row and in rows above, on grids of one to
// three sub-pixels with their local (0, 0) inside the left halo or right of
// the frame's origin.
TEST(NewtonRegularSamples, HeldAndRunColumnsTakeTheirGroupCentres) {
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    const struct {
        double n, colBase;
    } grids[] = {{1, -7}, {2, 0}, {3, 30}, {3, 4097}};
    for (const auto& g : grids) {
        const NewtonRegularSamples samples{g.colBase, 0.0, 1.0 / g.n, 0.5 / g.n};
        for (unsigned k = 1; k < 8; ++k) {
            for (std::uint64_t h : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{57}}) {
                for (std::uint64_t c : {std::uint64_t{k}, h + k, h + k + 5, std::uint64_t{61}}) {
                    const F64x8 x = samples.groupXAfter(h, c, k), held = samples.groupX(h), run = samples.groupX(c - k);
                    for (unsigned l = 0; l < 8; ++l) {
                        const double want = l < k ? held.lo[l % 4] : run.lo[l % 4];
                        const double wantHi = l < k ? held.hi[l % 4] : run.hi[l % 4];
                        EXPECT_EQ(bits(l < 4 ? x.lo[l] : x.hi[l - 4]), bits(l < 4 ? want : wantHi))
                            << "n " << g.n << " k " << k << " h " << h << " c " << c << " lane " << l;
                    }
                }
            }
        }
    }
}

// A quad4's row runs hold a run's last columns for the next run's first
// batch instead of staging them: the same batches, results and sweep groups
// as the staged lanes of hooks that take whole records. Convex and concave
// (two runs on some rows) quadrilaterals, a sliver whose runs fill no batch,
// and one at the tile's left edge, whose runs start within a batch of the
// row's start; boxes clipped on every side; every seed mode, with and
// without the hull; two sub-pixel grids.
TEST(NewtonPasses, Quad4HeldColumnsWalkLikeStagedLanes) {
    using E = Quad4Traits;
    struct Shape {
        const char* name;
        double px[4], py[4];
    };
    const Shape shapes[] = {{"convex", {4.1, 6.3, 28.7, 25.2}, {3.3, 27.9, 24.6, 5.1}},
                            {"dart", {16.0, 30.0, 16.0, 2.0}, {16.0, 30.0, 4.0, 30.0}},
                            {"sliver", {10.1, 10.6, 12.9, 12.0}, {3.2, 29.9, 29.5, 3.0}},
                            {"left edge", {0.1, 0.3, 13.7, 12.2}, {2.3, 25.9, 24.6, 3.1}}};
    const struct {
        double n, colBase, rowBase;
    } grids[] = {{2, 0, 0}, {3, 5, 2}};
    const struct {
        std::uint64_t top, bottom, left, right;
    } clips[] = {{0, 0, 0, 0}, {3, 5, 7, 2}, {1, 0, 1, 9}};
    for (const Shape& sh : shapes) {
        TestElement t{};
        for (int i = 0; i < 4; ++i) t.px[i] = sh.px[i], t.py[i] = sh.py[i], t.z[i] = 4.0 + 0.3 * E::kXi[i] - 0.2 * E::kEta[i];
        t.finish<E>(false);
        int mostRuns = 0;
        for (const auto& g : grids) {
            const NewtonRegularSamples regular{g.colBase, g.rowBase, 1.0 / g.n, 0.5 / g.n};
            double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
            for (int i = 0; i < 4; ++i) {
                x0 = std::fmin(x0, t.px[i]), x1 = std::fmax(x1, t.px[i]);
                y0 = std::fmin(y0, t.py[i]), y1 = std::fmax(y1, t.py[i]);
            }
            auto local = [](double v, double base) {
                return static_cast<std::uint64_t>(std::fmin(std::fmax(v - base, 0.0), kRowWidth));
            };
            const NewtonBox whole{local(std::floor(y0) * g.n, g.rowBase), local(std::ceil(y1) * g.n, g.rowBase),
                                  local(std::floor(x0) * g.n, g.colBase), local(std::ceil(x1) * g.n, g.colBase)};
            const HullPretestX8<E> pre(t.hx.data(), t.hy.data());
            for (std::uint64_t row = whole.row0; row < whole.row1; ++row) {
                ColRun r[2];
                mostRuns = std::max(mostRuns, pre.rowRuns(regular, regular.rowY(row), whole.col0, whole.col1, r));
            }
            for (const auto& cl : clips) {
                const NewtonBox box{whole.row0 + cl.top, whole.row1 - cl.bottom, whole.col0 + cl.left,
                                    whole.col1 - cl.right};
                for (int mode = 0; mode < 8; ++mode) {
                    const bool hull = mode & 1, corner = mode & 2, reuse = mode & 4;
                    SCOPED_TRACE(testing::Message() << sh.name << " n " << g.n << " clip " << cl.left << " mode " << mode);
                    Scratch a, b;
                    Recorded ra, rb;
                    const auto ga = walkBox<E>(t.view(hull), box, regular, seeding(corner, reuse), a, ra);
                    const auto gb = walkBox<E, NewtonRegularSamples, CountingHooks>(t.view(hull), box, regular,
                                                                                   seeding(corner, reuse), b, rb);
                    expectSameSolvesAndGroups(rb, gb, ra, ga, true);
                    if (cl.top == 0 && hull) {
                        EXPECT_GT(ra.batches.size(), 2u);
                    }
                }
            }
        }
        if (std::string(sh.name) == "dart") {
            EXPECT_EQ(mostRuns, 2);
        }
    }
}

// The eight-lane seed check accepts exactly the guesses the one-sample check
// accepts: inside, just within and just beyond the 1e-5 domain tolerance,
// far off the ray, and not finite.
TYPED_TEST(NewtonPassesTest, EightLaneSeedCheckMatchesOneSampleCheck) {
    using E = TypeParam;
    const TestElement t = curvedElement<E>();
    const NewtonElement el = t.view(false);
    const double lo = isTriangle<E>() ? 0.0 : -1.0;
    const double guesses[][2] = {{lo + 0.3, lo + 0.2}, {lo - 0.9e-5, 0.1},  {lo - 1.1e-5, 0.1}, {0.2, lo - 0.5e-5},
                                 {0.5, 0.4},           {NAN, 0.0},          {0.1, INFINITY},    {lo + 0.05, 0.45},
                                 {1.0 + 0.9e-5, 0.0},  {1.0 + 2e-5, -0.01}, {0.25, 0.25},       {-3.0, 2.0}};
    const int count = static_cast<int>(std::size(guesses));
    for (int start = 0; start < count; start += 4) {
        alignas(32) double a[8], b[8], xi[8], eta[8];
        for (int k = 0; k < 8; ++k) {
            const int g = (start + k) % count;
            xi[k] = guesses[g][0], eta[k] = guesses[g][1];
            // The ray through the guess's point (guess 10 a pixel beside it,
            // so only its residual fails); a fixed ray for non-finite guesses.
            a[k] = -15.0, b[k] = -10.0;
            if (std::isfinite(xi[k]) && std::isfinite(eta[k])) {
                double n[kMaxElementNodes], x = 0, y = 0, z = 0;
                E::shape(xi[k], eta[k], n);
                for (int i = 0; i < E::kNodes; ++i) x += n[i] * t.X[i], y += n[i] * t.Y[i], z += n[i] * t.Z[i];
                a[k] = x / z + (g == 10 ? 1.0 : 0.0), b[k] = y / z;
            }
        }
        const LaneMask ok = checkSeedsX8<E>(el, F64x8::load(a), F64x8::load(b), F64x8::load(xi), F64x8::load(eta));
        for (int k = 0; k < 8; ++k) {
            SolutionCheck chk;
            checkElementSolution<E>(chk, t.X, t.Y, t.Z, a[k], b[k], xi[k], eta[k]);
            EXPECT_EQ(ok.test(k), chk.ok == 1) << "guess " << (start + k) % count;
        }
        if (start == 0) {
            // Inside, and 0.9e-5 outside: accepted; 1.1e-5 outside: refused.
            EXPECT_EQ(ok.bits & 0x7, 0x3);
        }
    }
}

// The sweep forms the shape values of eight solutions inline: each lane's
// values must be those of the one-point shape functions at its point, to the
// bit, for points inside, on the nodes and edges, outside, huge, tiny,
// signed zeros and NaN, in every lane position.
TYPED_TEST(NewtonPassesTest, SweepShapeValuesMatchOnePointShapes) {
    using E = TypeParam;
    const double pts[][2] = {{0.0, 0.0},        {-0.0, 0.0},       {0.25, 0.5},     {1.0, 0.0},
                             {0.0, 1.0},        {-1.0, -1.0},      {0.5, 0.5},      {1.0 / 3, 1.0 / 3},
                             {-0.3, 0.7},       {1.0000001, -1e-7}, {3.0, -2.5},    {1e200, 1e-200},
                             {5e-324, -5e-324}, {NAN, 0.2},        {0.1, -INFINITY}, {0.123456789, 0.987654321}};
    const int count = static_cast<int>(std::size(pts));
    for (int start = 0; start < count; start += 3) {
        alignas(32) double xi[8], eta[8];
        for (int k = 0; k < 8; ++k) xi[k] = pts[(start + k) % count][0], eta[k] = pts[(start + k) % count][1];
        F64x8 out[kMaxElementNodes];
        newton_detail::shapeValuesInline<E>(F64x8::load(xi), F64x8::load(eta), out);
        for (int k = 0; k < 8; ++k) {
            double n[kMaxElementNodes];
            E::shape(xi[k], eta[k], n);
            for (int i = 0; i < E::kNodes; ++i) {
                const double got = out[i][k];
                EXPECT_TRUE(std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(n[i]) ||
                            (std::isnan(got) && std::isnan(n[i])))
                    << "point " << (start + k) % count << " node " << i << ": " << got << " vs " << n[i];
            }
        }
    }
}

// The natural hull points of E on a unit square (quadrilaterals) or
// triangle, sheared, scaled by (sx, sy) and moved to (ox, oy).
template <class E>
void shearedHull(double ox, double oy, double sx, double sy, double shear, std::vector<double>& hx,
                 std::vector<double>& hy) {
    hx.resize(E::kHullPoints), hy.resize(E::kHullPoints);
    for (int k = 0; k < E::kHullPoints; ++k) {
        const double u = isTriangle<E>() ? E::kHullXi[k] : 0.5 * (E::kHullXi[k] + 1.0);
        const double v = isTriangle<E>() ? E::kHullEta[k] : 0.5 * (E::kHullEta[k] + 1.0);
        hx[k] = ox + sx * (u + shear * v);
        hy[k] = oy - sy * v;  // pixel y runs down
    }
}

// The pre-test of one sample, written out from its definition: each
// triangle of the hull in order, the three edge values against the
// tolerance, the linear guess of the last triangle that holds the sample.
template <class E>
bool pretestOneSample(const std::vector<double>& hx, const std::vector<double>& hy, double sx, double sy,
                      double& gxi, double& geta) {
    const int p = E::kHullPoints;
    auto edge = [&](double ax, double ay, double bx, double by) { return (sx - ax) * (by - ay) - (sy - ay) * (bx - ax); };
    bool inside = false;
    auto tri = [&](double x0, double y0, double x1, double y1, double x2, double y2, const double (&nxi)[3],
                   const double (&neta)[3]) {
        const double e01 = edge(x0, y0, x1, y1), e20 = edge(x2, y2, x0, y0), e12 = edge(x1, y1, x2, y2);
        if (!(e01 >= kPretestEpsilon && e20 >= kPretestEpsilon && e12 >= kPretestEpsilon)) return;
        const double d = (x2 - x0) * (y1 - y0) - (y2 - y0) * (x1 - x0);
        double w0, w1, w2;
        if constexpr (E::kSeedWeightsByReciprocal) {
            const double r = 1.0 / d;
            w0 = e12 * r, w1 = e20 * r, w2 = e01 * r;
        } else {
            w0 = e12 / d, w1 = e20 / d, w2 = e01 / d;
        }
        gxi = (w0 * nxi[0] + w1 * nxi[1]) + w2 * nxi[2];
        geta = (w0 * neta[0] + w1 * neta[1]) + w2 * neta[2];
        inside = true;
    };
    if constexpr (E::kHullPretest == elem::HullPretest::fan) {
        double cx = 0.0, cy = 0.0;
        for (int k = 0; k < p; ++k) cx += hx[k], cy += hy[k];
        cx /= p, cy /= p;
        for (int k = 0; k < p; ++k) {
            const int k1 = (k + 1) % p;
            tri(cx, cy, hx[k], hy[k], hx[k1], hy[k1], {E::kCentreXi, E::kHullXi[k], E::kHullXi[k1]},
                {E::kCentreEta, E::kHullEta[k], E::kHullEta[k1]});
        }
    } else {
        tri(hx[0], hy[0], hx[1], hy[1], hx[2], hy[2], {E::kHullXi[0], E::kHullXi[1], E::kHullXi[2]},
            {E::kHullEta[0], E::kHullEta[1], E::kHullEta[2]});
        tri(hx[0], hy[0], hx[2], hy[2], hx[3], hy[3], {E::kHullXi[0], E::kHullXi[2], E::kHullXi[3]},
            {E::kHullEta[0], E::kHullEta[2], E::kHullEta[3]});
    }
    return inside;
}

// The pre-test skips the triangles whose box misses a group's samples, and
// for the inside flags alone starts at the triangle that completed the last
// group: the flags and guesses must be those of testing every triangle, for
// samples on either side of the tolerance of every edge, on hulls that are regular,
// slivers, tiny, folded, with a repeated point, or far from the origin.
TYPED_TEST(NewtonPassesTest, PretestBoxCullKeepsEveryFlagAndGuess) {
    using E = TypeParam;
    const int p = E::kHullPoints;
    struct Shape {
        const char* name;
        double ox, oy, sx, sy, shear;  // offset, scale, shear of the unit hull
        int fold;                      // > 0: this point swapped with the next
    };
    const Shape shapes[] = {{"regular", 30, 20, 12, 9, 0.2, 0},     {"sliver", 30, 20, 40, 1e-3, 0.0, 0},
                            {"tiny", 30.5, 20.5, 1e-4, 2e-4, 0.3, 0}, {"folded", 30, 20, 10, 10, 0.0, 1},
                            {"repeated", 30, 20, 10, 6, 0.1, -1},      {"far", 3e6, -2e6, 50, 40, 0.0, 0},
                            {"near the limit", 1047000, 20, 500, 300, 0.5, 0}};
    for (const Shape& sh : shapes) {
        std::vector<double> hx, hy;
        shearedHull<E>(sh.ox, sh.oy, sh.sx, sh.sy, sh.shear, hx, hy);
        if (sh.fold > 0) std::swap(hx[1], hx[2]), std::swap(hy[1], hy[2]);
        if (sh.fold < 0) hx[2] = hx[1], hy[2] = hy[1];
        // Samples beside every edge between hull points and the hull's
        // centre, at edge values around the tolerance, along and past it.
        std::vector<double> xs, ys;
        double cx = 0.0, cy = 0.0;
        for (int k = 0; k < p; ++k) cx += hx[k] / p, cy += hy[k] / p;
        std::vector<std::array<double, 4>> edges;
        for (int k = 0; k < p; ++k) {
            edges.push_back({hx[k], hy[k], hx[(k + 1) % p], hy[(k + 1) % p]});
            edges.push_back({cx, cy, hx[k], hy[k]});
            edges.push_back({hx[0], hy[0], hx[k], hy[k]});
        }
        for (const auto& e : edges) {
            const double dx = e[2] - e[0], dy = e[3] - e[1], len2 = dx * dx + dy * dy;
            if (!(len2 > 0.0)) continue;
            for (double t : {-0.25, 0.0, 0.001, 0.5, 0.999, 1.0, 1.25}) {
                for (double ev : {-4e-6, -1.01e-6, -0.99e-6, -0.5e-6, 0.0, 0.5e-6, 1e-3}) {
                    // Edge value ev: the normal offset ev / |e|^2 times (dy, -dx).
                    const double s = ev / len2;
                    for (double side : {1.0, -1.0}) {
                        xs.push_back(e[0] + t * dx + side * s * dy);
                        ys.push_back(e[1] + t * dy - side * s * dx);
                    }
                }
            }
        }
        while (xs.size() % 8 != 0) xs.push_back(cx), ys.push_back(cy);
        const HullPretestX8<E> pre(hx.data(), hy.data());
        // The inside flags alone, of the live lanes: the groups forward, then
        // backward (the triangle order each group starts from carries over).
        HullPretestX8<E> inside(hx.data(), hy.data());
        const std::size_t groups = xs.size() / 8;
        for (std::size_t i = 0; i < 2 * groups; ++i) {
            const std::size_t g = 8 * (i < groups ? i : 2 * groups - 1 - i);
            for (const LaneMask live : {LaneMask{0xff}, LaneMask{0x5a}}) {
                const LaneMask in = inside.insideHullTriangles(F64x8::load(&xs[g]), F64x8::load(&ys[g]), live);
                for (int k = 0; k < 8; ++k) {
                    if (!live.test(k)) continue;
                    double rxi = 7.0, reta = 7.0;
                    ASSERT_EQ(in.test(k), pretestOneSample<E>(hx, hy, xs[g + k], ys[g + k], rxi, reta))
                        << sh.name << " sample " << g + k;
                }
            }
        }
        int flagged = 0;
        for (std::size_t g = 0; g < xs.size(); g += 8) {
            F64x8 gxi = F64x8::splat(7.0), geta = F64x8::splat(7.0);
            const LaneMask in = pre.pretestHullTriangles(F64x8::load(&xs[g]), F64x8::load(&ys[g]), LaneMask{0xff}, gxi, geta);
            for (int k = 0; k < 8; ++k) {
                double rxi = 7.0, reta = 7.0;
                const bool want = pretestOneSample<E>(hx, hy, xs[g + k], ys[g + k], rxi, reta);
                ASSERT_EQ(in.test(k), want) << sh.name << " sample " << g + k;
                flagged += want;
                if (!want) continue;
                // Bit for bit; a degenerate triangle's NaN guesses only as NaN.
                auto same = [](double a, double b) {
                    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
                           (std::isnan(a) && std::isnan(b));
                };
                EXPECT_TRUE(same(gxi[k], rxi) && same(geta[k], reta)) << sh.name << " sample " << g + k;
            }
        }
        if (sh.fold == 0) {
            EXPECT_GT(flagged, 0) << sh.name;
        }
    }
}

// The sweep visits the box's groups in raster order, each once, and calls
// the group function for those with a flagged solution only, with the group's
// row, first column, lanes and solutions: boxes of one to many groups a row,
// a last group that is whole or partial, starting at any column, one row or
// several, flags in the first, last, middle or no group of a row, and rows
// of 63 (a tile of 21 pixels at three sub-pixels a side) or 15 entries,
// whose last group ends in the next row's flagged first columns (also a
// box of nine columns whose two groups are one entry longer than a row, and
// one whose groups are a row long, ending just before the next row's box
// columns), and boxes of 72 to 150 columns (nine to nineteen groups a row;
// rows of 100 or 130 entries, whose box's last group ends in the next row's
// flagged first columns). Every
// lane's shape values and reciprocal depth are those at its solution, and a
// lane without one (a half of the group without a flag among them) those at
// (0, 0).
TEST(NewtonSweep, VisitsFlaggedGroupsInRasterOrder) {
    using E = Quad4Traits;
    struct SweepCase {
        std::uint64_t row0, row1, col0, col1;
        int pattern;  // which sub-pixels are flagged (see flagged below)
        std::uint64_t width = kRowWidth;
    };
    const SweepCase cases[] = {{3, 4, 0, 8, 0},         {3, 4, 5, 6, 0},        {0, 5, 0, 24, 1},
                               {2, 9, 3, 30, 1},        {7, 8, 9, 64, 2},       {10, 22, 1, 40, 2},
                               {0, 64, 0, 64, 3},       {5, 11, 17, 33, 3},     {30, 31, 0, 57, 1},
                               {12, 20, 6, 15, 0},      {40, 63, 50, 64, 2},    {0, 12, 0, 63, 0, 63},
                               {3, 9, 0, 59, 0, 63},    {0, 6, 0, 62, 1, 63},   {2, 14, 0, 15, 0, 15},
                               {0, 15, 1, 15, 0, 15},   {4, 9, 1, 10, 0, 15},   {1, 7, 2, 16, 0, 16},
                               {0, 3, 0, 72, 3, 160},   {1, 4, 3, 150, 1, 160}, {2, 6, 64, 129, 2, 160},
                               {0, 2, 0, 128, 0, 160},  {0, 5, 0, 99, 0, 100},  {1, 6, 0, 129, 3, 130},
                               {2, 5, 0, 129, 0, 130}};
    // Pattern 0: every sub-pixel; 1: a diagonal band, so that rows have
    // groups without a flag before and after their flagged ones; 2: the
    // first and last column of every second row; 3: a sparse hash.
    const auto flagged = [](int pattern, std::uint64_t row, std::uint64_t c) {
        switch (pattern) {
            case 0: return true;
            case 1: return c + 4 >= 2 * row && c <= 2 * row + 4;
            case 2: return row % 2 == 0 && (c % 19 == 0 || c % 19 == 18);
            default: return ((row * 31 + c * 17) % 11) == 0;
        }
    };
    const double X[4] = {-3, 3, 3, -3}, Y[4] = {-2, -2, 2, 2}, Z[4] = {1.0, 1.25, 1.5, 1.125};
    NewtonElement el;
    el.X = X, el.Y = Y, el.Z = Z;
    for (const SweepCase& sc : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << sc.row0 << " to " << sc.row1 << ", columns " << sc.col0
                                        << " to " << sc.col1 << ", pattern " << sc.pattern << ", rows of "
                                        << sc.width);
        Scratch s(sc.width);
        struct Visit {
            std::uint64_t row, c;
            unsigned live;
            double xi[8], eta[8];
            double n[E::kNodes][8], inv[8];
        };
        std::vector<Visit> expect;
        for (std::uint64_t row = sc.row0; row < sc.row1; ++row) {
            for (std::uint64_t c = sc.col0; c < sc.col1; c += 8) {
                Visit v{row, c, 0, {}, {}, {}, {}};
                for (std::uint64_t k = 0; k < 8; ++k) {
                    const std::uint64_t col = c + k, idx = row * sc.width + col;
                    s.xi[idx] = 0.001 * static_cast<double>(idx), s.eta[idx] = -0.002 * static_cast<double>(idx);
                    if (col >= sc.col1 || !flagged(sc.pattern, row, col)) continue;
                    s.flag[idx] = 1;
                    v.live |= 1u << k;
                    v.xi[k] = s.xi[idx], v.eta[k] = s.eta[idx];
                }
                if (v.live != 0) expect.push_back(v);
            }
        }
        std::vector<Visit> got;
        sweepSolvedSamples<E>(el, NewtonBox{sc.row0, sc.row1, sc.col0, sc.col1}, s.planes(),
                              [&](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8 inv,
                                  const ShapeWeights<E::kNodes>& w) {
                                  Visit v{row, c, live.bits, {}, {}, {}, {}};
                                  for (int k = 0; k < 8; ++k) {
                                      v.xi[k] = w.xi[k], v.eta[k] = w.eta[k], v.inv[k] = inv[k];
                                      for (int i = 0; i < E::kNodes; ++i) v.n[i][k] = w.n[i][k];
                                  }
                                  got.push_back(v);
                              });
        ASSERT_EQ(got.size(), expect.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "group " << i << " at row " << expect[i].row << ", column "
                                            << expect[i].c);
            EXPECT_EQ(got[i].row, expect[i].row);
            EXPECT_EQ(got[i].c, expect[i].c);
            EXPECT_EQ(got[i].live, expect[i].live);
            for (int k = 0; k < 8; ++k) {
                const bool solved = ((expect[i].live >> k) & 1u) != 0;
                if (solved) {
                    EXPECT_EQ(got[i].xi[k], expect[i].xi[k]) << "lane " << k;
                    EXPECT_EQ(got[i].eta[k], expect[i].eta[k]) << "lane " << k;
                }
                double n[E::kNodes];
                E::shape(solved ? expect[i].xi[k] : 0.0, solved ? expect[i].eta[k] : 0.0, n);
                double depth = n[0] * Z[0];
                for (int m = 1; m < E::kNodes; ++m) depth = depth + n[m] * Z[m];
                for (int m = 0; m < E::kNodes; ++m) EXPECT_EQ(got[i].n[m][k], n[m]) << "lane " << k << ", node " << m;
                EXPECT_EQ(got[i].inv[k], 1.0 / depth) << "lane " << k;
            }
        }
    }
}

// A sweep given a field's node values (SweepField) hands each group the
// field interpolated with its weights: in every solved lane the sum from 0
// of N_k v_k in node order, each product and sum rounded on its own, to the
// bit, for node values with signed zeros, subnormals, infinities and NaNs
// of either sign (the first NaN in node order is the one kept), in groups
// with one half or both solved; the other weights are the sweep's without
// the field.
template <class E>
void expectSweepFieldIsTheLanesSum() {
    constexpr int n = E::kNodes;
    const double X[9] = {-3, 3, 3, -3, 0, 3, 0, -3, 0}, Y[9] = {-2, -2, 2, 2, -2, 0, 2, 0, 0};
    const double Z[9] = {1.0, 1.25, 1.5, 1.125, 1.1, 1.4, 1.3, 1.05, 1.2};
    NewtonElement el;
    el.X = X, el.Y = Y, el.Z = Z;
    const double qnan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL, sub = 0x1p-1060;
    const double negNan = std::bit_cast<double>(std::bit_cast<std::uint64_t>(qnan) | (1ull << 63) | 5u);
    const std::array<double, 9> fields[] = {
        {0.5, -1.25, 3.0, 0.0, 2.5, -0.75, 1e300, -1e-300, 7.0},
        {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0},
        {sub, -sub, sub, sub, -sub, sub, -sub, sub, sub},
        {1.0, inf, 2.0, -inf, 0.5, 1.0, 2.0, 3.0, 4.0},
        {1.0, 2.0, negNan, 3.0, qnan, 1.0, 2.0, 3.0, 4.0},
        {1e308, 1e308, 1e308, 1e308, 1e308, 1e308, 1e308, 1e308, 1e308},
    };
    const NewtonBox box{1, 6, 2, 29};
    for (const auto& v : fields) {
        SCOPED_TRACE(testing::Message() << "node values from " << v[0] << ", " << v[1] << ", " << v[2]);
        Scratch s;
        for (std::uint64_t row = box.row0; row < box.row1; ++row) {
            for (std::uint64_t c = box.col0; c < box.col1; ++c) {
                const std::uint64_t idx = row * s.width + c;
                // Row 3 only in the first four columns of each group: groups
                // with one half solved.
                if (row == 3 && (c - box.col0) % 8 >= 4) continue;
                s.flag[idx] = 1;
                s.xi[idx] = -0.9 + 0.07 * static_cast<double>(c - box.col0);
                s.eta[idx] = 0.8 - 0.3 * static_cast<double>(row - box.row0);
            }
        }
        s.xi[2 * s.width + 5] = -0.0, s.eta[2 * s.width + 5] = 0.0;  // a solution on the centre lines
        SweepField<n> field;
        for (int k = 0; k < n; ++k) field.v[k] = elem::constant<V4d>(v[k]);
        struct Group {
            std::uint64_t row, c;
            unsigned live;
            double inv[8], xi[8], eta[8], shape[n][8];
        };
        const auto record = [](std::vector<Group>& out, std::uint64_t row, std::uint64_t c, LaneMask live,
                               F64x8 inv, const ShapeWeights<n>& w) {
            Group g{row, c, live.bits, {}, {}, {}, {}};
            for (int k = 0; k < 8; ++k) {
                g.inv[k] = inv[k], g.xi[k] = w.xi[k], g.eta[k] = w.eta[k];
                for (int i = 0; i < n; ++i) g.shape[i][k] = w.n[i][k];
            }
            out.push_back(g);
        };
        std::vector<Group> plain, formed;
        std::vector<std::array<double, 8>> sums;
        sweepSolvedSamples<E>(el, box, s.planes(),
                              [&](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8 inv,
                                  const ShapeWeights<n>& w) { record(plain, row, c, live, inv, w); });
        sweepSolvedSamples<E>(
            el, box, s.planes(),
            [&](std::uint64_t row, std::uint64_t c, LaneMask live, F64x8 inv, const ShapeFieldWeights<n>& w) {
                record(formed, row, c, live, inv, w);
                std::array<double, 8> f;
                for (int k = 0; k < 8; ++k) f[k] = w.field[k];
                sums.push_back(f);
            },
            field);
        ASSERT_EQ(formed.size(), plain.size());
        ASSERT_GT(formed.size(), 4u);
        for (std::size_t g = 0; g < formed.size(); ++g) {
            SCOPED_TRACE(testing::Message() << "group at row " << formed[g].row << ", column " << formed[g].c);
            EXPECT_EQ(formed[g].row, plain[g].row);
            EXPECT_EQ(formed[g].c, plain[g].c);
            ASSERT_EQ(formed[g].live, plain[g].live);
            for (int k = 0; k < 8; ++k) {
                if (((formed[g].live >> k) & 1u) == 0) continue;
                const auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
                EXPECT_EQ(bits(formed[g].inv[k]), bits(plain[g].inv[k])) << "lane " << k;
                double want = 0.0;
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(bits(formed[g].shape[i][k]), bits(plain[g].shape[i][k])) << "lane " << k << ", node " << i;
                    want = want + plain[g].shape[i][k] * v[i];
                }
                // Of two NaNs an addition keeps one's payload, and which one
                // is the compiler's choice of operand order (IEEE 754 leaves
                // it open; builds differ): a NaN sum is checked as a NaN,
                // every other sum bit for bit.
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(sums[g][k])) << "lane " << k;
                else
                    EXPECT_EQ(bits(sums[g][k]), bits(want)) << "lane " << k;
            }
        }
    }
}

TEST(NewtonSweep, FormedFieldIsEachLanesSum) {
    expectSweepFieldIsTheLanesSum<Quad8Traits>();
    expectSweepFieldIsTheLanesSum<Quad9Traits>();
    expectSweepFieldIsTheLanesSum<Tri6Traits>();
    expectSweepFieldIsTheLanesSum<Quad4Traits>();
}

// The cull box of a pre-test triangle holds every sample that passes the
// triangle's three edge tests (as the lane tests form them: near a vertex,
// along each edge and across it at edge values around the tolerance), and
// is tight: for a triangle of a pixel or more it reaches at most 1e-4 pixels
// past the vertices. Folded, degenerate, non-finite, far-off and too thin
// triangles are not bounded: their box is the whole plane.
TEST(NewtonPretest, CullBoxesHoldEveryPassingSample) {
    struct Tri {
        const char* name;
        double x[3], y[3];
        bool bounded;
        double tight;         // the most the box may reach past the vertices
        bool folded = false;  // turned the other way round
    };
    Tri tris[] = {
        {"regular", {10, 20, 12}, {10, 11, 19}, true, 1e-4},
        {"fan sector", {30.25, 34.5, 31.0}, {20.5, 21.0, 24.75}, true, 1e-4},
        {"obtuse needle", {0, 40, 20}, {0, 0, 0.05}, true, 1e-3},
        {"sliver", {5, 45, 5.001}, {5, 5.002, 5.003}, true, INFINITY},
        {"tiny", {7.5, 7.5001, 7.5}, {3.25, 3.25, 3.2502}, true, INFINITY},
        {"large", {-3000, 5000, 100}, {-2000, 100, 7000}, true, 1e-4},
        {"near the limit", {1048000, 1048575, 1048200}, {-20, 10, 400}, true, 1e-4},
        {"folded", {10, 12, 20}, {10, 19, 11}, false, 0, true},
        {"degenerate", {0, 1, 2}, {0, 1, 2}, false, 0},
        {"repeated vertex", {3, 3, 9}, {4, 4, 8}, false, 0},
        {"far", {2e6, 2e6 + 10, 2e6}, {0, 0, 10}, false, 0},
        {"too thin", {0, 1, 2}, {0, 1e-7, 1e-7}, false, 0},
        {"not a number", {0, NAN, 1}, {0, 1, 1}, false, 0},
        {"infinite", {0, INFINITY, 1}, {0, 1, 1}, false, 0},
    };
    constexpr int n = sizeof tris / sizeof tris[0];
    for (int q = 0; q < n; q += 4) {
        // Four triangles a call; the lanes past the table repeat its last.
        alignas(32) double v[7][4];
        const Tri* at[4];
        for (int k = 0; k < 4; ++k) {
            Tri& t = tris[q + k < n ? q + k : n - 1];
            at[k] = &t;
            // The bounded ones turned so that D > 0, the folded one so that
            // D < 0.
            const newton_detail::Edge e01 = newton_detail::Edge::of(t.x[0], t.y[0], t.x[1], t.y[1]);
            const double d = e01.at(t.x[2], t.y[2]);
            if ((t.bounded && d < 0.0) || (t.folded && d > 0.0)) std::swap(t.x[1], t.x[2]), std::swap(t.y[1], t.y[2]);
            for (int m = 0; m < 3; ++m) v[2 * m][k] = t.x[m], v[2 * m + 1][k] = t.y[m];
            v[6][k] = newton_detail::Edge::of(t.x[0], t.y[0], t.x[1], t.y[1]).at(t.x[2], t.y[2]);
        }
        V4d in[7];
        for (int m = 0; m < 7; ++m) std::memcpy(&in[m], v[m], sizeof in[m]);
        const newton_detail::CullBoxes4 b =
            newton_detail::triangleCullBoxes(in[0], in[1], in[2], in[3], in[4], in[5], in[6]);
        for (int k = 0; k < 4; ++k) {
            const Tri& t = *at[k];
            SCOPED_TRACE(t.name);
            if (!t.bounded) {
                EXPECT_EQ(b.x0[k], -INFINITY);
                EXPECT_EQ(b.x1[k], INFINITY);
                EXPECT_EQ(b.y0[k], -INFINITY);
                EXPECT_EQ(b.y1[k], INFINITY);
                EXPECT_EQ(b.grow[k], INFINITY);
                continue;
            }
            ASSERT_TRUE(std::isfinite(b.grow[k]));
            const double vx0 = std::min({t.x[0], t.x[1], t.x[2]}), vx1 = std::max({t.x[0], t.x[1], t.x[2]});
            const double vy0 = std::min({t.y[0], t.y[1], t.y[2]}), vy1 = std::max({t.y[0], t.y[1], t.y[2]});
            EXPECT_LE(b.x0[k], vx0);
            EXPECT_GE(b.x1[k], vx1);
            EXPECT_LE(b.y0[k], vy0);
            EXPECT_GE(b.y1[k], vy1);
            EXPECT_LE(std::max({vx0 - b.x0[k], b.x1[k] - vx1, vy0 - b.y0[k], b.y1[k] - vy1}), t.tight);
            const newton_detail::Edge es[3] = {newton_detail::Edge::of(t.x[0], t.y[0], t.x[1], t.y[1]),
                                               newton_detail::Edge::of(t.x[1], t.y[1], t.x[2], t.y[2]),
                                               newton_detail::Edge::of(t.x[2], t.y[2], t.x[0], t.y[0])};
            int passed = 0;
            const auto check = [&](double sx, double sy) {
                for (const newton_detail::Edge& e : es)
                    if (!(e.at(sx, sy) >= kPretestEpsilon)) return;
                ++passed;
                EXPECT_TRUE(b.x0[k] <= sx && sx <= b.x1[k] && b.y0[k] <= sy && sy <= b.y1[k])
                    << "sample (" << sx << ", " << sy << ")";
            };
            for (int m = 0; m < 3; ++m) {
                // Around each vertex, out to twice the distance a passing
                // sample can lie from it (a grid of steps of a tenth of it).
                const double step = 0.2 * b.grow[k] + 1e-12 * std::fabs(t.x[m]) + 1e-12 * std::fabs(t.y[m]);
                for (int i = -10; i <= 10; ++i)
                    for (int j = -10; j <= 10; ++j) check(t.x[m] + i * step, t.y[m] + j * step);
                // Around the point beyond the vertex where both edges through
                // it reach the tolerance, the farthest a passing sample can
                // lie from the triangle there (outside the vertices' box for
                // every triangle here but the large one).
                const newton_detail::Edge &ea = es[(m + 2) % 3], &eb = es[m];
                const double det = ea.dx * eb.dy - ea.dy * eb.dx;
                const double tx = 1e-6 * (eb.dx - ea.dx) / det, ty = 1e-6 * (eb.dy - ea.dy) / det;
                const double h = 0.05 * std::max(std::fabs(tx), std::fabs(ty)) +
                                 1e-13 * (std::fabs(t.x[m]) + std::fabs(t.y[m]));
                for (int i = -10; i <= 10; ++i)
                    for (int j = -10; j <= 10; ++j) check(t.x[m] + tx + i * h, t.y[m] + ty + j * h);
                // Along each edge and across it, at edge values around the
                // tolerance.
                const newton_detail::Edge& e = es[m];
                const double len2 = e.dx * e.dx + e.dy * e.dy;
                for (double u : {-0.01, 0.0, 0.25, 0.5, 0.999, 1.0, 1.01})
                    for (double ev : {-1.5e-6, -1.01e-6, -0.999e-6, -0.5e-6, 0.0})
                        check(e.ax + u * e.dx + ev / len2 * e.dy, e.ay + u * e.dy - ev / len2 * e.dx);
            }
            EXPECT_GT(passed, 0);
        }
    }
}

// Pre-test tolerance on a square quadrilateral: a sample outside an edge by
// an edge value of 0.5e-6 square pixels still passes, one outside by 2e-6
// does not.
TEST(NewtonPretest, EdgeToleranceOfCornerTriangles) {
    const double hx[4] = {10.0, 10.0, 20.0, 20.0};
    const double hy[4] = {10.0, 20.0, 20.0, 10.0};
    const HullPretestX8<Quad4Traits> pre(hx, hy);
    // E(P0, P1; S) = 10 (Sx - 10) on the left edge.
    const double xs[8] = {10.0 - 0.5e-7, 10.0 - 2e-7, 10.0, 15.0, 19.9, 20.0 + 0.5e-7, 20.0 + 2e-7, 25.0};
    const double ys[8] = {15.0, 15.0, 15.0, 15.0, 12.0, 12.0, 12.0, 12.0};
    F64x8 gxi = F64x8::splat(0.0), geta = F64x8::splat(0.0);
    const LaneMask in = pre.pretestHullTriangles(F64x8::load(xs), F64x8::load(ys), LaneMask{0xff}, gxi, geta);
    EXPECT_EQ(in.bits, 0b00111101);
    // The square is the affine image of [-1, 1]^2 (xi along P0 -> P1 = +y,
    // eta along P0 -> P3 = +x): its centre has guess (0, 0).
    EXPECT_NEAR(gxi[3], 0.0, 1e-15);
    EXPECT_NEAR(geta[3], 0.0, 1e-15);
    EXPECT_NEAR(gxi[4], -0.6, 1e-12);
    EXPECT_NEAR(geta[4], 0.98, 1e-12);
}

// The row runs of the hull pre-test against its lane flags, column by column
// over every row of a regular grid: convex, dart-shaped (two runs on one
// row), folded and tiny hulls, corners on sample centres with level and
// upright sides, a level diagonal, a box that starts inside the hull and
// fans of eight and six triangles. The triangles are found two at a time; each run
// must hold exactly the flagged columns.
template <class E>
int expectRowRunsMatchFlags(const char* name, const std::vector<double>& hx, const std::vector<double>& hy,
                             std::uint64_t c0, std::uint64_t c1) {
    EXPECT_EQ(hx.size(), static_cast<std::size_t>(E::kHullPoints));
    const HullPretestX8<E> pre(hx.data(), hy.data());
    EXPECT_TRUE(pre.rowRunsExact()) << name;
    const NewtonRegularSamples samples{3.0, 2.0, 0.5, 0.25};
    std::uint64_t flagged = 0;
    int most = 0;  // the most runs on one row
    for (std::uint64_t row = 0; row < kRowWidth; ++row) {
        const double y = samples.rowY(row);
        ColRun runs[HullPretestX8<E>::kTriangles];
        const int m = pre.rowRuns(samples, y, c0, c1, runs);
        most = std::max(most, m);
        std::vector<bool> inRun(kRowWidth, false);
        for (int k = 0; k < m; ++k) {
            EXPECT_LT(runs[k].c0, runs[k].c1) << name << " row " << row;
            EXPECT_LE(runs[k].c1, c1) << name << " row " << row;
            if (k > 0) {
                EXPECT_LT(runs[k - 1].c1, runs[k].c0) << name << " row " << row;
            }
            for (std::uint64_t c = runs[k].c0; c < runs[k].c1; ++c) inRun[c] = true;
        }
        for (std::uint64_t c = c0; c < c1; c += 8) {
            const std::uint64_t n = std::min<std::uint64_t>(8, c1 - c);
            const LaneMask live{static_cast<std::uint8_t>(n == 8 ? 0xffu : (1u << n) - 1u)};
            const LaneMask in =
                pre.insideHullTriangles(samples.groupX(c), F64x8::splat(y), live) & live;
            for (std::uint64_t l = 0; l < n; ++l) {
                EXPECT_EQ(in.test(static_cast<int>(l)), inRun[c + l]) << name << " row " << row << " col " << c + l;
                flagged += in.test(static_cast<int>(l)) ? 1u : 0u;
            }
        }
        for (std::uint64_t c = 0; c < c0; ++c) EXPECT_FALSE(inRun[c]) << name;
    }
    if (std::string(name) != "folded") {
        EXPECT_GT(flagged, 0u) << name;
    }
    return most;
}

TEST(NewtonPretest, RowRunsMatchLaneFlags) {
    struct Hull {
        const char* name;
        std::vector<double> hx, hy;
        std::uint64_t c0, c1;
    };
    // Sample x of column c is (3 + c) / 2 + 1 / 4, y of row r (2 + r) / 2 + 1 / 4.
    const Hull quads[] = {
        {"convex", {4.1, 6.3, 28.7, 25.2}, {3.3, 27.9, 24.6, 5.1}, 0, 64},
        {"dart", {16.0, 30.0, 16.0, 2.0}, {16.0, 30.0, 4.0, 30.0}, 0, 64},
        {"folded", {4.0, 28.0, 28.0, 4.0}, {4.0, 4.0, 28.0, 28.0}, 0, 64},
        {"tiny", {10.2, 10.22, 10.3, 10.28}, {10.2, 10.3, 10.31, 10.19}, 0, 64},
        {"on centres", {5.25, 5.25, 20.25, 20.25}, {4.25, 25.25, 25.25, 4.25}, 0, 64},
        {"level diagonal", {4.0, 16.0, 28.0, 16.0}, {16.25, 28.0, 16.25, 4.0}, 0, 64},
        {"clipped box", {4.1, 6.3, 28.7, 25.2}, {3.3, 27.9, 24.6, 5.1}, 13, 41},
    };
    for (const Hull& h : quads) {
        const int most = expectRowRunsMatchFlags<Quad4Traits>(h.name, h.hx, h.hy, h.c0, h.c1);
        if (std::string(h.name) == "dart") {
            EXPECT_EQ(most, 2);
        }
    }
    expectRowRunsMatchFlags<Quad8Traits>("fan", {4.0, 3.0, 5.0, 15.0, 28.0, 30.0, 29.0, 16.0},
                                         {4.0, 15.0, 27.0, 31.0, 28.0, 16.0, 5.0, 2.0}, 5, 60);
    expectRowRunsMatchFlags<Tri6Traits>("six-triangle fan", {4.0, 6.5, 10.0, 21.0, 30.0, 17.0},
                                        {4.0, 17.0, 30.0, 19.0, 6.0, 4.5}, 2, 62);
}

// shearedHull with its edge points (odd indices) pushed out from the
// hull's middle by `bulge` times their distance (inwards where negative).
template <class E>
void bulgedHull(double ox, double oy, double sx, double sy, double shear, double bulge, std::vector<double>& hx,
                std::vector<double>& hy) {
    constexpr int p = E::kHullPoints;
    shearedHull<E>(ox, oy, sx, sy, shear, hx, hy);
    double mx = 0.0, my = 0.0;
    for (int k = 0; k < p; ++k) mx += hx[k] / p, my += hy[k] / p;
    for (int k = 1; k < p; k += 2) hx[k] += bulge * (hx[k] - mx), hy[k] += bulge * (hy[k] - my);
}

// A fan's row interior holds only columns the lane test flags: over every
// row of a regular grid, each column whose sample lies in the interval is
// flagged. Convex, sheared and curved (not convex) hulls, one with its
// corners and level sides on sample centres, a sliver; a hull with a folded
// or a flat triangle, one too large and one too far for the interval's
// rounding bound give none on any row.
template <class E>
void expectRowInteriorFlagged() {
    struct Hull {
        const char* name;
        double ox, oy, sx, sy, shear, bulge;  // offset, scale, shear, mid-point bulge
        int kind;                             // 0 inside found, 1 none (degenerate), 2 none (bounds)
    };
    const Hull hulls[] = {{"regular", 6.1, 27.3, 22.0, 21.0, 0.0, 0.0, 0},
                          {"sheared", 5.3, 25.9, 14.0, 18.0, 0.6, 0.0, 0},
                          {"curved", 6.7, 26.2, 20.0, 19.0, 0.1, 0.35, 0},
                          {"on centres", 3.75, 28.75, 24.0, 24.0, 0.0, 0.0, 0},
                          {"sliver", 2.2, 16.1, 28.0, 0.4, 0.0, 0.0, 0},
                          {"folded", 6.1, 27.3, 22.0, 21.0, 0.0, -1.6, 1},
                          {"flat", 6.1, 27.3, 22.0, 0.0, 0.0, 0.0, 1},
                          {"large", -3000.0, 27.3, 5000.0, 21.0, 0.0, 0.0, 2},
                          {"far", 2e6, 27.3, 22.0, 21.0, 0.0, 0.0, 2}};
    const NewtonRegularSamples samples{0.0, 0.0, 0.5, 0.25};
    for (const Hull& h : hulls) {
        std::vector<double> hx, hy;
        bulgedHull<E>(h.ox, h.oy, h.sx, h.sy, h.shear, h.bulge, hx, hy);
        const HullPretestX8<E> pre(hx.data(), hy.data());
        std::uint64_t inside = 0, rows = 0;
        for (std::uint64_t row = 0; row < kRowWidth; ++row) {
            const double y = samples.rowY(row);
            double x0, x1;
            if (!pre.rowInterior(y, x0, x1)) continue;
            ++rows;
            for (std::uint64_t c = 0; c < kRowWidth; c += 8) {
                const LaneMask in = pre.insideHullTriangles(samples.groupX(c), F64x8::splat(y), LaneMask{0xff});
                for (int l = 0; l < 8; ++l) {
                    const double x = samples.colX(c + static_cast<std::uint64_t>(l));
                    if (x < x0 || x > x1) continue;
                    ++inside;
                    EXPECT_TRUE(in.test(l)) << h.name << " row " << row << " col " << c + l;
                }
            }
        }
        if (h.kind == 0) {
            EXPECT_GT(inside, 0u) << h.name;
        } else {
            EXPECT_EQ(rows, 0u) << h.name;
        }
    }
}

TEST(NewtonPretest, FanRowInteriorIsFlagged) {
    expectRowInteriorFlagged<Tri6Traits>();
    expectRowInteriorFlagged<Quad8Traits>();
}

// A fan's row limits agree with the lane test: over every row of a regular
// grid, each sample in the interior interval is flagged, none outside the
// outer limits is, the flags insideHullTrianglesWithin gives (on every
// group, all lanes live and every other lane) are those of
// insideHullTriangles, and where the limits give the row's flags as one run
// (over the whole row and over columns 3 to 60) it holds the flagged
// columns. Convex, sheared and curved (not convex, bulging and
// pinched) hulls, a square on sample centres, a sliver and a hull with its
// edge points on the lines of its corners (the mid-side nodes of straight
// sides); on a convex hull the limits leave few lanes to the triangles, and
// a hull with a folded triangle, one too large and one too far give none,
// while one as small far off the origin (but within its bound) has them.
template <class E>
void expectRowLimitsMatchFlags() {
    struct Hull {
        const char* name;
        double ox, oy, sx, sy, shear, bulge;
        int kind;  // 0 limits found, 1 none
        double bx = 0.0, by = 0.0;  // hull and samples moved by this
    };
    const Hull hulls[] = {{"regular", 6.1, 27.3, 22.0, 21.0, 0.0, 0.0, 0},
                          {"sheared", 5.3, 25.9, 14.0, 18.0, 0.6, 0.0, 0},
                          {"bulging", 6.7, 26.2, 20.0, 19.0, 0.1, 0.35, 0},
                          {"pinched", 6.7, 26.2, 20.0, 19.0, -0.2, -0.6, 0},
                          {"on centres", 3.75, 28.75, 24.0, 24.0, 0.0, 0.0, 0},
                          {"sliver", 2.2, 16.1, 28.0, 0.4, 0.0, 0.0, 0},
                          {"folded", 6.1, 27.3, 22.0, 21.0, 0.0, -1.6, 1},
                          {"large", -3000.0, 27.3, 5000.0, 21.0, 0.0, 0.0, 1},
                          {"far", 2e6, 27.3, 22.0, 21.0, 0.0, 0.0, 1},
                          {"off the origin", 6.1, 27.3, 22.0, 21.0, 0.2, 0.1, 0, 1040000.0, -731000.0}};
    for (const Hull& h : hulls) {
        const NewtonRegularSamples samples{2.0 * h.bx, 2.0 * h.by, 0.5, 0.25};
        std::vector<double> hx, hy;
        bulgedHull<E>(h.ox + h.bx, h.oy + h.by, h.sx, h.sy, h.shear, h.bulge, hx, hy);
        const HullPretestX8<E> pre(hx.data(), hy.data());
        std::uint64_t rows = 0, flagged = 0, open = 0, samplesSeen = 0, runs = 0;
        for (std::uint64_t row = 0; row < kRowWidth; ++row) {
            const double y = samples.rowY(row);
            double x0 = NAN, x1 = NAN, o0 = NAN, o1 = NAN;
            if (!pre.rowLimits(y, x0, x1, o0, o1)) continue;
            ++rows;
            std::uint64_t r0 = 0, r1 = 0, p0 = 0, p1 = 0;
            const bool run = HullPretestX8<E>::rowLimitRun(samples, x0, x1, o0, o1, 0, kRowWidth, r0, r1);
            const bool part = HullPretestX8<E>::rowLimitRun(samples, x0, x1, o0, o1, 3, 61, p0, p1);
            runs += run ? 1u : 0u;
            if (run) {
                // The walk takes a run before it looks for the row's bounds:
                // a run's row has bounds, and they hold the run.
                double b0 = NAN, b1 = NAN;
                EXPECT_TRUE(pre.rowBounds(y, b0, b1) && b0 <= samples.colX(r0) && samples.colX(r1 - 1) <= b1)
                    << h.name << " row " << row;
            }
            for (std::uint64_t c = 0; c < kRowWidth; c += 8) {
                const F64x8 sx = samples.groupX(c), sy = F64x8::splat(y);
                const LaneMask in = pre.insideHullTriangles(sx, sy, LaneMask{0xff});
                const newton_detail::CullBox group{samples.colX(c), samples.colX(c + 7), y, y};
                for (const LaneMask live : {LaneMask{0xff}, LaneMask{0x55}, LaneMask{0xaa}}) {
                    EXPECT_EQ(pre.insideHullTrianglesWithin(sx, sy, live, group, x0, x1, o0, o1).bits,
                              (in & live).bits)
                        << h.name << " row " << row << " col " << c << " live " << int(live.bits);
                }
                for (int l = 0; l < 8; ++l) {
                    const std::uint64_t col = c + static_cast<std::uint64_t>(l);
                    const double x = samples.colX(col);
                    ++samplesSeen;
                    if (in.test(l)) ++flagged;
                    if (run) {
                        EXPECT_EQ(in.test(l), r0 <= col && col < r1) << h.name << " row " << row << " col " << col;
                    }
                    if (part && 3 <= col && col < 61) {
                        EXPECT_EQ(in.test(l), p0 <= col && col < p1) << h.name << " row " << row << " col " << col;
                    }
                    if (x0 <= x && x <= x1) {
                        EXPECT_TRUE(in.test(l)) << h.name << " row " << row << " col " << c + l;
                    } else if (o0 <= x && x <= o1) {
                        ++open;
                    } else {
                        EXPECT_FALSE(in.test(l)) << h.name << " row " << row << " col " << c + l;
                    }
                }
            }
        }
        if (h.kind == 0) {
            EXPECT_GT(flagged, 0u) << h.name;
        } else {
            EXPECT_EQ(rows, 0u) << h.name;
        }
        if (std::string(h.name) == "regular") {
            EXPECT_LT(open * 50, samplesSeen) << h.name;
            EXPECT_GT(runs * 2, rows) << h.name;
        }
    }
    // Edge points on the corner lines: the slack of every outer edge is its
    // rounding alone.
    const NewtonRegularSamples samples{0.0, 0.0, 0.5, 0.25};
    std::vector<double> hx, hy;
    shearedHull<E>(4.3, 28.1, 23.0, 22.0, 0.2, hx, hy);
    for (int k = 1; k < E::kHullPoints; k += 2) {
        const int a = k - 1, b = k + 1 == E::kHullPoints ? 0 : k + 1;
        hx[k] = 0.5 * (hx[a] + hx[b]), hy[k] = 0.5 * (hy[a] + hy[b]);
    }
    const HullPretestX8<E> pre(hx.data(), hy.data());
    std::uint64_t flagged = 0, rows = 0;
    for (std::uint64_t row = 0; row < kRowWidth; ++row) {
        const double y = samples.rowY(row);
        double x0, x1, o0, o1;
        // Rows beyond a level side have none.
        if (!pre.rowLimits(y, x0, x1, o0, o1)) continue;
        ++rows;
        for (std::uint64_t c = 0; c < kRowWidth; c += 8) {
            const LaneMask in = pre.insideHullTriangles(samples.groupX(c), F64x8::splat(y), LaneMask{0xff});
            for (int l = 0; l < 8; ++l) {
                const double x = samples.colX(c + static_cast<std::uint64_t>(l));
                flagged += in.test(l) ? 1u : 0u;
                if (x < o0 || x > o1) {
                    EXPECT_FALSE(in.test(l)) << "straight sides, row " << row << " col " << c + l;
                }
            }
        }
    }
    EXPECT_GT(rows, kRowWidth / 2);
    EXPECT_GT(flagged, 0u);
}

TEST(NewtonPretest, FanRowLimitsMatchFlags) {
    expectRowLimitsMatchFlags<Tri6Traits>();
    expectRowLimitsMatchFlags<Quad8Traits>();
}

// Four rows' limits at once are those of one row at a time: over convex,
// sheared, curved, sliver and on-centre hulls (and folded, too large and too
// far ones, which give none), on grids of several sub-pixel counts and
// column and row bases, for blocks starting at every row, over the whole row
// and part of it, each row's limits are rowLimits' values, and each row the
// block decides has rowLimitRun's answer and run; on a convex hull nearly
// every row is decided.
template <class E>
void expectRowBlocksMatchRows() {
    struct Hull {
        const char* name;
        double ox, oy, sx, sy, shear, bulge;
    };
    const Hull hulls[] = {{"regular", 6.1, 27.3, 22.0, 21.0, 0.0, 0.0},  {"sheared", 5.3, 25.9, 14.0, 18.0, 0.6, 0.0},
                          {"bulging", 6.7, 26.2, 20.0, 19.0, 0.1, 0.35}, {"pinched", 6.7, 26.2, 20.0, 19.0, -0.2, -0.6},
                          {"on centres", 3.75, 28.75, 24.0, 24.0, 0.0, 0.0}, {"sliver", 2.2, 16.1, 28.0, 0.4, 0.0, 0.0},
                          {"folded", 6.1, 27.3, 22.0, 21.0, 0.0, -1.6},  {"large", -3000.0, 27.3, 5000.0, 21.0, 0.0, 0.0},
                          {"far", 2e6, 27.3, 22.0, 21.0, 0.0, 0.0}};
    struct Grid {
        double colBase, rowBase;
        int n;
    };
    const Grid grids[] = {{0.0, 0.0, 2}, {3.0, -5.0, 3}, {-41.0, 7.0, 1}, {17.0, 2.0, 7}, {-5.0, -3.0, 4}};
    for (const Hull& h : hulls) {
        std::uint64_t known = 0, decided = 0;
        for (const Grid& g : grids) {
            const NewtonRegularSamples samples{g.colBase, g.rowBase, 1.0 / g.n, 0.5 / g.n};
            std::vector<double> hx, hy;
            bulgedHull<E>(h.ox, h.oy, h.sx, h.sy, h.shear, h.bulge, hx, hy);
            const HullPretestX8<E> pre(hx.data(), hy.data());
            for (const ColRun part : {ColRun{0, kRowWidth}, ColRun{3, 61}}) {
                for (std::uint64_t first = 0; first + 4 <= kRowWidth; ++first) {
                    typename HullPretestX8<E>::RowBlock b;
                    pre.rowBlock(samples, first, part.c0, part.c1, b);
                    EXPECT_EQ(b.first, first);
                    EXPECT_EQ(b.end, first + 4);
                    for (unsigned k = 0; k < 4; ++k) {
                        const std::uint64_t row = first + k;
                        double x0 = NAN, x1 = NAN, o0 = NAN, o1 = NAN;
                        const bool limits = pre.rowLimits(samples.rowY(row), x0, x1, o0, o1);
                        const auto where = [&] {
                            return std::string(h.name) + " n " + std::to_string(g.n) + " row " + std::to_string(row) +
                                   " block " + std::to_string(first) + " from column " + std::to_string(part.c0);
                        };
                        ASSERT_EQ(((b.known >> k) & 1u) != 0, limits) << where();
                        if (!limits) {
                            EXPECT_EQ((b.decided >> k) & 1u, 0u) << where();
                            continue;
                        }
                        ++known;
                        EXPECT_EQ(b.x0[k], x0) << where();
                        EXPECT_EQ(b.x1[k], x1) << where();
                        EXPECT_EQ(b.o0[k], o0) << where();
                        EXPECT_EQ(b.o1[k], o1) << where();
                        if (((b.decided >> k) & 1u) == 0) continue;
                        ++decided;
                        std::uint64_t r0 = 0, r1 = 0;
                        const bool run =
                            HullPretestX8<E>::rowLimitRun(samples, x0, x1, o0, o1, part.c0, part.c1, r0, r1);
                        ASSERT_EQ(((b.run >> k) & 1u) != 0, run) << where();
                        if (!run) continue;
                        EXPECT_EQ(static_cast<std::uint64_t>(b.r0[k]), r0) << where();
                        EXPECT_EQ(static_cast<std::uint64_t>(b.r1[k]), r1) << where();
                    }
                }
            }
        }
        const std::string name = h.name;
        if (name == "folded" || name == "large" || name == "far") {
            EXPECT_EQ(known, 0u) << h.name;
        } else {
            EXPECT_GT(known, 0u) << h.name;
        }
        if (name == "regular") {
            EXPECT_GE(decided * 10, known * 9) << h.name;
        }
    }
}

TEST(NewtonPretest, FanRowBlocksMatchRows) {
    expectRowBlocksMatchRows<Tri6Traits>();
    expectRowBlocksMatchRows<Quad8Traits>();
}

// The run of a row's limits holds exactly the columns whose centres lie in
// [x0, x1], whatever the grid: sub-pixel counts whose reciprocal is not a
// whole power of two, column bases far from 0 and below it, limits on a
// column's centre, one rounding step either side of it and between two
// centres, over the whole row and part of it. The column estimate is only
// where the search starts, and a grid's rounding puts it either side of the
// centre it aims at.
TEST(NewtonPretest, FanRowLimitRunHoldsTheColumnsOnAnyGrid) {
    struct Grid {
        double colBase;
        int n;
    };
    const Grid grids[] = {{0.0, 1}, {0.0, 2}, {3.0, 3}, {-41.0, 3}, {0.0, 5},
                          {17.0, 7}, {-1000003.0, 7}, {1048573.0, 6}, {-5.0, 16}};
    using E = Quad8Traits;
    for (const Grid& g : grids) {
        const double invN = 1.0 / g.n, halfN = 0.5 / g.n;
        const NewtonRegularSamples samples{g.colBase, 0.0, invN, halfN};
        // Column c's centre and the first column in [c0, c1) whose centre
        // passes `p`.
        const auto first = [&](std::uint64_t c0, std::uint64_t c1, auto p) {
            std::uint64_t c = c0;
            while (c < c1 && !p(samples.colX(c))) ++c;
            return c;
        };
        std::vector<double> at;
        for (std::uint64_t c = 0; c <= kRowWidth; ++c) {
            const double x = samples.colX(c);
            at.insert(at.end(), {x, std::nextafter(x, -INFINITY), std::nextafter(x, INFINITY),
                                 0.5 * (x + samples.colX(c + 1))});
        }
        at.insert(at.end(), {samples.colX(0) - 3.0, samples.colX(kRowWidth) + 3.0});
        std::uint64_t runs = 0;
        for (std::size_t i = 0; i < at.size(); i += 3) {
            for (std::size_t j = i; j < at.size(); j += 5) {
                const double x0 = at[i], x1 = at[j];
                for (const ColRun part : {ColRun{0, kRowWidth}, ColRun{3, 61}}) {
                    const std::uint64_t e0 = first(part.c0, part.c1, [&](double x) { return x >= x0; });
                    const std::uint64_t e1 = first(e0, part.c1, [&](double x) { return x > x1; });
                    std::uint64_t r0 = 0, r1 = 0;
                    const bool run =
                        HullPretestX8<E>::rowLimitRun(samples, x0, x1, x0, x1, part.c0, part.c1, r0, r1);
                    ASSERT_EQ(run, e0 < e1) << "n " << g.n << " base " << g.colBase << " x0 " << x0 << " x1 " << x1;
                    if (!run) continue;
                    ++runs;
                    EXPECT_EQ(r0, e0) << "n " << g.n << " base " << g.colBase << " x0 " << x0 << " x1 " << x1;
                    EXPECT_EQ(r1, e1) << "n " << g.n << " base " << g.colBase << " x0 " << x0 << " x1 " << x1;
                }
            }
        }
        EXPECT_GT(runs, 0u) << "n " << g.n;
    }
}

// The bounds of each row (the boxes of the triangles it crosses) hold every
// sample the lane tests flag on it: over convex, sheared, bulging, folded,
// tiny and far-off hulls and a hull with a NaN point, for the fans and the
// corner pairs. A row without bounds has no flagged sample.
template <class E>
void expectRowBoundsHoldFlags() {
    struct Hull {
        const char* name;
        double ox, oy, sx, sy, shear, bulge;
        bool nan;
    };
    const Hull hulls[] = {{"regular", 6.1, 27.3, 22.0, 21.0, 0.0, 0.0, false},
                          {"sheared", 5.3, 25.9, 14.0, 18.0, 0.6, 0.0, false},
                          {"bulging", 6.7, 26.2, 20.0, 19.0, 0.1, 0.35, false},
                          {"pinched", 6.7, 26.2, 20.0, 19.0, -0.2, -0.6, false},
                          {"folded", 6.1, 27.3, 22.0, 21.0, 0.0, -1.6, false},
                          {"sliver", 2.2, 16.1, 28.0, 0.4, 0.0, 0.0, false},
                          {"tiny", 11.3, 12.9, 0.3, 0.2, 0.0, 0.0, false},
                          {"on centres", 3.75, 28.75, 24.0, 24.0, 0.0, 0.0, false},
                          {"far", 2e6, 27.3, 22.0, 21.0, 0.0, 0.0, false},
                          {"NaN point", 6.1, 27.3, 22.0, 21.0, 0.0, 0.0, true}};
    const NewtonRegularSamples samples{0.0, 0.0, 0.5, 0.25};
    for (const Hull& h : hulls) {
        std::vector<double> hx, hy;
        bulgedHull<E>(h.ox, h.oy, h.sx, h.sy, h.shear, h.bulge, hx, hy);
        if (h.nan) hx[1] = NAN;
        const HullPretestX8<E> pre(hx.data(), hy.data());
        std::uint64_t flagged = 0;
        for (std::uint64_t row = 0; row < kRowWidth; ++row) {
            const double y = samples.rowY(row);
            double x0 = NAN, x1 = NAN;
            const bool bounded = pre.rowBounds(y, x0, x1);
            for (std::uint64_t c = 0; c < kRowWidth; c += 8) {
                const LaneMask in = pre.insideHullTriangles(samples.groupX(c), F64x8::splat(y), LaneMask{0xff});
                for (int l = 0; l < 8; ++l) {
                    if (!in.test(l)) continue;
                    ++flagged;
                    const double x = samples.colX(c + static_cast<std::uint64_t>(l));
                    EXPECT_TRUE(bounded && x0 <= x && x <= x1)
                        << h.name << " row " << row << " col " << c + l << " bounds " << x0 << " " << x1;
                }
            }
        }
        if (std::string(h.name) == "regular") {
            EXPECT_GT(flagged, 0u);
        }
    }
}

TEST(NewtonPretest, RowBoundsHoldEveryFlaggedSample) {
    expectRowBoundsHoldFlags<Tri6Traits>();
    expectRowBoundsHoldFlags<Quad4Traits>();
    expectRowBoundsHoldFlags<Quad8Traits>();
}

// The nodes of a unit square at depth 1, for the record tests (their
// results are made up: the solver only stores them).
struct UnitSquare {
    double X[4] = {0, 1, 1, 0}, Y[4] = {0, 0, 1, 1}, Z[4] = {1, 1, 1, 1};
    NewtonElement view() const {
        NewtonElement e;
        e.X = X, e.Y = Y, e.Z = Z;
        return e;
    }
};

// Uniform numbers in [0, 1) from a xorshift state.
struct Uniform {
    std::uint64_t state;
    double operator()() {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
};

// A made-up solve of eight lanes: solutions near the centre and residuals of
// four sizes, equal in some lanes (the first of equal ones must give the
// reuse seed); the lanes' values also as arrays.
struct MadeUpResult {
    alignas(32) double xi[8], eta[8], rx[8], ry[8];
    InverseMapResult res{};
    explicit MadeUpResult(Uniform& rnd) {
        for (int l = 0; l < 8; ++l) {
            xi[l] = rnd() - 0.5, eta[l] = rnd() - 0.5;
            rx[l] = std::floor(rnd() * 4.0) * 1e-12, ry[l] = l % 3 == 0 ? -rx[l] : rx[l];
        }
        res.xi = F64x8::load(xi), res.eta = F64x8::load(eta);
        res.resid_x = F64x8::load(rx), res.resid_y = F64x8::load(ry);
    }
};

// Every flag of two scratch planes the same, and the recorded coordinates
// under the set ones.
void expectSamePlanes(const Scratch& s, const Scratch& ref) {
    for (std::size_t i = 0; i < s.flag.size(); ++i) {
        ASSERT_EQ(s.flag[i], ref.flag[i]) << "entry " << i;
        if (ref.flag[i] != 0) {
            EXPECT_EQ(s.xi[i], ref.xi[i]) << "entry " << i;
            EXPECT_EQ(s.eta[i], ref.eta[i]) << "entry " << i;
        }
    }
}

// The stores of solved batches against plain lane-by-lane stores: every
// flag of the plane (each set exactly where a lane was solved), the recorded
// coordinates, and the reuse seed after each batch (the first of equal
// residuals). The candidates of each case lie in raster order over a whole
// plane: runs of neighbours, columns with gaps, runs that end at the right
// edge of a row or in the last row, rows of one candidate, and partial last
// batches.
TEST(NewtonRecord, StoresMatchLaneByLaneStores) {
    struct Layout {
        const char* name;
        double gap;        // chance that a column is skipped
        double row_break;  // ten times the chance that a row ends after a column
        std::uint64_t first_row, first_col;
    };
    const Layout layouts[] = {
        {"long runs", 0.0, 0.0, 0, 0},       {"runs to the row end", 0.0, 0.0, 58, 40},
        {"scattered", 0.5, 0.1, 3, 7},       {"short rows", 0.05, 0.6, 10, 61},
        {"single lanes", 0.9, 0.3, 60, 0},   {"mixed", 0.2, 0.05, 0, 33},
    };
    const UnitSquare sq;
    const NewtonElement el = sq.view();
    Uniform rnd{88172645463325252ull};
    for (const Layout& lay : layouts) {
        for (int partial = 0; partial < 2; ++partial) {
            SCOPED_TRACE(testing::Message() << lay.name << (partial ? ", partial last batch" : ""));
            // The candidates: raster order from (first_row, first_col) to the
            // end of the plane.
            std::vector<std::uint64_t> rows, cols;
            for (std::uint64_t r = lay.first_row; r < kRowWidth; ++r) {
                for (std::uint64_t c = r == lay.first_row ? lay.first_col : 0; c < kRowWidth; ++c) {
                    if (rnd() < lay.gap) continue;
                    rows.push_back(r), cols.push_back(c);
                    if (rnd() < lay.row_break * 0.1) break;
                }
            }
            if (partial && rows.size() % 8 == 0) rows.pop_back(), cols.pop_back();
            if (!partial) rows.resize(rows.size() / 8 * 8), cols.resize(rows.size());
            Scratch s, ref;
            const NewtonSeeding seed = seeding(true, true);
            const NewtonPlanes planes = s.planes();
            newton_detail::BatchSolver<Quad4Traits> solver{el, seed, planes};
            for (std::size_t b = 0; b < rows.size(); b += 8) {
                const std::uint64_t count = std::min<std::size_t>(8, rows.size() - b);
                std::uint64_t row[8] = {}, col[8] = {};
                for (std::uint64_t l = 0; l < count; ++l) row[l] = rows[b + l], col[l] = cols[b + l];
                const MadeUpResult made(rnd);
                const InverseMapResult& res = made.res;
                const double *xi = made.xi, *eta = made.eta, *rx = made.rx, *ry = made.ry;
                unsigned bits = static_cast<unsigned>(rnd() * 256.0) & ((1u << count) - 1u);
                if (b % 24 == 0) bits = (1u << count) - 1u;
                if (bits == 0) bits = 1u << (count - 1);
                solver.record(res, LaneMask{static_cast<std::uint8_t>(bits)}, count, row, col);
                // Lane by lane, and the reuse seed in plain arithmetic.
                double best = INFINITY;
                int bestLane = -1;
                for (int l = 0; l < static_cast<int>(count); ++l) {
                    if (((bits >> l) & 1u) == 0) continue;
                    const std::uint64_t idx = row[l] * kRowWidth + col[l];
                    ref.flag[idx] = 1, ref.xi[idx] = xi[l], ref.eta[idx] = eta[l];
                    const double sq = rx[l] * rx[l] + ry[l] * ry[l];
                    if (sq < best) best = sq, bestLane = l;
                }
                ASSERT_GE(bestLane, 0);
                EXPECT_EQ(solver.reuseXi, xi[bestLane]) << "batch " << b / 8;
                EXPECT_EQ(solver.reuseEta, eta[bestLane]) << "batch " << b / 8;
            }
            expectSamePlanes(s, ref);
        }
    }
}


// The stores of the batches a row run completes (the lanes the stage held,
// then the run's next columns) against plain lane-by-lane stores, for held
// lanes just before the run (eight neighbours), at the end of the row above,
// scattered over earlier rows, neighbours earlier in the run's row with a
// gap, neighbours inside the row above, neighbours inside the row above
// with the run starting within k columns of its row's start (its group then
// begins at the end of the row above, past the element's box), and none;
// runs that end at the right edge of a row; the reuse seed after each batch.
TEST(NewtonRecord, RunStoresMatchLaneByLaneStores) {
    enum Held { none, before, row_above, scattered, gap, inside_row_above, row_start, any };
    const struct {
        const char* name;
        Held held;
    } cases[] = {{"no held lanes", none},
                 {"held lanes just before the run", before},
                 {"held lanes at the end of the row above", row_above},
                 {"held lanes scattered over earlier rows", scattered},
                 {"held neighbours earlier in the run's row", gap},
                 {"held neighbours inside the row above", inside_row_above},
                 {"held neighbours inside the row above, the run at its row's start", row_start},
                 {"every kind", any}};
    const UnitSquare sq;
    const NewtonElement el = sq.view();
    Uniform rnd{0x9e3779b97f4a7c15ull};
    const auto below = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rnd() * static_cast<double>(n)); };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // s: the staged lanes' record; cols: the same batches with held
        // lanes that are neighbours of one row given as columns
        // (recordHeldColumns), the others staged.
        Scratch s, cols, ref;
        const NewtonSeeding seed = seeding(true, true);
        const NewtonPlanes planes = s.planes(), colPlanes = cols.planes();
        newton_detail::BatchSolver<Quad4Traits> solver{el, seed, planes}, colSolver{el, seed, colPlanes};
        // The box ends eight columns before the plane's rows where the runs
        // start at their row's start; elsewhere it spans the rows.
        const std::uint64_t boxEnd = tc.held == row_start ? kRowWidth - 8 : kRowWidth;
        solver.boxEnd = boxEnd, colSolver.boxEnd = boxEnd;
        int batches = 0;
        for (std::uint64_t r = 0; r + 2 < kRowWidth; ++batches) {
            const Held held = tc.held == any ? static_cast<Held>(below(6)) : tc.held;
            const unsigned k = held == none ? 0u : 1u + static_cast<unsigned>(below(7));
            newton_detail::CandidateStage st;
            st.n = k;
            std::uint64_t runRow = r, runCol = 0;
            // The run's 8 - k columns fit in the row; every fourth batch's
            // run ends at the row's end.
            const std::uint64_t lastStart = kRowWidth - (8 - k);
            if (held == before) {
                runCol = k + below(lastStart - k + 1);
                if (batches % 4 == 0) runCol = lastStart;
                for (unsigned l = 0; l < k; ++l) st.row[l] = r, st.col[l] = runCol - k + l;
            } else if (held == row_above) {
                for (unsigned l = 0; l < k; ++l) st.row[l] = r, st.col[l] = kRowWidth - k + l;
                runRow = r + 1, runCol = below(lastStart + 1);
            } else if (held == gap) {
                // k neighbours ending at least one column before the run.
                runCol = k + 1 + below(lastStart - k);
                const std::uint64_t h0 = below(runCol - k);
                for (unsigned l = 0; l < k; ++l) st.row[l] = r, st.col[l] = h0 + l;
            } else if (held == inside_row_above) {
                const std::uint64_t h0 = below(kRowWidth - k + 1);
                for (unsigned l = 0; l < k; ++l) st.row[l] = r, st.col[l] = h0 + l;
                runRow = r + 1, runCol = below(lastStart + 1);
            } else if (held == row_start) {
                const std::uint64_t h0 = below(boxEnd - k + 1);
                for (unsigned l = 0; l < k; ++l) st.row[l] = r, st.col[l] = h0 + l;
                runRow = r + 1, runCol = below(k);
            } else if (held == scattered) {
                // k distinct columns of rows r and r + 1, in raster order.
                std::vector<std::uint64_t> at;
                while (at.size() < k) {
                    const std::uint64_t p = below(2 * kRowWidth);
                    if (std::find(at.begin(), at.end(), p) == at.end()) at.push_back(p);
                }
                std::sort(at.begin(), at.end());
                for (unsigned l = 0; l < k; ++l) st.row[l] = r + at[l] / kRowWidth, st.col[l] = at[l] % kRowWidth;
                runRow = r + 2, runCol = batches % 4 == 0 ? lastStart : below(lastStart + 1);
            } else {
                runCol = batches % 4 == 0 ? lastStart : below(lastStart + 1);
            }
            const MadeUpResult made(rnd);
            const InverseMapResult& res = made.res;
            const double *xi = made.xi, *eta = made.eta, *rx = made.rx, *ry = made.ry;
            unsigned bits = static_cast<unsigned>(rnd() * 256.0);
            if (batches % 3 == 0) bits = 0xffu;
            if (bits == 0) bits = 1u;
            solver.recordRun(res, LaneMask{static_cast<std::uint8_t>(bits)}, st, runRow, runCol);
            if (held != none && held != scattered)
                colSolver.recordHeldColumns(res, LaneMask{static_cast<std::uint8_t>(bits)},
                                            newton_detail::HeldColumns{st.row[0], st.col[0], 0.0, k}, runRow, runCol);
            else
                colSolver.recordRun(res, LaneMask{static_cast<std::uint8_t>(bits)}, st, runRow, runCol);
            double best = INFINITY;
            int bestLane = -1;
            for (unsigned l = 0; l < 8; ++l) {
                if (((bits >> l) & 1u) == 0) continue;
                const std::uint64_t idx =
                    l < k ? st.row[l] * kRowWidth + st.col[l] : runRow * kRowWidth + runCol + (l - k);
                ref.flag[idx] = 1, ref.xi[idx] = xi[l], ref.eta[idx] = eta[l];
                const double sq = rx[l] * rx[l] + ry[l] * ry[l];
                if (sq < best) best = sq, bestLane = static_cast<int>(l);
            }
            EXPECT_EQ(solver.reuseXi, xi[bestLane]) << "batch " << batches;
            EXPECT_EQ(solver.reuseEta, eta[bestLane]) << "batch " << batches;
            EXPECT_EQ(colSolver.reuseXi, xi[bestLane]) << "batch " << batches;
            EXPECT_EQ(colSolver.reuseEta, eta[bestLane]) << "batch " << batches;
            r = runRow + 1;
        }
        expectSamePlanes(s, ref);
        expectSamePlanes(cols, ref);
    }
}


// What a statistics policy receives from the walk: per batch the filled
// lanes, their iterations and the filled lanes not recorded; the pre-test
// counts only for an element with a hull; the batch and its result when the
// policy asks for them. A policy without the optional hooks still gets the
// solver counts.
struct FullHooks {
    std::uint64_t calls = 0, iters = 0, failed = 0, tested = 0, passed = 0, batches = 0;
    void solver(std::uint64_t c, std::uint64_t i, std::uint64_t f) { calls += c, iters += i, failed += f; }
    void newtonPretest(std::uint64_t t, std::uint64_t p) { tested += t, passed += p; }
    template <class E>
    void newtonBatch(const NewtonBatch&, const InverseMapResult&, LaneMask, const NewtonBatchSite& s) {
        ++batches;
        site_z = s.Z;
    }
    const double* site_z = nullptr;
};

TEST(NewtonWalkStats, HooksSeeFilledLanesOnly) {
    struct Plain {
        std::uint64_t calls = 0, iters = 0, failed = 0;
        void solver(std::uint64_t c, std::uint64_t i, std::uint64_t f) { calls += c, iters += i, failed += f; }
    };
    NewtonBatch b{};
    b.count = 5;
    InverseMapResult r{};
    for (int l = 0; l < 8; ++l) r.iters[l] = static_cast<std::uint8_t>(l + 1);  // lanes 5-7 must not count
    const LaneMask solved{0b00001011};
    const NewtonPretestCounts counts{40, 17};

    FullHooks full;
    const double Z[4] = {1, 1, 1, 1};
    newton_detail::StatsHooks<FullHooks, Quad4Traits> withHull{full, true, NewtonBatchSite{Z, Z, Z, 0, 0, 0, 0}};
    withHull.pretest(counts);
    withHull.batch(b, r, solved);
    EXPECT_EQ(full.calls, 5u);
    EXPECT_EQ(full.iters, 1u + 2u + 3u + 4u + 5u);
    EXPECT_EQ(full.failed, 2u);
    EXPECT_EQ(full.tested, 40u);
    EXPECT_EQ(full.passed, 17u);
    EXPECT_EQ(full.batches, 1u);
    EXPECT_EQ(full.site_z, Z);

    FullHooks noHull;
    newton_detail::StatsHooks<FullHooks> withoutHull{noHull, false};
    withoutHull.pretest(counts);
    EXPECT_EQ(noHull.tested + noHull.passed, 0u);

    Plain plain;
    newton_detail::StatsHooks<Plain> hooks{plain, true};
    hooks.pretest(counts);
    hooks.batch(b, r, solved);
    EXPECT_EQ(plain.calls, 5u);
    EXPECT_EQ(plain.failed, 2u);
}

}  // namespace
}  // namespace kavri
