// The two raster plan builders against a plain tiles x boxes sweep, on
// random boxes and on worked examples, for several worker counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/alloc.h"
#include "core/numconv.h"
#include "core/page_populate.h"
#include "core/task_pool.h"
#include "geometry/tile_plan.h"
#include "held_workers.h"
#include "resident_pages.h"

namespace kavri {
namespace {

struct Meshes {
    std::vector<std::vector<ElementBox>> boxes;
    std::vector<std::vector<ElementFloatBox>> fboxes;  // empty: none for that mesh
    std::vector<std::uint64_t> counts;
    std::vector<const ElementBox*> box_ptrs;
    std::vector<const ElementFloatBox*> fbox_ptrs;

    FrameBoxes view() {
        counts.clear();
        box_ptrs.clear();
        fbox_ptrs.clear();
        for (std::size_t m = 0; m < boxes.size(); ++m) {
            counts.push_back(boxes[m].size());
            box_ptrs.push_back(boxes[m].data());
            fbox_ptrs.push_back(fboxes[m].empty() ? nullptr : fboxes[m].data());
        }
        return FrameBoxes{counts.data(), box_ptrs.data(), fbox_ptrs.data(), boxes.size()};
    }
};

struct Plan {
    std::vector<ElementRef> refs;
    std::vector<RasterJob> jobs;
};

bool sameRef(const ElementRef& a, const ElementRef& b) {
    return a.mesh_index == b.mesh_index && a.element_index == b.element_index && a.x0 == b.x0 && a.x1 == b.x1 &&
           a.y0 == b.y0 && a.y1 == b.y1;
}

void expectSamePlan(const RasterPlan& got, const Plan& want) {
    ASSERT_EQ(got.ref_count, want.refs.size());
    ASSERT_EQ(got.job_count, want.jobs.size());
    for (std::size_t i = 0; i < want.refs.size(); ++i) ASSERT_TRUE(sameRef(got.refs[i], want.refs[i])) << "ref " << i;
    for (std::size_t j = 0; j < want.jobs.size(); ++j) {
        const RasterJob &a = got.jobs[j], &b = want.jobs[j];
        SCOPED_TRACE(j);
        ASSERT_EQ(a.first_ref, b.first_ref);
        ASSERT_EQ(a.ref_count, b.ref_count);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(a.sample_px[k], b.sample_px[k]);
            ASSERT_EQ(a.core_sub[k], b.core_sub[k]);
            ASSERT_EQ(a.sample_sub[k], b.sample_sub[k]);
        }
        ASSERT_EQ(a.core_x0, b.core_x0);
        ASSERT_EQ(a.core_y0, b.core_y0);
        ASSERT_EQ(a.core_x1, b.core_x1);
        ASSERT_EQ(a.core_y1, b.core_y1);
    }
}

// Clip of one side pair to [lo, hi): integer, or float rounded outward with
// a NaN side taking the bound.
void clip(const ElementBox& e, const ElementFloatBox* f, bool x, std::int64_t lo, std::int64_t hi, std::int64_t* c0,
          std::int64_t* c1) {
    if (!f) {
        const std::int64_t a = x ? e.x0 : e.y0, b = x ? e.x1 : e.y1;
        *c0 = std::max<std::int64_t>(a, lo);
        *c1 = std::min<std::int64_t>(b, hi);
        return;
    }
    double a = x ? f->x0 : f->y0, b = x ? f->x1 : f->y1;
    const double dlo = static_cast<double>(lo), dhi = static_cast<double>(hi);
    a = std::isnan(a) ? dlo : std::max(dlo, a);
    b = std::isnan(b) ? dhi : std::min(dhi, b);
    *c0 = std::max<std::int64_t>(f64ToI64(std::floor(a)), lo);
    *c1 = std::min<std::int64_t>(f64ToI64(std::ceil(b)), hi);
}

// Appends a reference for every box clipped to [x0, x1) x [y0, y1) that
// keeps an area; with must_meet only boxes whose integer box meets the
// rectangle are clipped.
void addClippedRefs(Meshes& ms, int x0, int x1, int y0, int y1, bool must_meet, Plan& p) {
    for (std::size_t m = 0; m < ms.boxes.size(); ++m)
        for (std::size_t e = 0; e < ms.boxes[m].size(); ++e) {
            const ElementBox& b = ms.boxes[m][e];
            if (must_meet && !(std::max(b.x0, x0) < std::min(b.x1, x1) && std::max(b.y0, y0) < std::min(b.y1, y1)))
                continue;
            const ElementFloatBox* f = ms.fboxes[m].empty() ? nullptr : &ms.fboxes[m][e];
            std::int64_t cx0, cx1, cy0, cy1;
            clip(b, f, true, x0, x1, &cx0, &cx1);
            clip(b, f, false, y0, y1, &cy0, &cy1);
            if (cx0 < cx1 && cy0 < cy1)
                p.refs.push_back({static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(e),
                                  static_cast<std::int32_t>(cx0), static_cast<std::int32_t>(cx1),
                                  static_cast<std::int32_t>(cy0), static_cast<std::int32_t>(cy1)});
        }
}

// The frame-wide plan, tile by tile and box by box.
Plan frameWideReference(Meshes& ms, int T, int n, int W, int y0, int y1, int h) {
    Plan p;
    const int C = W == 0 ? 0 : (W - 1) / T + 1, R = (y1 - y0 - 1) / T + 1;
    for (int i = 0; i < R; ++i) {
        const int ty0 = y0 + i * T, ty1 = std::min(y1, y0 + (i + 1) * T);
        const int ry0 = i == 0 ? ty0 - h : ty0, ry1 = i == R - 1 ? ty1 + h : ty1;
        for (int j = 0; j < C; ++j) {
            const int tx0 = j * T, tx1 = std::min(W, (j + 1) * T);
            const int rx0 = j == 0 ? tx0 - h : tx0, rx1 = j == C - 1 ? tx1 + h : tx1;
            const std::size_t before = p.refs.size();
            addClippedRefs(ms, rx0, rx1, ry0, ry1, false, p);
            if (p.refs.size() == before) continue;
            RasterJob job;
            job.first_ref = before;
            job.ref_count = p.refs.size() - before;
            const int s[4] = {rx0, ry0, rx1, ry1}, c[4] = {tx0, ty0, tx1, ty1};
            for (int k = 0; k < 4; ++k) {
                job.sample_px[k] = s[k];
                job.sample_sub[k] = s[k] * n;
                job.core_sub[k] = c[k] * n;
            }
            job.core_x0 = static_cast<std::uint16_t>(tx0);
            job.core_y0 = static_cast<std::uint16_t>(ty0);
            job.core_x1 = static_cast<std::uint16_t>(tx1);
            job.core_y1 = static_cast<std::uint16_t>(ty1);
            p.jobs.push_back(job);
        }
    }
    return p;
}

// The tile-local plan: a tile takes every box whose integer box meets its
// rectangle widened by the halo, clipped (by the float box where there is
// one); references that clip to nothing are left out.
Plan tileLocalReference(Meshes& ms, int T, int W, int H, int h) {
    Plan p;
    const int tx_n = (W + T - 1) / T, ty_n = (H + T - 1) / T;
    for (int ty = 0; ty < ty_n; ++ty)
        for (int tx = 0; tx < tx_n; ++tx) {
            const int ex0 = tx * T - h, ex1 = std::min(W, tx * T + T) + h;
            const int ey0 = ty * T - h, ey1 = std::min(H, ty * T + T) + h;
            const std::size_t before = p.refs.size();
            addClippedRefs(ms, ex0, ex1, ey0, ey1, true, p);
            if (p.refs.size() == before) continue;
            RasterJob job;
            job.first_ref = before;
            job.ref_count = p.refs.size() - before;
            const int s[4] = {ex0, ey0, ex1, ey1};
            for (int k = 0; k < 4; ++k) job.sample_px[k] = s[k];
            job.core_x0 = static_cast<std::uint16_t>(tx * T);
            job.core_y0 = static_cast<std::uint16_t>(ty * T);
            job.core_x1 = static_cast<std::uint16_t>(std::min(W, tx * T + T));
            job.core_y1 = static_cast<std::uint16_t>(std::min(H, ty * T + T));
            p.jobs.push_back(job);
        }
    return p;
}

// Random boxes inside the halo rectangle, some empty; float boxes for the
// meshes that have them lie around the integer box, some sides NaN, far
// past the frame or infinite.
Meshes randomMeshes(std::mt19937_64& rng, int W, int H, int h, bool with_fboxes) {
    Meshes ms;
    const int mesh_sizes[] = {40, 0, 25, 60};
    for (int m = 0; m < 4; ++m) {
        ms.boxes.emplace_back();
        ms.fboxes.emplace_back();
        const bool fb = with_fboxes && m != 2;
        for (int e = 0; e < mesh_sizes[m]; ++e) {
            std::uniform_int_distribution<int> dx(-h, W + h), dy(-h, H + h), len(0, 14);
            ElementBox b;
            b.x0 = dx(rng);
            b.y0 = dy(rng);
            b.x1 = std::min(W + h, b.x0 + (e % 7 == 0 ? 0 : len(rng)));
            b.y1 = std::min(H + h, b.y0 + (e % 11 == 0 ? 0 : len(rng)));
            ms.boxes[m].push_back(b);
            if (!fb) continue;
            std::uniform_real_distribution<double> frac(0.0, 0.999);
            ElementFloatBox f{b.x0 + frac(rng), b.x1 - frac(rng), b.y0 + frac(rng), b.y1 - frac(rng)};
            if (e % 9 == 4) f.x0 = NAN;
            if (e % 13 == 5) f.y1 = NAN;
            if (e % 17 == 6) f = {NAN, NAN, NAN, NAN};
            if (e % 19 == 7) f.x1 = 1e12;       // far past the frame: clamped like any side
            if (e % 23 == 8) f.y0 = -INFINITY;
            ms.fboxes[m].push_back(f);
        }
    }
    return ms;
}

// Both builders over the whole W x H frame against their references.
void expectBothPlansOfTheFrame(Meshes& ms, WorkerPool workers, int T, int n, int W, int H, int h) {
    const FrameBoxes view = ms.view();
    Arena a;
    RasterPlan got;
    ASSERT_EQ(binElementsToTiles(a, workers, static_cast<std::uint16_t>(T), static_cast<std::uint16_t>(W),
                                 static_cast<std::uint16_t>(H), static_cast<std::uint16_t>(h), view, &got),
              Err::Ok);
    expectSamePlan(got, tileLocalReference(ms, T, W, H, h));
    ASSERT_EQ(buildTileJobs(a, static_cast<std::uint16_t>(T), static_cast<std::uint32_t>(n),
                            static_cast<std::uint16_t>(W), 0, static_cast<std::uint16_t>(H),
                            static_cast<std::uint16_t>(h), view, &got, workers),
              Err::Ok);
    expectSamePlan(got, frameWideReference(ms, T, n, W, 0, H, h));
}

class PlanBuilders : public ::testing::TestWithParam<std::uint16_t> {
protected:
    void SetUp() override { ASSERT_EQ(pool_.start(static_cast<std::uint16_t>(GetParam() - 1)), Err::Ok); }
    WorkerPool workers() { return {&pool_, GetParam()}; }
    TaskPool pool_;
};

TEST_P(PlanBuilders, EqualATilesTimesBoxesSweepOnRandomBoxes) {
    struct Grid {
        int T, W, H, h, n;
        bool fboxes;
    };
    const Grid grids[] = {
        {16, 50, 37, 0, 1, false}, {16, 50, 37, 3, 2, false}, {7, 45, 30, 2, 4, true},
        {8, 64, 16, 0, 3, true},   {5, 3, 2, 1, 1, false},    {64, 40, 23, 5, 2, true},
    };
    std::mt19937_64 rng(2024);
    for (const Grid& g : grids) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << "T " << g.T << " W " << g.W << " H " << g.H << " h " << g.h << " round "
                                            << round);
            Meshes ms = randomMeshes(rng, g.W, g.H, g.h, g.fboxes);
            // The whole frame, then a band of rows as a stripe uses it.
            expectBothPlansOfTheFrame(ms, workers(), g.T, g.n, g.W, g.H, g.h);
            const FrameBoxes view = ms.view();
            Arena a;
            RasterPlan got;
            const int y0 = g.H / 3, y1 = g.H - 1;
            ASSERT_EQ(buildTileJobs(a, static_cast<std::uint16_t>(g.T), static_cast<std::uint32_t>(g.n),
                                    static_cast<std::uint16_t>(g.W), static_cast<std::uint16_t>(y0),
                                    static_cast<std::uint16_t>(y1), static_cast<std::uint16_t>(g.h), view, &got),
                      Err::Ok);
            expectSamePlan(got, frameWideReference(ms, g.T, g.n, g.W, y0, y1, g.h));
        }
    }
}

// A backing of the arena's pages that has not run when a builder starts
// (every worker held, so its task is still queued) has run when the builder
// returns: the builder waits for it, running it itself, before its scatter.
// The plans are the references'; without workers nothing is queued.
TEST_P(PlanBuilders, RunABackingStillQueuedBeforeTheirScatter) {
    // A fresh mapping (a zeroed block of huge pages), its second huge page
    // backed by one task.
    constexpr std::size_t kSpan = kHugePageBytes, kBlock = 2 * kHugePageBytes;
    constexpr int T = 8, W = 61, H = 43, h = 2, n = 2;
    const bool populates = kavri_test::kernelPopulatesAhead() && GetParam() > 1;
    std::mt19937_64 rng(77);
    for (const bool tile_local : {true, false}) {
        SCOPED_TRACE(tile_local ? "tile-local" : "frame-wide");
        Meshes ms = randomMeshes(rng, W, H, h, !tile_local);
        const FrameBoxes view = ms.view();
        auto* block = static_cast<unsigned char*>(allocateZeroedBlock(kBlock));
        ASSERT_NE(block, nullptr);
        const auto from = reinterpret_cast<std::uintptr_t>(block) + kSpan, end = from + kSpan;
        kavri_test::HeldWorkers held(pool_, pool_.asyncWorkers());
        Arena a;
        RasterPlan got;
        {
            PagePopulate backing;
            backing.start(&pool_, block + kSpan, kSpan);
            if (populates) {
                EXPECT_EQ(kavri_test::pagesNotInMemory(from, end), kSpan / 4096);
            }
            const Err e = tile_local ? binElementsToTiles(a, workers(), T, W, H, h, view, &got, &backing)
                                     : buildTileJobs(a, T, n, W, 0, H, h, view, &got, workers(), &backing);
            EXPECT_EQ(e, Err::Ok);
            if (populates) {
                EXPECT_EQ(kavri_test::pagesNotInMemory(from, end), 0u);
            }
            held.release();
        }
        EXPECT_EQ(held.finish(), Err::Ok);
        releaseZeroedBlock(block, kBlock);
        expectSamePlan(got, tile_local ? tileLocalReference(ms, T, W, H, h) : frameWideReference(ms, T, n, W, 0, H, h));
    }
}

// Boxes of every start along one axis and every size from empty to just over
// two tiles, the other axis cycling through starts and sizes as well: boxes
// of one, two and more tiles a side, at the grid's first and last tiles (the
// narrow last column and row), in the halo, and split over several blocks
// (thousands of boxes over three meshes, the middle one empty).
TEST_P(PlanBuilders, EqualASweepForEveryBoxStartAndSize) {
    struct Grid {
        int T, W, H, h;
    };
    const Grid grids[] = {{8, 37, 29, 0}, {8, 37, 29, 3}, {6, 13, 40, 1}};
    for (const Grid& g : grids) {
        SCOPED_TRACE(testing::Message() << "T " << g.T << " W " << g.W << " H " << g.H << " h " << g.h);
        Meshes ms;
        for (int m = 0; m < 3; ++m) {
            ms.boxes.emplace_back();
            ms.fboxes.emplace_back();
        }
        // Box k: [a, a + len) on the swept axis (cut at the halo), a start and
        // a size from sequences that do not repeat with the sweep on the
        // other; into mesh 0 or 2.
        std::uint64_t k = 0;
        const auto add = [&](bool across, int a, int len) {
            const int lim = (across ? g.H : g.W) + g.h, olim = (across ? g.W : g.H) + g.h;
            const int ob = -g.h + static_cast<int>((k * 7) % static_cast<std::uint64_t>(olim + g.h + 1));
            const int olen = static_cast<int>((k * 5) % static_cast<std::uint64_t>(2 * g.T + 2));
            const int a1 = std::min(lim, a + len), ob1 = std::min(olim, ob + olen);
            std::vector<ElementBox>& mesh = ms.boxes[k % 3 == 1 ? 2 : 0];
            mesh.push_back(across ? ElementBox{ob, ob1, a, a1} : ElementBox{a, a1, ob, ob1});
            ++k;
        };
        for (int round = 0; round < 3; ++round)
            for (int across = 0; across < 2; ++across)
                for (int a = -g.h; a <= (across ? g.H : g.W) + g.h; ++a)
                    for (int len = 0; len <= 2 * g.T + 1; ++len) add(across != 0, a, len);
        ASSERT_GT(ms.boxes[0].size() + ms.boxes[2].size(), 2048u);
        expectBothPlansOfTheFrame(ms, workers(), g.T, 2, g.W, g.H, g.h);
    }
}

// Meshes of every length around the builders' runs of eight boxes (and
// past a block), whose boxes mix one-tile boxes with boxes of two tiles a
// side, wide and empty ones, inverted ones, and boxes reaching past the halo
// rectangle to far beyond the grid, in runs where any one of eight lanes may
// be the odd one out.
TEST_P(PlanBuilders, EqualASweepOnMixedRunsOfBoxesOfEveryMeshLength) {
    struct Grid {
        int T, W, H, h;
    };
    const Grid grids[] = {{8, 61, 45, 0}, {8, 61, 45, 2}, {5, 33, 21, 1}};
    const std::uint64_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 1029};
    constexpr int kFar = 1 << 30;
    std::mt19937_64 rng(77);
    for (const Grid& g : grids) {
        SCOPED_TRACE(testing::Message() << "T " << g.T << " W " << g.W << " H " << g.H << " h " << g.h);
        Meshes ms;
        for (const std::uint64_t n : lengths) {
            ms.boxes.emplace_back();
            ms.fboxes.emplace_back();
            for (std::uint64_t e = 0; e < n; ++e) {
                std::uniform_int_distribution<int> dx(-g.h, g.W + g.h), dy(-g.h, g.H + g.h), kind(0, 15),
                    small(1, g.T / 2), big(g.T, 3 * g.T), far(-kFar, kFar);
                ElementBox b{dx(rng), 0, dy(rng), 0};
                const int k = kind(rng);
                if (k < 9) {  // one tile or two on either axis
                    b.x1 = b.x0 + small(rng);
                    b.y1 = b.y0 + small(rng);
                } else if (k < 11) {  // wide, tall or both
                    b.x1 = b.x0 + big(rng);
                    b.y1 = b.y0 + (k == 10 ? big(rng) : small(rng));
                } else if (k == 11) {  // empty on one axis
                    b.x1 = b.x0 + small(rng);
                    b.y1 = b.y0;
                } else if (k == 12) {  // inverted
                    b.x1 = b.x0 - small(rng);
                    b.y1 = b.y0 + small(rng);
                } else if (k == 13) {  // past the halo rectangle on some side
                    b.x0 = -g.h - small(rng);
                    b.x1 = b.x0 + small(rng) + g.h;
                    b.y1 = g.H + g.h + small(rng);
                    b.y0 = b.y1 - small(rng) - 1;
                } else {  // far off, or over the whole grid
                    b.x0 = far(rng);
                    b.x1 = k == 14 ? b.x0 + small(rng) : kFar;
                    b.y0 = k == 14 ? far(rng) : -kFar;
                    b.y1 = k == 14 ? b.y0 + small(rng) : kFar;
                }
                ms.boxes.back().push_back(b);
            }
        }
        expectBothPlansOfTheFrame(ms, workers(), g.T, 3, g.W, g.H, g.h);
    }
}

// Runs of a block's least length (4,096 boxes) each reaching only a few tiles: the
// first tile alone, the last (narrow) tile alone, none at all, a run of
// tiles that starts and ends off a multiple of eight, both ends of the grid, a
// corner of four tiles, and the first tile again after them, so that a tile
// gathers references from blocks far apart while the blocks between reach
// other tiles or none. With one worker the blocks hold two runs, with two
// and seven workers they are the runs.
TEST_P(PlanBuilders, EqualASweepWhereEachBlockReachesAFewTiles) {
    struct Run {
        std::vector<int> tiles;  // cycled through; empty: boxes that reach no tile
        bool corner;             // boxes over the tile and its right and lower neighbours
    };
    constexpr int T = 8, W = 61, H = 45, C = (W + T - 1) / T, R = (H + T - 1) / T, kRun = 4096;
    const int last = C * R - 1;
    const Run runs[] = {
        {{0}, false},                                                   // the first tile
        {{last}, false},                                                // the last tile
        {{}, false},                                                    // none
        {{3, 4, 5, 6, 7, 8, 9, 10, 11}, false},                          // tiles 3 to 11
        {{0, last}, false},                                             // both ends
        {{3 * C + 2}, true},                                            // a corner of four
        {{2 * C - 3, 2 * C - 2, 2 * C - 1, 2 * C, 2 * C + 1}, false},  // across a row's end
        {{0}, false},                                                   // the first tile again
    };
    for (const int h : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "h " << h);
        Meshes ms;
        ms.boxes.emplace_back();
        ms.fboxes.emplace_back();
        std::vector<ElementBox>& mesh = ms.boxes[0];
        for (const Run& run : runs) {
            for (int k = 0; k < kRun; ++k) {
                if (run.tiles.empty()) {
                    // Empty on one axis, or far past the halo.
                    mesh.push_back(k % 2 ? ElementBox{5, 5, 3, 9} : ElementBox{W + h + 7, W + h + 9, 2, 4});
                    continue;
                }
                const int c = run.tiles[static_cast<std::size_t>(k) % run.tiles.size()];
                const int x0 = (c % C) * T, y0 = (c / C) * T;
                const int x1 = std::min(W, x0 + T), y1 = std::min(H, y0 + T);
                // Inside the tile at sizes and places varying with k, or over
                // its lower right corner.
                const int dx = k % (x1 - x0), dy = (k / 3) % (y1 - y0);
                if (run.corner)
                    mesh.push_back(ElementBox{x0 + dx, x1 + 1 + k % 3, y0 + dy, y1 + 1 + k % 2});
                else
                    mesh.push_back(ElementBox{x0 + dx, std::min(x1, x0 + dx + 1 + k % 2), y0 + dy,
                                              std::min(y1, y0 + dy + 1 + k % 3)});
            }
        }
        expectBothPlansOfTheFrame(ms, workers(), T, 2, W, H, h);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, PlanBuilders, ::testing::Values(1, 2, 7));

struct BinCase {
    const char* what;
    ElementBox box;
    int h;
    std::vector<std::vector<int>> refs;  // tile index, x0, x1, y0, y1
};

TEST(TileBinning, WorkedExamples) {
    // A 40 x 20 image in tiles of 16: three columns (the last 8 wide), two rows.
    const BinCase cases[] = {
        {"corner pixel, no halo", {0, 1, 0, 1}, 0, {{0, 0, 1, 0, 1}}},
        {"corner pixel, halo 2", {0, 1, 0, 1}, 2, {{0, 0, 1, 0, 1}}},
        {"last column of a tile, halo 2", {15, 16, 0, 1}, 2, {{0, 15, 16, 0, 1}, {1, 15, 16, 0, 1}}},
        {"left halo strip", {-2, 0, 0, 4}, 2, {{0, -2, 0, 0, 4}}},
        {"right halo of the narrow last column", {40, 42, 5, 6}, 2, {{2, 40, 42, 5, 6}}},
        {"across four tiles", {10, 20, 10, 20}, 0, {{0, 10, 16, 10, 16}, {1, 16, 20, 10, 16}, {3, 10, 16, 16, 20},
                                                      {4, 16, 20, 16, 20}}},
        {"empty box", {5, 5, 0, 4}, 2, {}},
        {"box empty in y only", {5, 9, 7, 7}, 2, {}},
        {"box far past every side", {-100000, 100000, -5000, 5000}, 2,
         {{0, -2, 18, -2, 18}, {1, 14, 34, -2, 18}, {2, 30, 42, -2, 18}, {3, -2, 18, 14, 22}, {4, 14, 34, 14, 22},
          {5, 30, 42, 14, 22}}},
    };
    for (const BinCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t count = 1;
        const ElementBox* boxes[] = {&c.box};
        const FrameBoxes view{&count, boxes, nullptr, 1};
        Arena a;
        RasterPlan plan;
        ASSERT_EQ(binElementsToTiles(a, WorkerPool{}, 16, 40, 20, static_cast<std::uint16_t>(c.h), view, &plan),
                  Err::Ok);
        ASSERT_EQ(plan.job_count, c.refs.size());
        ASSERT_EQ(plan.ref_count, c.refs.size());
        for (std::size_t j = 0; j < c.refs.size(); ++j) {
            const int tile = c.refs[j][0], tx = tile % 3, ty = tile / 3;
            EXPECT_EQ(plan.jobs[j].core_x0, tx * 16);
            EXPECT_EQ(plan.jobs[j].core_y0, ty * 16);
            EXPECT_EQ(plan.jobs[j].core_x1, std::min(40, tx * 16 + 16));
            EXPECT_EQ(plan.jobs[j].sample_px[0], tx * 16 - c.h);
            EXPECT_EQ(plan.jobs[j].sample_px[2], std::min(40, tx * 16 + 16) + c.h);
            const ElementRef& r = plan.refs[plan.jobs[j].first_ref];
            EXPECT_EQ((std::vector<int>{tile, r.x0, r.x1, r.y0, r.y1}), c.refs[j]);
        }
    }
}

TEST(TileJobs, FrameWideHaloOnlyOnTheBandsOuterSides) {
    // 40 x 20 in tiles of 16 with halo 2, two sub-pixels: interior borders
    // get no halo, the band's outer sides do.
    // Boxes 0 to 6 are empty: the one reference is of element 7, the
    // position of its box.
    const std::uint64_t count = 8;
    ElementBox mesh[8] = {};
    mesh[7] = ElementBox{-2, 42, -2, 22};
    const ElementBox* boxes[] = {mesh};
    const FrameBoxes view{&count, boxes, nullptr, 1};
    Arena a;
    RasterPlan plan;
    ASSERT_EQ(buildTileJobs(a, 16, 2, 40, 0, 20, 2, view, &plan), Err::Ok);
    ASSERT_EQ(plan.job_count, 6u);
    const int sample[6][4] = {{-2, -2, 16, 16}, {16, -2, 32, 16}, {32, -2, 42, 16},
                              {-2, 16, 16, 22}, {16, 16, 32, 22}, {32, 16, 42, 22}};
    for (int j = 0; j < 6; ++j) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(plan.jobs[j].sample_px[k], sample[j][k]) << j << " " << k;
            EXPECT_EQ(plan.jobs[j].sample_sub[k], 2 * sample[j][k]) << j << " " << k;
        }
        const ElementRef& r = plan.refs[plan.jobs[j].first_ref];
        EXPECT_EQ(r.element_index, 7u);
        EXPECT_EQ((std::vector<int>{r.x0, r.y0, r.x1, r.y1}),
                  (std::vector<int>{sample[j][0], sample[j][1], sample[j][2], sample[j][3]}));
    }
    EXPECT_EQ(plan.jobs[5].core_sub[2], 80);
    EXPECT_EQ(plan.jobs[5].core_sub[3], 40);
    EXPECT_EQ(buildTileJobs(a, 0, 2, 40, 0, 20, 2, view, &plan), Err::DivisionByZero);
    EXPECT_EQ(binElementsToTiles(a, WorkerPool{}, 0, 40, 20, 2, view, &plan), Err::DivisionByZero);
}

}  // namespace
}  // namespace kavri
