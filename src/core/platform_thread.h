// Operating-system threads with an explicit stack and guard size, the CPU
// count the process may use, and the monotonic clock.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "core/error.h"

namespace kavri {

inline constexpr std::size_t kThreadStackBytes = std::size_t{16} << 20;
inline constexpr std::size_t kThreadGuardBytes = 4096;

struct PlatformThread {
    pthread_t handle{};
    bool started = false;
};

// Starts entry(arg) on a new thread with a 16 MiB stack and a 4 KiB guard.
// SystemResources when the attributes cannot be set up or the system lacks
// the resources (EAGAIN), Unexpected for any other refusal.
Err startThread(void (*entry)(void*), void* arg, PlatformThread* out) noexcept;
// Joins a started thread and clears the handle; does nothing otherwise.
void joinThread(PlatformThread& t) noexcept;

// The stacks of a set of threads in one mapping: each 16 MiB with a 4 KiB
// guard page below it. A thread on one of them leaves its stack to the
// mapping: the system neither returns its pages at the thread's exit nor
// maps and unmaps a stack per thread, so a set started and joined per call
// costs one mapping and one unmapping, the latter once every thread is
// joined (no other thread of the set still runs to be interrupted by it).
class ThreadStacks {
public:
    ThreadStacks() = default;
    ~ThreadStacks() { unmap(); }
    ThreadStacks(const ThreadStacks&) = delete;
    ThreadStacks& operator=(const ThreadStacks&) = delete;

    // Maps `count` stacks; SystemResources when the system refuses.
    Err map(std::uint32_t count) noexcept;
    // Unmaps them: only once no thread runs on any of them.
    void unmap() noexcept;
    std::uint32_t count() const noexcept { return count_; }

    // Starts entry(arg) on stack i, as startThread does.
    Err start(std::uint32_t i, void (*entry)(void*), void* arg, PlatformThread* out) const noexcept;

private:
    unsigned char* base_ = nullptr;
    std::uint32_t count_ = 0;
};

// Makes the calling thread, where it runs under the normal time-sharing
// policy, a batch thread (SCHED_BATCH, the same nice value): the scheduler
// never lets it preempt, on its wake-up, the thread that woke it, and shares
// the CPUs with it as before otherwise. A thread that wakes many such
// threads at once (a loop's start) so wakes them all without being put off
// its CPU halfway (each woken thread would otherwise take the CPU of the
// waker as soon as it is placed there). False where the thread keeps its
// policy (another policy, or the system refuses).
bool runAsBatchThread() noexcept;

// Number of CPUs in the calling thread's affinity mask (up to 1024); 0 when
// the query fails.
std::uint32_t affinityCpuCount() noexcept;

// Monotonic clock in nanoseconds; 0 when the system clock cannot be read.
std::int64_t monoNowNs() noexcept;

// Processor hint for spin-wait loops.
inline void spinPause() noexcept { __builtin_ia32_pause(); }

}  // namespace kavri
