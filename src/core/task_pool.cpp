#include "core/task_pool.h"

#include <cstring>
#include <new>

namespace kavri {

Err TaskPool::start(std::uint16_t async_workers) noexcept {
    if (async_workers == 0) return Err::Ok;
    ring_ = new (std::nothrow) Entry[kQueueCapacity];
    threads_ = new (std::nothrow) PlatformThread[async_workers];
    if (!ring_ || !threads_) {
        shutdown();
        return Err::OutOfMemory;
    }
    for (std::uint16_t i = 0; i < async_workers; ++i) {
        Err e = startThread(&TaskPool::workerMain, this, &threads_[i]);
        if (e != Err::Ok) {
            shutdown();
            return e;
        }
        worker_count_ = static_cast<std::uint16_t>(i + 1);
    }
    return Err::Ok;
}

void TaskPool::shutdown() noexcept {
    if (threads_) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stop_ = true;
        }
        work_cv_.notify_all();
        for (std::uint16_t i = 0; i < worker_count_; ++i) joinThread(threads_[i]);
        delete[] threads_;
        threads_ = nullptr;
    }
    delete[] ring_;
    ring_ = nullptr;
    worker_count_ = 0;
    head_ = size_ = 0;
    stop_ = false;
}

bool TaskPool::popLocked(Entry* out) noexcept {
    if (size_ == 0) return false;
    std::memcpy(static_cast<void*>(out), &ring_[head_], sizeof(Entry));
    head_ = (head_ + 1) % kQueueCapacity;
    --size_;
    return true;
}

void TaskPool::runEntry(Entry& e) noexcept {
    bool skip;
    {
        std::lock_guard<std::mutex> lk(mu_);
        skip = e.group->cancelled;
    }
    if (!skip) e.fn(e.record);
    std::lock_guard<std::mutex> lk(mu_);
    if (--e.group->pending == 0) done_cv_.notify_all();
}

void TaskPool::workerMain(void* self) noexcept {
    auto* pool = static_cast<TaskPool*>(self);
    Entry e;
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(pool->mu_);
            pool->work_cv_.wait(lk, [&] { return pool->stop_ || pool->size_ > 0; });
            if (!pool->popLocked(&e)) return;  // stop with an empty queue
        }
        pool->runEntry(e);
    }
}

void TaskPool::startTask(TaskGroup& g, const void* record, std::size_t bytes, TaskFn fn) noexcept {
    g.any_started = true;
    alignas(16) unsigned char local[kMaxRecordBytes];
    if (bytes > kMaxRecordBytes) bytes = kMaxRecordBytes;
    if (worker_count_ > 0) {
        std::unique_lock<std::mutex> lk(mu_);
        if (size_ < kQueueCapacity) {
            Entry& e = ring_[(head_ + size_) % kQueueCapacity];
            e.fn = fn;
            e.group = &g;
            std::memcpy(e.record, record, bytes);
            ++size_;
            ++g.pending;
            const bool helpers = helpers_waiting_ > 0;
            lk.unlock();
            work_cv_.notify_one();
            if (helpers) done_cv_.notify_all();
            return;
        }
    }
    // No worker or a full queue: run it here and now.
    std::memcpy(local, record, bytes);
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (g.cancelled) return;
    }
    fn(local);
}

Err TaskPool::wait(TaskGroup& g) noexcept {
    std::unique_lock<std::mutex> lk(mu_);
    Entry e;
    while (g.pending > 0) {
        if (popLocked(&e)) {
            lk.unlock();
            runEntry(e);
            lk.lock();
            continue;
        }
        ++helpers_waiting_;
        done_cv_.wait(lk);
        --helpers_waiting_;
    }
    return g.cancelled ? Err::Canceled : Err::Ok;
}

void TaskPool::cancel(TaskGroup& g) noexcept {
    std::lock_guard<std::mutex> lk(mu_);
    g.cancelled = true;
}

}  // namespace kavri
