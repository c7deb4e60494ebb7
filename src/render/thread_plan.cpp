/*
 * Turns the configured thread count and the number of cameras, or of camera and frame pairs, into
 * render groups and their worker counts.
 */
#include "render/thread_plan.h"

#include "api/mesh_record.h"
#include "api/validate.h"

namespace kavri {

ThreadPlan planThreads(const RenderConfig& cfg, std::uint64_t n_cameras, std::uint64_t frames,
                       std::uint32_t cpu_count) noexcept {
    ThreadPlan p;
    std::uint64_t threads = 1;
    if (cfg.report_mode == ReportMode::full_stats) {
        threads = 1;
    } else if (cfg.parallel.mode == ParallelMode::explicit_count) {
        threads = cfg.parallel.thread_count >= 2 ? cfg.parallel.thread_count : 1;
    } else if (cfg.parallel.mode == ParallelMode::cpu_count) {
        threads = cpu_count < 2 ? 1 : (cpu_count > 65535 ? 65535 : cpu_count);
    }
    std::uint64_t jobs = n_cameras;
    if (cfg.render_mode == RenderMode::job_queue) {
        std::uint64_t prod;
        // An overflowing product counts as the largest value and is then cut to 65535 jobs below.
        jobs = mulOverflow(n_cameras, frames, &prod) ? UINT64_MAX : prod;
    }
    // At least one job keeps the group count above 0, which the divisions below need.
    if (jobs == 0) jobs = 1;
    if (jobs > 65535) jobs = 65535;
    p.threads = static_cast<std::uint16_t>(threads);
    p.jobs = static_cast<std::uint16_t>(jobs);
    p.groups = p.threads < p.jobs ? p.threads : p.jobs;
    // With 8 threads and 3 jobs, base is 2 and extra 2, so the groups get 3, 3 and 2 workers.
    p.base_workers = static_cast<std::uint16_t>(p.threads / p.groups);
    p.extra = static_cast<std::uint16_t>(p.threads % p.groups);
    return p;
}

std::uint64_t callFrameCount(const MeshView* meshes, std::uint64_t n) noexcept {
    return meshExtent(meshes, static_cast<std::size_t>(n)).frames;
}

}  // namespace kavri
