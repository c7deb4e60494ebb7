// The thread and render-group plan: thread count by report and parallel
// mode, job count by render mode, clamps, and the split of threads over
// groups.
#include <gtest/gtest.h>

#include <vector>

#include "render/thread_plan.h"

namespace kavri {
namespace {

// Runs a table of configurations through planThreads and compares the thread count, the group
// count and the workers of each group with expected values. A row holds the inputs first and the
// expected plan after them. A separate test passes small arrays of mesh views to callFrameCount
// and checks the frame count of the whole call.
struct PlanCase {
    const char* name;
    ReportMode report;
    ParallelMode parallel;
    std::uint16_t requested;  // explicit_count only
    RenderMode render;
    std::uint64_t cameras;
    std::uint64_t frames;
    std::uint32_t cpus;  // affinity count (0 = query failed)
    std::uint16_t threads;
    std::uint16_t groups;
    // One entry per group, larger shares first: 8 threads over 3 groups are {3, 3, 2}.
    std::vector<std::uint16_t> workers;
};

// Expected groups are the smaller of threads and jobs. Jobs are cameras times frames for
// job_queue, so 2 x 2 gives 4 groups for 10 threads, but cameras alone for frame_by_frame, so 2
// cameras with 100 frames give 2. Zero cameras still expect one group.
const PlanCase kCases[] = {
    {"full_stats forces one thread", ReportMode::full_stats, ParallelMode::explicit_count, 16,
     RenderMode::job_queue, 4, 4, 8, 1, 1, {1}},
    {"one cpu in the mask", ReportMode::none, ParallelMode::cpu_count, 0, RenderMode::job_queue, 4, 4, 1, 1, 1, {1}},
    {"failed affinity query", ReportMode::none, ParallelMode::cpu_count, 0, RenderMode::job_queue, 4, 4, 0, 1, 1,
     {1}},
    {"cpu count above u16", ReportMode::none, ParallelMode::cpu_count, 0, RenderMode::frame_by_frame, 1, 1, 70000,
     65535, 1, {65535}},
    {"three cameras per frame, 8 threads", ReportMode::none, ParallelMode::explicit_count, 8,
     RenderMode::frame_by_frame, 3, 10, 4, 8, 3, {3, 3, 2}},
    {"10 threads over 4 jobs", ReportMode::frame_stats, ParallelMode::explicit_count, 10, RenderMode::job_queue, 2,
     2, 1, 10, 4, {3, 3, 2, 2}},
    {"job queue of 100 jobs, 16 threads", ReportMode::none, ParallelMode::explicit_count, 16, RenderMode::job_queue,
     2, 50, 4, 16, 16, std::vector<std::uint16_t>(16, 1)},
    {"no cameras gives one job", ReportMode::none, ParallelMode::explicit_count, 6, RenderMode::job_queue, 0, 5, 4,
     6, 1, {6}},
    {"explicit count of 1", ReportMode::none, ParallelMode::explicit_count, 1, RenderMode::job_queue, 4, 1, 8, 1, 1,
     {1}},
    {"single thread ignores the cpus", ReportMode::none, ParallelMode::single_thread, 12, RenderMode::job_queue, 4,
     4, 8, 1, 1, {1}},
    {"job count saturates and clamps", ReportMode::none, ParallelMode::cpu_count, 0, RenderMode::job_queue,
     UINT64_MAX / 2, 3, 5, 5, 5, {1, 1, 1, 1, 1}},
    {"frame_by_frame counts cameras only", ReportMode::none, ParallelMode::explicit_count, 5,
     RenderMode::frame_by_frame, 2, 100, 8, 5, 2, {3, 2}},
};

TEST(ThreadPlan, TableOfCases) {
    for (const PlanCase& c : kCases) {
        SCOPED_TRACE(c.name);
        RenderConfig cfg;
        cfg.report_mode = c.report;
        cfg.parallel.mode = c.parallel;
        cfg.parallel.thread_count = c.requested;
        cfg.render_mode = c.render;
        // The cpu count is an argument, so the expected plans do not depend on the machine running
        // the test.
        const ThreadPlan p = planThreads(cfg, c.cameras, c.frames, c.cpus);
        EXPECT_EQ(p.threads, c.threads);
        // Fatal, together with the size check below, because the loop indexes c.workers up to
        // p.groups. A mismatch ends the whole test, so later rows do not run.
        ASSERT_EQ(p.groups, c.groups);
        ASSERT_EQ(c.workers.size(), p.groups);
        // Wider than the 16-bit counts, so a split that hands out too many workers cannot wrap
        // round to the right total.
        std::uint32_t sum = 0;
        for (std::uint16_t g = 0; g < p.groups; ++g) {
            EXPECT_EQ(p.workersOfGroup(g), c.workers[g]) << "group " << g;
            sum += p.workersOfGroup(g);
        }
        EXPECT_EQ(sum, p.threads);
    }
}

TEST(ThreadPlan, FrameCountPrefersDisplacementFrames) {
    MeshView both, fields_only, func;
    both.has_displacement = true;
    both.displacement.shape[0] = 3;
    both.shader_kind = ShaderKind::nodal_fields;
    both.nodal_fields.ndim = 3;
    both.nodal_fields.shape[0] = 10;
    fields_only.shader_kind = ShaderKind::nodal_fields;
    fields_only.nodal_fields.ndim = 3;
    fields_only.nodal_fields.shape[0] = 7;
    func.shader_kind = ShaderKind::func_mono;
    const MeshView a[] = {both};
    // 3 displacement frames win over the 10 field frames of the same mesh.
    EXPECT_EQ(callFrameCount(a, 1), 3u);
    const MeshView b[] = {both, fields_only, func};
    // Across meshes the largest count is expected: 3, 7 and 1 give 7.
    EXPECT_EQ(callFrameCount(b, 3), 7u);
    // An empty call still counts as one frame.
    EXPECT_EQ(callFrameCount(nullptr, 0), 1u);
    const MeshView c[] = {func};
    EXPECT_EQ(callFrameCount(c, 1), 1u);
}

}  // namespace
}  // namespace kavri
