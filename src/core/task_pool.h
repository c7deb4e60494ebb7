// The task runtime of a render group: a few worker threads (16 MiB stacks)
// with task groups. The workers come up while the starter goes on: it
// starts the first, and every worker that comes up helps start the ones not
// yet started (their count doubles), so a call's set-up overlaps their
// start-up; `started` starts any not yet reached and reports whether all
// came up. Until then the threads that exist,
// and any thread waiting for a group, run the tasks. Starting a task copies its record, so a record on the
// starter's stack can be refilled at once. A task may run at once on the
// starting thread (no worker thread, or the queue is full): callers get the
// same result either way. A thread waiting for a group runs queued tasks
// itself, its own group's first, so loops nested inside tasks cannot
// deadlock and a loop's caller does not take on work queued before it. An
// idle worker, and a thread waiting for its group, first watches for work
// for a couple of hundred microseconds (the next loop of a frame usually
// starts within that time, and waking a sleeping thread costs more than a
// short loop; a pool with more threads than CPUs watches a quarter of
// that), then sleeps on a wake count (below): idle workers never spin for
// longer. The tasks of a loop are queued together, with one wake-up for
// all; the workers run as batch threads (runAsBatchThread), so that the
// thread waking them keeps its CPU until every one is woken and then runs
// its own share of the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/error.h"
#include "core/platform_thread.h"

namespace kavri {

class TaskPool;

// A count that sleeping threads wait on, for a condition guarded by a mutex:
// a sleeper takes a ticket where it finds the condition false (holding the
// mutex), lets the mutex go and sleeps while the count still equals its
// ticket; a waker advances the count where it makes the condition true
// (holding the mutex) and wakes the sleepers once it has let the mutex go.
// A sleeper that took its ticket before the advance never misses it, and
// any wake may be spurious, so sleepers recheck the condition. Unlike a
// condition variable's notification, a wake never waits for anything: the
// C library's condition variable first waits until the threads it woke
// before have run (left their wait), which on a busy machine holds the
// waker for scheduler slices while those threads wait for a CPU. The count
// wraps (a sleeper would miss only exactly 2^32 advances in between).
class WakeCount {
public:
    std::uint32_t ticket() const noexcept { return count_.load(std::memory_order_relaxed); }
    void advance() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void sleep(std::uint32_t ticket) const noexcept { count_.wait(ticket, std::memory_order_relaxed); }
    void wakeOne() noexcept { count_.notify_one(); }
    void wakeAll() noexcept { count_.notify_all(); }

private:
    std::atomic<std::uint32_t> count_{0};
};

// A set of started tasks that can be waited for and cancelled.
struct TaskGroup {
    // Changed under the pool's mutex; read without it while spinning.
    std::atomic<std::uint64_t> pending{0};
    bool cancelled = false;     // guarded by the pool's mutex
    bool any_started = false;   // touched by the starting thread only
};

using TaskFn = void (*)(void* record);

class TaskPool {
public:
    static constexpr std::size_t kMaxRecordBytes = 128;
    static constexpr std::size_t kQueueCapacity = 256;

    TaskPool() = default;
    ~TaskPool() { shutdown(); }
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Starts `async_workers` worker threads (0: every task runs inline):
    // returns once the first is started, which starts the rest.
    Err start(std::uint16_t async_workers) noexcept;
    // Starts the workers not yet started and waits until every worker has
    // been started or refused; the first refusal, if any.
    Err started() noexcept;
    // Lets the workers finish the queued tasks and joins them. Workers still
    // watching for work see it at once.
    void shutdown() noexcept;
    // The first half of shutdown: tells the workers to exit once the queue
    // is empty (and to start no more workers) without waiting for them, so
    // the caller can do other work while they wind down; shutdown joins
    // them. Tasks started after it are still run: by a worker that has not
    // exited yet, else by the thread waiting for their group (so a stop
    // before the last loops of a call only changes which threads run them).
    void requestStop() noexcept;

    // Copies the record (at most kMaxRecordBytes, 8-byte aligned copy) and
    // queues fn on it as a member of the group.
    void startTask(TaskGroup& g, const void* record, std::size_t bytes, TaskFn fn) noexcept;
    // Starts `count` tasks of fn on copies of one record, copy i with i
    // stored in its std::uint64_t field at byte `index_at`: queued under one
    // lock, with one wake-up of the sleeping workers for all of them.
    void startTasks(TaskGroup& g, const void* record, std::size_t bytes, std::size_t index_at, std::uint64_t count,
                    TaskFn fn) noexcept;
    // Returns when every task of the group has ended; Canceled when the
    // group was cancelled meanwhile.
    Err wait(TaskGroup& g) noexcept;
    // Tasks of the group that have not started are dropped.
    void cancel(TaskGroup& g) noexcept;

    std::uint16_t asyncWorkers() const noexcept { return worker_count_; }

private:
    struct Entry {
        TaskFn fn;
        TaskGroup* group;
        alignas(16) unsigned char record[kMaxRecordBytes];
    };
    static void workerMain(void* self) noexcept;
    static void startingWorkerMain(void* self) noexcept;  // every worker's entry
    // Claims the workers not yet claimed one by one and starts them (or,
    // with `run` false, settles them unstarted).
    void startRemaining(bool run) noexcept;
    // One start settled (started or refused with `e`).
    void settleStart(Err e) noexcept;
    // Starts (run) or cancels the workers not yet started and waits until
    // every start has settled; the first refusal, if any.
    Err settleAll(bool run) noexcept;
    bool popLocked(Entry* out) noexcept;
    // The first queued task of `g`, else the first queued task: a thread
    // waiting for its group runs that group's tasks before any queued
    // ahead of them (a loop's tasks queued behind the backing of a block
    // would otherwise have its caller clear pages while the loop waits).
    bool popOwnLocked(const TaskGroup& g, Entry* out) noexcept;
    // Runs a popped task, unless its group was cancelled when it was popped
    // (`skip`), and counts it done.
    void runEntry(Entry& e, bool skip) noexcept;

    std::mutex mu_;
    WakeCount work_wake_;  // a task was queued, or stop
    WakeCount done_wake_;  // a group finished, or a task was queued for helping waiters
    Entry* ring_ = nullptr;
    std::size_t head_ = 0, size_ = 0;
    std::atomic<std::size_t> queued_{0};  // size_, for watching without the mutex
    std::uint32_t helpers_waiting_ = 0;
    bool stop_ = false;
    std::atomic<bool> stopping_{false};  // stop_, for watching without the mutex
    std::condition_variable settled_cv_;  // every start settled
    std::atomic<std::uint32_t> next_start_{0};  // next worker to be started
    std::uint16_t settled_ = 0;           // starts settled, guarded by mu_
    Err start_error_ = Err::Ok;           // guarded by mu_
    ThreadStacks stacks_{ThreadStacks::Reuse::keep};  // kept for the next pool
    PlatformThread* threads_ = nullptr;
    std::uint16_t worker_count_ = 0;
    std::chrono::microseconds spin_{0};  // how long idle threads watch for work
};

}  // namespace kavri
