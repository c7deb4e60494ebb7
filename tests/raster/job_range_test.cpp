// The job-range loops: jobs of a range run in order, the first failing job
// ends the range, the frame-wide member places each job in the buffer and
// counts finished jobs.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "raster/job_range.h"

namespace kavri {
namespace {

std::vector<std::uint64_t> g_seen;
std::uint64_t g_fail_at = ~0ull;

// A buffer policy that records the jobs it is given and fails one of them
// when it finishes.
template <bool Counts>
struct RecordingBuf {
    static constexpr bool store_by_lane = true;
    static constexpr bool counts_jobs = Counts;
    using Store = StoreByLane;
    std::uint64_t id = 0;
    static RecordingBuf begin(RasterContext&, RasterWorker&, const RasterJob& job) noexcept {
        g_seen.push_back(job.first_ref);
        return {job.first_ref};
    }
    void clear(RasterScratch&) noexcept {}
    std::uint64_t outIndex(std::uint64_t, std::uint64_t) const noexcept { return 0; }
    Err finish(const RasterFrameParams&, const RasterJob&, RasterScratch&) noexcept {
        return id == g_fail_at ? Err::SingularJac : Err::Ok;
    }
};

}  // namespace

// The jobs of these tests have no element references, so the job rasterizer
// never reads a body from the table: an empty table spares this unit
// compiling every element walk and shading once more for the recording
// buffer. The job loop itself (clear, finish, statistics hooks) is the
// library's.
template <bool Counts>
struct BodyTable<RecordingBuf<Counts>, NoStats> {
    static constexpr std::array<std::array<BodyFn<RecordingBuf<Counts>, NoStats>, kShaderKindCount>, kMeshTypeCount>
        table{};
    static constexpr std::array<bool, kMeshTypeCount> uses_grid{};
};

namespace {

struct Pass {
    std::vector<RasterJob> jobs;
    std::vector<RasterWorker> workers{2};
    RenderCamera cam;
    RasterContext ctx;
    Pass() {
        for (std::int32_t j = 0; j < 6; ++j) {
            RasterJob job;
            job.first_ref = std::uint64_t(j);  // no references: ref_count 0
            job.sample_sub[0] = 10 * j - 4;
            job.sample_sub[1] = 20 * j - 4;
            jobs.push_back(job);
        }
        ctx.jobs = jobs.data();
        ctx.workers = workers.data();
        ctx.worker_count = 2;
        ctx.params.camera = &cam;
    }
};

TEST(JobRange, RunsInOrderAndStopsAtTheFirstFailure) {
    struct Case {
        bool counts;
        std::uint64_t first, end, fail_at;
        std::vector<std::uint64_t> seen;
        std::uint64_t done;
        Err result;
    } cases[] = {
        {true, 2, 2, ~0ull, {}, 0, Err::Ok},
        {true, 1, 5, ~0ull, {1, 2, 3, 4}, 4, Err::Ok},
        {true, 0, 6, 3, {0, 1, 2, 3}, 3, Err::SingularJac},
        {false, 0, 6, 3, {0, 1, 2, 3}, 0, Err::SingularJac},
        {false, 4, 6, ~0ull, {4, 5}, 0, Err::Ok},
    };
    for (const Case& c : cases) {
        Pass p;
        g_seen.clear();
        g_fail_at = c.fail_at;
        DynamicBody body = c.counts ? runJobRange<RecordingBuf<true>, NoStats> : runJobRange<RecordingBuf<false>, NoStats>;
        EXPECT_EQ(body(&p.ctx, 1, c.first, c.end), c.result);
        EXPECT_EQ(g_seen, c.seen);
        EXPECT_EQ(p.workers[1].jobs_done, c.done);
        EXPECT_EQ(p.workers[0].jobs_done, 0u);
    }
}

TEST(JobRange, FrameWideMemberPlacesEveryJobInTheBuffer) {
    Pass p;
    Arena arena;
    ASSERT_EQ(allocRasterScratch(arena, 3, 12, &p.workers[0].scratch), Err::Ok);
    GlobalSubpxBuffer buf;
    ASSERT_EQ(allocGlobalSubpxBuffer(0.5, arena, 3, 64, 48, 4, 4, &buf), Err::Ok);
    p.ctx.subpx_buffer = &buf;
    ASSERT_EQ(runJobsGlobalSubpxNoStats(&p.ctx, 0, 2, 5), Err::Ok);
    const RasterWorker& w = p.workers[0];
    EXPECT_EQ(w.jobs_done, 3u);
    EXPECT_EQ(w.place.job_origin_x, 36);  // the last job's origin
    EXPECT_EQ(w.place.job_origin_y, 76);
    EXPECT_EQ(w.place.buffer_origin_x, -4);
    EXPECT_EQ(w.place.buffer_origin_y, -4);
    EXPECT_EQ(w.place.buffer_row_stride, 72u);
    EXPECT_EQ(w.scratch.values.data, buf.data);
    EXPECT_EQ(w.scratch.values.plane_count, 3u);
    EXPECT_EQ(w.scratch.values.plane_stride, 72u * 56u);
    // A job without references clears its depth plane and spans and draws
    // nothing.
    for (std::uint64_t i = 0; i < w.scratch.plane_len; ++i) ASSERT_EQ(w.scratch.depth[i], -INFINITY);
    for (std::uint64_t r = 0; r < 12; ++r) {
        EXPECT_EQ(w.scratch.row_min_col[r], 12u);
        EXPECT_EQ(w.scratch.row_max_col[r], 0u);
    }
    for (std::uint64_t i = 0; i < buf.count; ++i) ASSERT_EQ(buf.data[i], 0.5);
}

}  // namespace
}  // namespace kavri
