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
//
// A set made with Reuse::keep does not unmap its mapping but keeps it for
// the process (up to kKeptStackSets mappings, those of the most stacks
// first): the next such set that needs no more stacks than a kept mapping
// has takes it, guards and touched pages as they are, instead of mapping
// anew. A render call that starts and joins its workers then neither maps
// nor unmaps their stacks (unmapping eight of them, once they were touched,
// costs a couple of hundred microseconds at the call's end), nor takes a
// fault on each page of a stack its workers touched in the last call. What
// is kept goes back at process exit.
class ThreadStacks {
public:
    enum class Reuse : std::uint8_t { none, keep };
    explicit ThreadStacks(Reuse reuse = Reuse::none) noexcept : reuse_(reuse) {}
    ~ThreadStacks() { unmap(); }
    ThreadStacks(const ThreadStacks&) = delete;
    ThreadStacks& operator=(const ThreadStacks&) = delete;

    // Maps `count` stacks (or, with Reuse::keep, takes a kept mapping of
    // at least `count`, the one of the fewest); SystemResources when the
    // system refuses.
    Err map(std::uint32_t count) noexcept;
    // Unmaps them (or keeps the mapping, above): only once no thread runs
    // on any of them.
    void unmap() noexcept;
    std::uint32_t count() const noexcept { return count_; }

    // Starts entry(arg) on stack i, as startThread does.
    Err start(std::uint32_t i, void (*entry)(void*), void* arg, PlatformThread* out) const noexcept;

private:
    unsigned char* base_ = nullptr;
    std::uint32_t count_ = 0;  // stacks in use
    std::uint32_t slots_ = 0;  // stacks mapped (a kept mapping may have more)
    Reuse reuse_;
};

// The most mappings kept for reuse by sets made with Reuse::keep.
inline constexpr std::uint32_t kKeptStackSets = 8;
// Mappings kept for reuse right now, and the stacks they hold.
struct KeptStacks {
    std::uint32_t sets = 0;
    std::uint32_t stacks = 0;
};
KeptStacks keptStacks() noexcept;
// Unmaps every kept mapping now (as at process exit).
void handBackKeptStacks() noexcept;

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
