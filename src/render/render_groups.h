// The render groups of a call: one task pool per group, started and shut
// down from the calling thread.
#pragma once

#include <cstdint>

#include "render/frame_job.h"
#include "render/thread_plan.h"

namespace kavri {

class RenderGroupSet {
public:
    RenderGroupSet() = default;
    ~RenderGroupSet() { destroy(); }
    RenderGroupSet(const RenderGroupSet&) = delete;
    RenderGroupSet& operator=(const RenderGroupSet&) = delete;

    // One task pool per group with worker_count - 1 threads of its own,
    // which come up while the caller goes on (see `started`).
    Err create(const ThreadPlan& plan) noexcept;
    // Waits until every pool's workers have been started; the first error.
    // Safe to call from several threads at once (each render group's
    // thread waits before its first raster stage).
    Err started() noexcept;
    // Tells every pool's workers to stop once the queued tasks are done,
    // without waiting for them (see TaskPool::requestStop).
    void stopWorkers() noexcept;
    // Shuts the pools down in group order and frees both arrays.
    void destroy() noexcept;

    const RenderGroup* groups() const noexcept { return groups_; }
    std::uint16_t count() const noexcept { return count_; }

private:
    TaskPool* pools_ = nullptr;
    RenderGroup* groups_ = nullptr;
    std::uint16_t count_ = 0;
};

}  // namespace kavri
