/*
 * Owns a task pool and a group record for each render group of a call. Creation starts the pools'
 * threads, a later wait collects their start errors, and teardown shuts the pools down before
 * freeing them.
 */
#include "render/render_groups.h"

#include <new>

namespace kavri {

Err RenderGroupSet::create(const ThreadPlan& plan) noexcept {
    destroy();
    pools_ = new (std::nothrow) TaskPool[plan.groups];
    if (!pools_) return Err::OutOfMemory;
    if (Err e = allocArray(gpa(), plan.groups, &groups_); e != Err::Ok) {
        delete[] pools_;
        pools_ = nullptr;
        return e;
    }
    // Set only once both arrays exist, since the other methods index them up to count_.
    count_ = plan.groups;
    for (std::uint16_t g = 0; g < plan.groups; ++g) groups_[g] = RenderGroup{&pools_[g], 1};
    for (std::uint16_t g = 0; g < plan.groups; ++g) {
        const std::uint16_t w = plan.workersOfGroup(g);
        // The group's own thread is one of its w workers, so 4 workers need 3 pool threads.
        KAVRI_TRY(pools_[g].start(static_cast<std::uint16_t>(w - 1)));
        groups_[g].worker_count = w;
    }
    return Err::Ok;
}

Err RenderGroupSet::started() noexcept {
    Err first = Err::Ok;
    for (std::uint16_t g = 0; g < count_; ++g) {
        const Err e = pools_[g].started();
        // The loop goes on after an error so that every pool is waited for.
        if (first == Err::Ok) first = e;
    }
    return first;
}

void RenderGroupSet::stopWorkers() noexcept {
    for (std::uint16_t g = 0; g < count_; ++g) pools_[g].requestStop();
}

void RenderGroupSet::destroy() noexcept {
    for (std::uint16_t g = 0; g < count_; ++g) pools_[g].shutdown();
    freeArray(gpa(), groups_, count_);
    delete[] pools_;
    pools_ = nullptr;
    groups_ = nullptr;
    count_ = 0;
}

}  // namespace kavri
