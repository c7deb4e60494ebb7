// Scheduling throughput of the render driver: 2,000 frame jobs of a 64 x 64
// background-only camera (one camera, 2,000 frames, job queue), no files, at one
// thread, at powers of two and at every CPU of the process. BM_RenderJobs
// renders into the caller's output buffer (64 MB, so it also measures the
// memory's write bandwidth); BM_RenderJobsNoOutput renders into each group's
// own frame buffer, which stays in cache, so only the scheduling is left.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/platform_thread.h"
#include "render/render_groups.h"
#include "render/run_render.h"
#include "render/thread_plan.h"

namespace {

using namespace kavri;

constexpr std::uint64_t kJobs = 2000;
constexpr std::uint32_t kSide = 64;

Err passThrough(Allocator&, ImageMode, const NdArray& frame, NdArray* image) noexcept {
    *image = frame;
    return Err::Ok;
}

Err noFiles(const DirHandle&, std::uint64_t, std::uint64_t, std::uint32_t, const NdArray&, OptU64,
            const ImageSaveOptions*, std::uint64_t, std::string_view) noexcept {
    return Err::Ok;
}

void renderJobs(benchmark::State& state, bool with_output) {
    const auto threads = static_cast<std::uint16_t>(state.range(0));
    CameraRecord cam;
    cam.pixels_x = cam.pixels_y = kSide;
    cam.pixel_size_x_m = cam.pixel_size_y_m = 1e-5;
    cam.focal_length_m = 0.05;
    cam.pos_z_m = 1;
    cam.sub_sample = 1;
    RenderConfig cfg;
    cfg.render_mode = RenderMode::job_queue;
    cfg.parallel.mode = ParallelMode::explicit_count;
    cfg.parallel.thread_count = threads;
    cfg.save_strategy = SaveStrategy::no_output;
    std::vector<double> out(kJobs * kSide * kSide);
    NdArray view;
    (void)makeNdView(out.data(), {1, kJobs, 1, kSide, kSide}, &view);
    const ImageOutputOps ops{passThrough, noFiles};
    const ThreadPlan plan = planThreads(cfg, 1, kJobs, 0);
    RenderGroupSet groups;
    if (groups.create(plan) != Err::Ok) {
        state.SkipWithError("render groups");
        return;
    }
    RunRenderArgs a;
    a.groups = groups.groups();
    a.group_count = groups.count();
    a.cameras = &cam;
    a.camera_count = 1;
    a.max_frames = kJobs;
    a.config = &cfg;
    a.output = with_output ? &view : nullptr;
    a.image_ops = &ops;
    for (auto _ : state) {
        a.start_ns = monoNowNs();
        if (runRender(a) != Err::Ok) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["jobs_per_s"] =
        benchmark::Counter(static_cast<double>(kJobs), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

void BM_RenderJobs(benchmark::State& state) { renderJobs(state, true); }
void BM_RenderJobsNoOutput(benchmark::State& state) { renderJobs(state, false); }

void threadArgs(benchmark::internal::Benchmark* b) {
    const std::uint32_t cpus = affinityCpuCount();
    for (std::uint32_t t = 1; t < cpus; t *= 2) b->Arg(t);
    b->Arg(cpus > 1 ? cpus : 1);
}

// The fixed cost a render pass pays before any job runs: starting and
// joining one thread (16 MiB stack, 4 KiB guard) per render group but the
// first.
void BM_GroupThreadStartJoin(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0)) - 1;
    std::vector<PlatformThread> threads(n);
    for (auto _ : state) {
        for (auto& t : threads)
            if (startThread([](void*) noexcept {}, nullptr, &t) != Err::Ok) state.SkipWithError("thread");
        for (auto& t : threads) joinThread(t);
    }
    state.counters["threads"] = static_cast<double>(n);
}

BENCHMARK(BM_GroupThreadStartJoin)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderJobs)->Apply(threadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderJobsNoOutput)->Apply(threadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
