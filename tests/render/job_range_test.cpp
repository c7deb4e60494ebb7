// The job-range loops: order of jobs within a chunk, the stop at the first
// failing job, the per-job placement of the frame-wide view and the count of
// finished jobs.
#include <gtest/gtest.h>

#include <vector>

#include "raster/job_range.h"

namespace kavri {
namespace {

// Recording's rasterize is static and receives no test state, so the job log and the failing index
// are globals, reset by the test for each case. The log needs no lock because the test calls the
// loop body directly on its own thread.
std::vector<std::uint64_t> g_seen;
std::uint64_t g_fail_at = ~0ull;

// A member that records the jobs it is given and fails on one of them.
template <bool FrameWide>
struct Recording {
    static constexpr bool frame_wide = FrameWide;
    static Err rasterize(RasterContext&, RasterWorker& w, const RasterJob& job) noexcept {
        g_seen.push_back(job.first_ref);
        // Checked inside the member, so the view has to be placed before each job runs, not merely
        // by the end of the chunk.
        if (FrameWide) {
            EXPECT_EQ(w.scratch.origin_x, job.sample_sub[0]);
        }
        return job.first_ref == g_fail_at ? Err::SingularJac : Err::Ok;
    }
};

// Six jobs with distinct origins and two workers. ctx points into this object's own members, so a
// copied or moved Pass would still refer to the old one.
struct Pass {
    std::vector<RasterJob> jobs;
    std::vector<RasterWorker> workers{2};
    GlobalSubpxBuffer buffer{nullptr, 1, 640, 480};
    FrameStats stats;
    RasterContext ctx;
    Pass() {
        for (std::uint32_t j = 0; j < 6; ++j) {
            RasterJob job;
            job.first_ref = j;
            job.sample_sub[0] = 10 * j;
            job.sample_sub[1] = 20 * j;
            jobs.push_back(job);
        }
        // Taken after the loop, since push_back may move the jobs.
        ctx.jobs = jobs.data();
        ctx.workers = workers.data();
        ctx.worker_count = 2;
        ctx.subpx_buffer = &buffer;
        ctx.stats = &stats;
    }
};

TEST(JobRange, RunsInOrderAndStopsAtTheFirstFailure) {
    struct Case {
        bool frame_wide;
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
        DynamicBody body = c.frame_wide ? runJobRange<Recording<true>> : runJobRange<Recording<false>>;
        EXPECT_EQ(body(&p.ctx, 1, c.first, c.end), c.result);
        EXPECT_EQ(g_seen, c.seen);
        // The failing job is logged but not counted: range 0 to 6 failing at 3 sees 0, 1, 2, 3 and
        // counts 3. Members that are not frame-wide leave the count at 0.
        EXPECT_EQ(p.workers[1].jobs_done, c.done);
        EXPECT_EQ(p.workers[0].jobs_done, 0u);
    }
}

TEST(JobRange, FrameWideMembersPlaceTheViewAndCountJobs) {
    const DynamicBody frame_wide[] = {runJobsGlobalSubpxNoStats, runJobsGlobalSubpxFrameStats,
                                      runJobsGlobalSubpxFullStats};
    for (DynamicBody body : frame_wide) {
        Pass p;
        ASSERT_EQ(body(&p.ctx, 0, 2, 5), Err::Ok);
        EXPECT_EQ(p.workers[0].jobs_done, 3u);
        // The range end is exclusive, so 2 to 5 ends with job 4, whose origin is 10 * 4 = 40 and
        // 20 * 4 = 80.
        EXPECT_EQ(p.workers[0].scratch.origin_x, 40u);  // the last job's origin
        EXPECT_EQ(p.workers[0].scratch.origin_y, 80u);
        EXPECT_EQ(p.workers[0].scratch.width, 640u);
    }
    const DynamicBody tile_local[] = {runJobsTileLocalNoStats, runJobsTileLocalFrameStats, runJobsTileLocalFullStats};
    for (DynamicBody body : tile_local) {
        Pass p;
        ASSERT_EQ(body(&p.ctx, 0, 0, 6), Err::Ok);
        EXPECT_EQ(p.workers[0].jobs_done, 0u);
        // Tile-local loops leave the view as it was constructed, with width 0.
        EXPECT_EQ(p.workers[0].scratch.width, 0u);
    }
}

}  // namespace
}  // namespace kavri
