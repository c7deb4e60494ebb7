// Workers of a task pool kept busy until a test lets them go, so that tasks
// it starts meanwhile stay queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/error.h"
#include "core/task_pool.h"

namespace kavri_test {

// Takes `count` workers of `pool`, each with a task of its own group that
// waits for release(); the constructor returns once all of them run.
// finish() lets them go and waits for their tasks.
class HeldWorkers {
public:
    HeldWorkers(kavri::TaskPool& pool, std::uint16_t count) : pool_(pool) {
        HeldWorkers* self = this;
        for (std::uint16_t w = 0; w < count; ++w) pool_.startTask(group_, &self, sizeof self, hold);
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return entered_ == count; });
    }
    HeldWorkers(const HeldWorkers&) = delete;
    ~HeldWorkers() { (void)finish(); }

    void release() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    kavri::Err finish() {
        release();
        return pool_.wait(group_);
    }

private:
    static void hold(void* p) {
        HeldWorkers& h = **static_cast<HeldWorkers**>(p);
        std::unique_lock<std::mutex> lk(h.mu_);
        ++h.entered_;
        h.cv_.notify_all();
        h.cv_.wait(lk, [&] { return h.open_; });
    }

    kavri::TaskPool& pool_;
    kavri::TaskGroup group_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint16_t entered_ = 0;
    bool open_ = false;
};

}  // namespace kavri_test
