// The frame-statistics member of the job rasterizer on hand-made jobs: what
// each element path counts, the job times under a scripted clock, the merge
// of worker records, and images equal to the no-statistics member's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "core/numconv.h"
#include "raster/job_range.h"

namespace kavri {
namespace {

using FrameJobStats = JobStats<StatsKind::frame>;

// A clock that hands out the given readings in turn (0, a failed read,
// once they run out) and counts the reads.
struct ScriptedClock {
    std::vector<std::uint64_t> readings;
    std::size_t reads = 0;
    static std::uint64_t read(void* p) noexcept {
        auto& c = *static_cast<ScriptedClock*>(p);
        const std::size_t i = c.reads++;
        return i < c.readings.size() ? c.readings[i] : 0;
    }
    Clock clock() { return {read, this}; }
};

// One element of one mesh: its node rows, its nodal values and, for a
// Newton type, an optional hull polygon in pixels.
struct OneElementMesh {
    std::vector<double> nodes, values, hull;
    MeshPrep prep;
    MeshPrepExtra extra;
};

constexpr double kStatsBg = -1.0;

// A job over a W x H pixel camera at sub-pixel factor n, the whole image
// its rectangle, drawn into a frame-wide buffer of the same size.
struct StatsJob {
    RenderCamera cam;
    RasterFrameParams params;
    RasterJob job;
    std::deque<OneElementMesh> meshes;
    std::vector<ElementRef> refs;
    std::vector<MeshPrep> preps;
    std::vector<MeshPrepExtra> extras;
    Arena arena;
    RasterScratch s;
    GlobalSubpxBuffer buf;
    std::uint64_t rw;
    FrameStatsHead head;

    StatsJob(std::uint32_t W, std::uint32_t H, std::uint32_t n) : rw(std::uint64_t(W > H ? W : H) * n) {
        cam.pixels_x = W;
        cam.pixels_y = H;
        cam.sub_sample = n;
        params.camera = &cam;
        job.sample_px[2] = std::int32_t(W);
        job.sample_px[3] = std::int32_t(H);
        job.sample_sub[2] = std::int32_t(W * n);
        job.sample_sub[3] = std::int32_t(H * n);
        EXPECT_EQ(allocRasterScratch(arena, 1, rw, &s), Err::Ok);
        EXPECT_EQ(allocGlobalSubpxBuffer(kStatsBg, arena, 1, rw, std::uint32_t(rw), 0, 0, &buf), Err::Ok);
        s.values = PlaneSet{buf.data, buf.count, 1, buf.plane_size};
    }

    // An element of type `type` with `nodes` (x row, y row, z row), over the
    // pixel box [x0, x1) x [y0, y1).
    OneElementMesh& add(std::uint8_t type, std::vector<double> nodes, std::int32_t x0, std::int32_t x1,
                        std::int32_t y0, std::int32_t y1, std::vector<double> hull = {}) {
        OneElementMesh& m = meshes.emplace_back();
        const std::uint64_t npe = nodes.size() / 3;
        m.nodes = std::move(nodes);
        m.values.assign(npe, double(meshes.size()));
        m.hull = std::move(hull);
        EXPECT_EQ(makeNdView(m.nodes.data(), {1, 3, npe}, &m.prep.elem_coords), Err::Ok);
        m.prep.mesh_type = type;
        m.prep.shader_kind = 0;
        EXPECT_EQ(makeNdView(m.values.data(), {1, 1, npe}, &m.prep.shader.nodal.values), Err::Ok);
        m.prep.shader.nodal.scale = 1;
        if (!m.hull.empty()) {
            EXPECT_EQ(makeNdView(m.hull.data(), {1, 2, m.hull.size() / 2}, &m.extra.element_hulls), Err::Ok);
            m.extra.present = 1;
        }
        ElementRef r;
        r.mesh_index = meshes.size() - 1;
        r.element_index = 0;
        r.x0 = x0, r.x1 = x1, r.y0 = y0, r.y1 = y1;
        refs.push_back(r);
        job.ref_count = refs.size();
        return m;
    }

    template <class Stats>
    Err runWith(Stats& st) {
        preps.clear();
        extras.clear();
        for (const OneElementMesh& m : meshes) preps.push_back(m.prep), extras.push_back(m.extra);
        for (std::uint64_t i = 0; i < buf.count; ++i) buf.data[i] = kStatsBg;
        FrameWideBuf fw{BufferPlacement{rw, 0, 0, 0, 0}};
        return rasterJob<FrameWideBuf, Stats>(params, job, refs.data(), preps.data(), extras.data(), extras.size(),
                                              s, fw, st);
    }
    Err run(Clock clock = {}) {
        FrameJobStats st{&head, clock};
        return runWith(st);
    }
    std::vector<double> image() const { return {buf.data, buf.data + buf.count}; }
    std::uint64_t drawn() const {
        std::uint64_t k = 0;
        for (std::uint64_t i = 0; i < buf.count; ++i) k += buf.data[i] != kStatsBg;
        return k;
    }
};

// A triangle over pixels [0, 40) x [0, 40) at depth z, its right angle at
// the origin.
std::vector<double> bigTriangle(double z = 1) { return {0, 40, 0, 0, 0, 40, z, z, z}; }

// A quad4 in camera space whose corners land on the pixel corners (x0, y0)
// .. (x1, y1) of a camera of W x H pixels at depth 1, and its hull. The
// node order keeps the inside on the non-negative side of every hull edge.
struct Quad {
    std::vector<double> nodes, hull;
};
Quad quadOver(double x0, double y0, double x1, double y1, std::uint32_t W, std::uint32_t H) {
    const double px[4] = {x0, x0, x1, x1}, py[4] = {y0, y1, y1, y0};
    Quad q;
    for (double x : px) q.nodes.push_back(x - W / 2.0);
    for (double y : py) q.nodes.push_back(y - H / 2.0);
    for (int i = 0; i < 4; ++i) q.nodes.push_back(1.0);
    q.hull.assign(px, px + 4);
    q.hull.insert(q.hull.end(), py, py + 4);
    return q;
}

TEST(FrameStatsCounting, ThreeNodeWalksCountEightPerBatch) {
    // solver_calls grows by 8 per batch walked, whatever the triangle covers;
    // the shaded count is what was drawn.
    struct Case {
        const char* name;
        std::uint8_t type;
        std::uint32_t n;
        std::int32_t x1, y1;  // box [0, x1) x [0, y1) in pixels
        std::uint64_t calls;
    } cases[] = {
        {"W 5, H 3", 0, 1, 5, 3, 24},
        {"W 9 adds 16 per row", 0, 1, 9, 2, 32},
        {"W 8 adds 8 per row", 1, 1, 8, 4, 32},
        {"exact walk, W 5, H 3", 1, 1, 5, 3, 24},
        {"floating-point fallback (n = 3), W 9, H 3", 1, 3, 3, 1, 48},
        {"small box two rows at a time (n = 3), W 15, H 9", 0, 3, 5, 3, 144},
        {"wide box (n = 3), W 33, H 6", 0, 3, 11, 2, 240},
        {"empty box in x", 0, 1, 0, 3, 0},
        {"empty box in y", 1, 1, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatsJob t(16, 16, c.n);
        t.add(c.type, bigTriangle(), 0, c.x1, 0, c.y1);
        ASSERT_EQ(t.run(), Err::Ok);
        EXPECT_EQ(t.head.solver_calls, c.calls);
        EXPECT_EQ(t.head.shaded_subpx, t.drawn());
        EXPECT_EQ(t.head.shaded_subpx, std::uint64_t(c.x1 * c.y1) * c.n * c.n);
        EXPECT_EQ(t.head.solver_iters + t.head.solver_failed + t.head.tess_checks + t.head.tess_passes, 0u);
        EXPECT_EQ(t.head.depth_tests + t.head.depth_tests_failed, 0u);
        EXPECT_EQ(t.head.max_elems_in_tile, 1u);
    }
}

TEST(FrameStatsCounting, OverdrawCountsOncePerElementAndMissesNowhere) {
    // The same triangle twice, the second nearer: every sample counts twice.
    // Then a farther one behind them: it fails every depth test, counts no
    // shaded sample, and still counts its batches.
    StatsJob t(8, 8, 2);
    t.add(0, bigTriangle(2), 0, 4, 0, 4);
    t.add(1, bigTriangle(1), 0, 4, 0, 4);
    t.add(0, bigTriangle(3), 0, 4, 0, 4);
    ASSERT_EQ(t.run(), Err::Ok);
    EXPECT_EQ(t.head.shaded_subpx, 2u * 64);
    EXPECT_EQ(t.head.solver_calls, 3u * 8 * 8);
    EXPECT_EQ(t.head.max_elems_in_tile, 3u);
}

TEST(FrameStatsCounting, NewtonPathsCountCandidatesAndPreTests) {
    const std::uint32_t W = 24, H = 4;
    struct Case {
        const char* name;
        double qx1;            // the quad covers pixels x in [0, qx1), y in [0, 2)
        std::int32_t x1, y1;   // the box
        bool hull;
        std::uint64_t checks, passes, calls;
    } cases[] = {
        // 17 candidates: records of 8, 8 and 1.
        {"17 candidates, no hull", 20, 17, 1, false, 0, 0, 17},
        {"hull: every box sample checked, the passing ones solved", 20, 17, 1, true, 17, 17, 17},
        {"hull narrower than the box", 5, 17, 2, true, 34, 10, 10},
        {"no hull: every box sample solved", 5, 17, 2, false, 0, 0, 34},
        {"empty box", 20, 0, 2, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatsJob t(W, H, 1);
        const Quad q = quadOver(0, 0, c.qx1, 2, W, H);
        t.add(4, q.nodes, 0, c.x1, 0, c.y1, c.hull ? q.hull : std::vector<double>{});
        ASSERT_EQ(t.run(), Err::Ok);
        EXPECT_EQ(t.head.tess_checks, c.checks);
        EXPECT_EQ(t.head.tess_passes, c.passes);
        EXPECT_EQ(t.head.solver_calls, c.calls);
        // Converged lanes inside the quad are drawn; the rest failed.
        const std::uint64_t inside = std::uint64_t(c.x1 < c.qx1 ? c.x1 : c.qx1) * std::uint64_t(c.y1);
        EXPECT_EQ(t.head.shaded_subpx, inside);
        EXPECT_EQ(t.drawn(), inside);
        EXPECT_EQ(t.head.solver_calls - t.head.solver_failed, inside);
        // Every lane iterates at least once and at most ten times.
        EXPECT_GE(t.head.solver_iters, t.head.solver_calls);
        EXPECT_LE(t.head.solver_iters, 10 * t.head.solver_calls);
    }
}

// Two jobs that drew the same: the same image, depth plane and covered
// spans, bit for bit.
void expectSameDrawing(const StatsJob& a, const StatsJob& b) {
    const std::vector<double> ia = a.image(), ib = b.image();
    ASSERT_EQ(ia.size(), ib.size());
    EXPECT_EQ(std::memcmp(ia.data(), ib.data(), ia.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a.s.depth, b.s.depth, a.s.plane_len * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a.s.row_min_col, b.s.row_min_col, a.rw * sizeof(std::uint64_t)), 0);
    EXPECT_EQ(std::memcmp(a.s.row_max_col, b.s.row_max_col, a.rw * sizeof(std::uint64_t)), 0);
}

TEST(FrameStatsCounting, CountingDrawsWhatNoStatisticsDraws) {
    for (std::uint8_t type : {std::uint8_t(0), std::uint8_t(1), std::uint8_t(4)}) {
        SCOPED_TRACE(int(type));
        StatsJob a(12, 12, 2), b(12, 12, 2);
        for (StatsJob* t : {&a, &b}) {
            if (type == 4) {
                const Quad q = quadOver(1.5, 2.25, 9.5, 7.75, 12, 12);
                t->add(type, q.nodes, 1, 10, 2, 8, q.hull);
            } else {
                t->add(type, {1.3, 9.7, 2.2, 0.9, 4.1, 10.6, 1, 2, 3}, 1, 10, 0, 11);
            }
        }
        NoStats none;
        ASSERT_EQ(a.runWith(none), Err::Ok);
        ASSERT_EQ(b.run(), Err::Ok);
        expectSameDrawing(a, b);
        EXPECT_GT(b.head.shaded_subpx, 0u);
    }
}

// Many small overlapping triangles (boxes of at most two groups a row,
// walked two rows at a time), nearer, farther and at equal depth, at n = 2
// and at n = 3 (odd row counts): the same image, depth plane and covered
// spans bit for bit.
TEST(FrameStatsCounting, OverlappingSmallTrianglesDrawWhatNoStatisticsDraws) {
    std::uint64_t state = 0x2545f4914f6cdd1du;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return double(state >> 11) * 0x1p-53;
    };
    for (std::uint32_t n : {2u, 3u}) {
        SCOPED_TRACE(n);
        StatsJob a(12, 12, n), b(12, 12, n);
        for (int i = 0; i < 150; ++i) {
            const double cx = 1 + 10 * next(), cy = 1 + 10 * next(), z = 1 + 0.5 * std::floor(3 * next());
            std::vector<double> nodes(9, z);
            for (int k = 0; k < 3; ++k) {
                nodes[k] = cx + 7 * next() - 3.5;
                nodes[3 + k] = cy + 7 * next() - 3.5;
            }
            const auto box = [&](int r, bool upper) {
                const double* v = &nodes[3 * r];
                const double m = upper ? std::ceil(std::max({v[0], v[1], v[2]})) : std::floor(std::min({v[0], v[1], v[2]}));
                return std::int32_t(std::clamp<std::int64_t>(f64ToI64(m), 0, 12));
            };
            for (StatsJob* t : {&a, &b}) t->add(0, nodes, box(0, false), box(0, true), box(1, false), box(1, true));
        }
        NoStats none;
        ASSERT_EQ(a.runWith(none), Err::Ok);
        ASSERT_EQ(b.run(), Err::Ok);
        expectSameDrawing(a, b);
        EXPECT_GT(b.head.shaded_subpx, 800u);
    }
}

TEST(FrameStatsTimes, ScriptedClock) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> types;  // one element each; empty: a job without references
        std::vector<std::uint64_t> readings;
        double cam_invert, elem_loop, resolve;
        std::size_t reads;
        bool lens;  // a camera with lens model: the walks read the sample grid
    } cases[] = {
        // t0, t1, t2, t3
        {"no references", {}, {1000, 1700, 1710, 1750}, 0, 700, 40, 4, false},
        {"tri3_opt only: no grid", {1, 1}, {1000, 5000, 5001, 5011}, 0, 4000, 10, 4, false},
        {"no lens model: no grid for tri3 or quad4", {0, 4}, {1000, 5000, 5001, 5011}, 0, 4000, 10, 4, false},
        // t0, grid start and end, t1, t2, t3
        {"tri3_opt then quad4: the grid time is not loop time", {1, 4}, {1000, 1100, 1600, 3000, 3010, 3050}, 500,
         1500, 40, 6, true},
        {"tri3 first: grid once", {0, 0, 4}, {1000, 1000, 1300, 2000, 2000, 2001}, 300, 700, 1, 6, true},
        {"clock going backwards gives 0", {}, {5000, 4000, 3000, 2000}, 0, 0, 0, 4, false},
        {"failed reads give 0", {1, 4}, {1000, 0, 1600, 0, 3010, 3050}, 0, 0, 40, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatsJob t(16, 8, 1);
        if (c.lens) {
            // Brown-Conrady without distortion.
            t.cam.lens.model = DistortionModel::brown_conrady;
            t.cam.focal_length_m = 0.05;
            t.cam.pixel_size_x_m = t.cam.pixel_size_y_m = 1e-5;
        }
        const Quad q = quadOver(2, 2, 6, 6, 16, 8);
        for (std::uint8_t type : c.types) {
            if (type == 4)
                t.add(type, q.nodes, 2, 6, 2, 6);
            else
                t.add(type, bigTriangle(), 0, 3, 0, 3);
        }
        ScriptedClock clock{c.readings};
        // Earlier jobs' times stay and the new ones add to them.
        t.head.cam_invert_ns = 1, t.head.elem_loop_ns = 2, t.head.scratch_resolve_ns = 3;
        ASSERT_EQ(t.run(clock.clock()), Err::Ok);
        EXPECT_EQ(clock.reads, c.reads);
        EXPECT_EQ(t.head.cam_invert_ns, 1 + c.cam_invert);
        EXPECT_EQ(t.head.elem_loop_ns, 2 + c.elem_loop);
        EXPECT_EQ(t.head.scratch_resolve_ns, 3 + c.resolve);
    }
}

// A buffer that fails every job when it finishes.
struct FailingBuf : FrameWideBuf {
    Err finish(const RasterFrameParams&, const RasterJob&, RasterScratch&) noexcept { return Err::SingularJac; }
};

}  // namespace

// The failing job draws one nodal three-node triangle: its body table holds
// that one body (the library's walk and shading for this buffer), which
// spares this unit compiling every other element walk and shading once more.
template <>
struct BodyTable<FailingBuf, FrameJobStats> {
    static constexpr std::array<std::array<BodyFn<FailingBuf, FrameJobStats>, kShaderKindCount>, kMeshTypeCount>
        table = [] {
            std::array<std::array<BodyFn<FailingBuf, FrameJobStats>, kShaderKindCount>, kMeshTypeCount> t{};
            t[0][0] = &rasterBody<WalkOf<0>::type, ShadeOf<0>::type, FailingBuf, FrameJobStats>;
            return t;
        }();
    static constexpr std::array<bool, kMeshTypeCount> uses_grid = BodyTable<FrameWideBuf, FrameJobStats>::uses_grid;
};

namespace {

TEST(FrameStatsTimes, FailedJobAddsNothingAtItsEnd) {
    StatsJob t(16, 16, 1);
    t.add(0, bigTriangle(), 0, 5, 0, 3);
    t.head.max_elems_in_tile = 0;
    ScriptedClock clock{{1000, 1100, 1200, 1300, 1400, 1500}};
    FrameJobStats st{&t.head, clock.clock()};
    t.preps = {t.meshes[0].prep};
    t.extras = {t.meshes[0].extra};
    FailingBuf fb{FrameWideBuf{BufferPlacement{t.rw, 0, 0, 0, 0}}};
    EXPECT_EQ((rasterJob<FailingBuf, FrameJobStats>(t.params, t.job, t.refs.data(), t.preps.data(),
                                                    t.extras.data(), 1, t.s, fb, st)),
              Err::SingularJac);
    // What the element counted on the way stays; the job's end adds nothing.
    EXPECT_EQ(t.head.solver_calls, 24u);
    EXPECT_EQ(t.head.shaded_subpx, 0u);
    EXPECT_EQ(t.head.max_elems_in_tile, 0u);
    EXPECT_EQ(t.head.cam_invert_ns + t.head.elem_loop_ns + t.head.scratch_resolve_ns, 0.0);
}

TEST(FrameStatsMerge, WorkersAddUpAndTheLargestTileWins) {
    FrameStatsHead frame, a, b;
    frame.total_elems = 77;  // set by the report step, never merged
    frame.summary.geometry_ns = 5;
    a.max_elems_in_tile = 5, b.max_elems_in_tile = 9;
    a.shaded_subpx = 100, b.shaded_subpx = 250;
    a.solver_calls = 1, b.solver_calls = 2;
    a.solver_iters = 3, b.solver_iters = 4;
    a.solver_failed = 5, b.solver_failed = 6;
    a.tess_checks = 7, b.tess_checks = 8;
    a.tess_passes = 9, b.tess_passes = 10;
    a.cam_invert_ns = 0.5, b.cam_invert_ns = 1.5;
    a.elem_loop_ns = 10, b.elem_loop_ns = 20;
    a.scratch_resolve_ns = 1, b.scratch_resolve_ns = 2;
    b.total_elems = b.vis_elems = 1000;
    b.summary.geometry_ns = 1000;
    mergeWorkerStats(frame, a);
    mergeWorkerStats(frame, b);
    EXPECT_EQ(frame.max_elems_in_tile, 9u);
    EXPECT_EQ(frame.shaded_subpx, 350u);
    EXPECT_EQ(frame.solver_calls, 3u);
    EXPECT_EQ(frame.solver_iters, 7u);
    EXPECT_EQ(frame.solver_failed, 11u);
    EXPECT_EQ(frame.tess_checks, 15u);
    EXPECT_EQ(frame.tess_passes, 19u);
    EXPECT_EQ(frame.cam_invert_ns, 2.0);
    EXPECT_EQ(frame.elem_loop_ns, 30.0);
    EXPECT_EQ(frame.scratch_resolve_ns, 3.0);
    EXPECT_EQ(frame.total_elems, 77u);
    EXPECT_EQ(frame.vis_elems, 0u);
    EXPECT_EQ(frame.summary.geometry_ns, 5.0);
}

TEST(FrameStatsMembers, TableHasOneMemberPerModePair) {
    EXPECT_EQ(rasterMemberFor(BufferMode::tile_local, ReportMode::none).run, runJobsTileLocalNoStats);
    EXPECT_EQ(rasterMemberFor(BufferMode::global_subpx_full, ReportMode::none).run, runJobsGlobalSubpxNoStats);
    EXPECT_EQ(rasterMemberFor(BufferMode::tile_local, ReportMode::frame_stats).run, runJobsTileLocalFrameStats);
    EXPECT_EQ(rasterMemberFor(BufferMode::global_subpx_stripe, ReportMode::frame_stats).run,
              runJobsGlobalSubpxFrameStats);
    EXPECT_EQ(rasterMemberFor(BufferMode::global_subpx_full, ReportMode::frame_stats).stats, StatsKind::frame);
    EXPECT_EQ(rasterMemberFor(BufferMode::global_subpx_full, ReportMode::none).stats, StatsKind::none);
}

}  // namespace
}  // namespace kavri
