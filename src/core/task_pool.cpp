#include "core/task_pool.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace kavri {

namespace {

// How long an idle thread watches for work before it sleeps. The serial
// steps between the loops of one frame mostly take less; a sleeping thread
// costs a wake-up (tens of microseconds, a scheduler slice on a busy
// machine) when the next loop starts. A pool with more threads than CPUs
// watches only briefly: there the watchers take the CPUs of the threads
// that have work.
constexpr auto kSpin = std::chrono::microseconds(200);
constexpr auto kSpinOversubscribed = std::chrono::microseconds(50);

inline void cpuPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Watches `ready` for at most `spin`; true when it became true.
template <class Ready>
bool spinUntil(std::chrono::microseconds spin, Ready ready) noexcept {
    const auto until = std::chrono::steady_clock::now() + spin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            cpuPause();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
        // Lets a thread that has work run first on a busy machine.
        std::this_thread::yield();
    }
}

}  // namespace

Err TaskPool::start(std::uint16_t async_workers) noexcept {
    if (async_workers == 0) return Err::Ok;
    ring_ = new (std::nothrow) Entry[kQueueCapacity];
    threads_ = new (std::nothrow) PlatformThread[async_workers];
    if (!ring_ || !threads_) {
        shutdown();
        return Err::OutOfMemory;
    }
    if (Err e = stacks_.map(async_workers); e != Err::Ok) {
        shutdown();
        return e;
    }
    worker_count_ = async_workers;
    spin_ = std::uint32_t{async_workers} + 1 <= affinityCpuCount() ? kSpin : kSpinOversubscribed;
    next_start_.store(1, std::memory_order_relaxed);
    if (Err e = stacks_.start(0, &TaskPool::startingWorkerMain, this, &threads_[0]); e != Err::Ok) {
        next_start_.store(worker_count_, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lk(mu_);
            settled_ = worker_count_;
        }
        shutdown();
        return e;
    }
    // Settled here, not by the first worker itself: `started` must not wait
    // for the scheduler to run the new thread.
    settleStart(Err::Ok);
    return Err::Ok;
}

void TaskPool::settleStart(Err e) noexcept {
    std::lock_guard<std::mutex> lk(mu_);
    if (e != Err::Ok && start_error_ == Err::Ok) start_error_ = e;
    if (++settled_ == worker_count_) settled_cv_.notify_all();
}

void TaskPool::startRemaining(bool run) noexcept {
    for (;;) {
        const std::uint32_t i = next_start_.fetch_add(1, std::memory_order_relaxed);
        if (i >= worker_count_) return;
        settleStart(run ? stacks_.start(i, &TaskPool::startingWorkerMain, this, &threads_[i]) : Err::Canceled);
    }
}

// The entry of every worker, the first and those started after it: each
// first helps start the workers not yet started, so the number of starting
// threads doubles as they come up. A thread start can cost hundreds of
// microseconds, and the first worker alone would bring the last of seven
// up only after all the others.
void TaskPool::startingWorkerMain(void* self) noexcept {
    auto* pool = static_cast<TaskPool*>(self);
    // Workers are woken many at once, by a thread that has work of its own.
    (void)runAsBatchThread();
    // A pool shut down meanwhile starts no more workers.
    if (!pool->stopping_.load(std::memory_order_relaxed)) pool->startRemaining(true);
    workerMain(self);
}

Err TaskPool::settleAll(bool run) noexcept {
    startRemaining(run);
    // Every handle is written before its start settles.
    std::unique_lock<std::mutex> lk(mu_);
    settled_cv_.wait(lk, [&] { return settled_ >= worker_count_; });
    return start_error_;
}

Err TaskPool::started() noexcept {
    if (!threads_) return Err::Ok;
    return settleAll(true);
}

void TaskPool::requestStop() noexcept {
    if (!threads_) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
        stopping_.store(true, std::memory_order_relaxed);
        work_wake_.advance();
    }
    work_wake_.wakeAll();
}

void TaskPool::shutdown() noexcept {
    if (threads_) {
        requestStop();
        (void)settleAll(false);
        for (std::uint16_t i = 0; i < worker_count_; ++i) joinThread(threads_[i]);
        delete[] threads_;
        threads_ = nullptr;
    }
    stacks_.unmap();
    delete[] ring_;
    ring_ = nullptr;
    worker_count_ = 0;
    settled_ = 0;
    next_start_.store(0, std::memory_order_relaxed);
    start_error_ = Err::Ok;
    head_ = size_ = 0;
    queued_.store(0, std::memory_order_relaxed);
    stop_ = false;
    stopping_.store(false, std::memory_order_relaxed);
}

bool TaskPool::popLocked(Entry* out) noexcept {
    if (size_ == 0) return false;
    std::memcpy(static_cast<void*>(out), &ring_[head_], sizeof(Entry));
    head_ = (head_ + 1) % kQueueCapacity;
    --size_;
    queued_.store(size_, std::memory_order_relaxed);
    return true;
}

bool TaskPool::popOwnLocked(const TaskGroup& g, Entry* out) noexcept {
    std::size_t k = 0;
    while (k < size_ && ring_[(head_ + k) % kQueueCapacity].group != &g) ++k;
    if (k == size_) return popLocked(out);
    std::memcpy(static_cast<void*>(out), &ring_[(head_ + k) % kQueueCapacity], sizeof(Entry));
    // The entries queued before it move up one place, in their order.
    for (; k > 0; --k)
        std::memcpy(static_cast<void*>(&ring_[(head_ + k) % kQueueCapacity]),
                    &ring_[(head_ + k - 1) % kQueueCapacity], sizeof(Entry));
    head_ = (head_ + 1) % kQueueCapacity;
    --size_;
    queued_.store(size_, std::memory_order_relaxed);
    return true;
}

void TaskPool::runEntry(Entry& e, bool skip) noexcept {
    TaskGroup* const g = e.group;
    if (!skip) e.fn(e.record);
    // Only the group's last task takes the mutex, to advance the count its
    // waiters sleep on: a waiter takes its ticket under the mutex after
    // finding tasks pending, so an advance made under the mutex after the
    // count reached zero is never missed. The group may be gone once the
    // count is zero.
    if (g->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        done_wake_.advance();
    }
    done_wake_.wakeAll();
}

void TaskPool::workerMain(void* self) noexcept {
    auto* pool = static_cast<TaskPool*>(self);
    Entry e;
    bool skip;
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(pool->mu_);
            if (pool->size_ == 0 && !pool->stop_) {
                lk.unlock();
                spinUntil(pool->spin_, [&] {
                    return pool->queued_.load(std::memory_order_relaxed) > 0 ||
                           pool->stopping_.load(std::memory_order_relaxed);
                });
                lk.lock();
            }
            while (!pool->stop_ && pool->size_ == 0) {
                const std::uint32_t ticket = pool->work_wake_.ticket();
                lk.unlock();
                pool->work_wake_.sleep(ticket);
                lk.lock();
            }
            if (!pool->popLocked(&e)) return;  // stop with an empty queue
            skip = e.group->cancelled;
        }
        pool->runEntry(e, skip);
    }
}

void TaskPool::startTask(TaskGroup& g, const void* record, std::size_t bytes, TaskFn fn) noexcept {
    startTasks(g, record, bytes, kMaxRecordBytes, 1, fn);
}

void TaskPool::startTasks(TaskGroup& g, const void* record, std::size_t bytes, std::size_t index_at,
                          std::uint64_t count, TaskFn fn) noexcept {
    if (count == 0) return;
    g.any_started = true;
    if (bytes > kMaxRecordBytes) bytes = kMaxRecordBytes;
    const bool stamp = index_at <= bytes && bytes - index_at >= sizeof(std::uint64_t);
    std::uint64_t i = 0;
    if (worker_count_ > 0) {
        bool helpers;
        {
            std::lock_guard<std::mutex> lk(mu_);
            for (; i < count && size_ < kQueueCapacity; ++i) {
                Entry& e = ring_[(head_ + size_) % kQueueCapacity];
                e.fn = fn;
                e.group = &g;
                std::memcpy(e.record, record, bytes);
                if (stamp) std::memcpy(e.record + index_at, &i, sizeof i);
                ++size_;
            }
            queued_.store(size_, std::memory_order_relaxed);
            g.pending.fetch_add(i, std::memory_order_relaxed);
            helpers = helpers_waiting_ > 0 && i > 0;
            if (i > 0) work_wake_.advance();
            if (helpers) done_wake_.advance();
        }
        if (i == 1)
            work_wake_.wakeOne();
        else if (i > 1)
            work_wake_.wakeAll();
        if (helpers) done_wake_.wakeAll();
    }
    // No worker thread, or a full queue: the rest run here and now.
    alignas(16) unsigned char local[kMaxRecordBytes];
    for (; i < count; ++i) {
        std::memcpy(local, record, bytes);
        if (stamp) std::memcpy(local + index_at, &i, sizeof i);
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (g.cancelled) return;
        }
        fn(local);
    }
}

Err TaskPool::wait(TaskGroup& g) noexcept {
    std::unique_lock<std::mutex> lk(mu_);
    Entry e;
    // Acquire: the tasks' effects are seen once the count is seen at zero.
    while (g.pending.load(std::memory_order_acquire) > 0) {
        if (popOwnLocked(g, &e)) {
            const bool skip = e.group->cancelled;
            lk.unlock();
            runEntry(e, skip);
            lk.lock();
            continue;
        }
        lk.unlock();
        spinUntil(spin_, [&] {
            return g.pending.load(std::memory_order_relaxed) == 0 || queued_.load(std::memory_order_relaxed) > 0;
        });
        lk.lock();
        // Rechecked under the mutex: a change after this point is notified.
        if (g.pending.load(std::memory_order_relaxed) == 0 || size_ > 0) continue;
        ++helpers_waiting_;
        const std::uint32_t ticket = done_wake_.ticket();
        lk.unlock();
        done_wake_.sleep(ticket);
        lk.lock();
        --helpers_waiting_;
    }
    return g.cancelled ? Err::Canceled : Err::Ok;
}

void TaskPool::cancel(TaskGroup& g) noexcept {
    std::lock_guard<std::mutex> lk(mu_);
    g.cancelled = true;
}

}  // namespace kavri
