#include "core/platform_thread.h"

#include "core/clock.h"

#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <cerrno>

namespace kavri {

namespace {

// A stack of ThreadStacks with its guard page.
constexpr std::size_t kStackSlotBytes = kThreadGuardBytes + kThreadStackBytes;

#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102
#endif

// Makes the guard page at `page` fault on any access: as a guard marker in
// the page tables where the kernel has them (the mapping stays one region,
// which the system maps and unmaps faster than one split in two by a
// protection change per guard), else by taking its access away. `markers`
// is cleared once the kernel refuses a marker, so later guards go straight
// to the protection change.
bool installGuard(unsigned char* page, bool& markers) noexcept {
    if (markers) {
        if (madvise(page, kThreadGuardBytes, MADV_GUARD_INSTALL) == 0) return true;
        markers = false;
    }
    return mprotect(page, kThreadGuardBytes, PROT_NONE) == 0;
}

struct ThreadStart {
    void (*entry)(void*);
    void* arg;
};

void* threadTrampoline(void* p) {
    ThreadStart s = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    s.entry(s.arg);
    return nullptr;
}

// Starts entry(arg) on a new thread: on `stack` (kThreadStackBytes) when
// given, else on a stack of the system's with the library's stack and
// guard size.
Err startOn(void* stack, void (*entry)(void*), void* arg, PlatformThread* out) noexcept {
    out->started = false;
    auto* start = new (std::nothrow) ThreadStart{entry, arg};
    if (!start) return Err::OutOfMemory;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return Err::SystemResources;
    }
    if (stack) {
        if (pthread_attr_setstack(&attr, stack, kThreadStackBytes) != 0) {
            pthread_attr_destroy(&attr);
            delete start;
            return Err::SystemResources;
        }
    } else {
        // A refused stack or guard size leaves the system default in place.
        (void)pthread_attr_setstacksize(&attr, kThreadStackBytes);
        (void)pthread_attr_setguardsize(&attr, kThreadGuardBytes);
    }
    int rc = pthread_create(&out->handle, &attr, threadTrampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return rc == EAGAIN ? Err::SystemResources : Err::Unexpected;
    }
    out->started = true;
    return Err::Ok;
}

}  // namespace

Err startThread(void (*entry)(void*), void* arg, PlatformThread* out) noexcept {
    return startOn(nullptr, entry, arg, out);
}

Err ThreadStacks::map(std::uint32_t count) noexcept {
    unmap();
    if (count == 0) return Err::Ok;
    const std::size_t bytes = kStackSlotBytes * count;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
    if (p == MAP_FAILED) return Err::SystemResources;
    base_ = static_cast<unsigned char*>(p);
    count_ = count;
    // Stacks grow down: each slot's guard page is at its low end.
    bool markers = true;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!installGuard(base_ + i * kStackSlotBytes, markers)) {
            unmap();
            return Err::SystemResources;
        }
    return Err::Ok;
}

void ThreadStacks::unmap() noexcept {
    if (base_) munmap(base_, kStackSlotBytes * count_);
    base_ = nullptr;
    count_ = 0;
}

Err ThreadStacks::start(std::uint32_t i, void (*entry)(void*), void* arg, PlatformThread* out) const noexcept {
    if (i >= count_) {
        out->started = false;
        return Err::Unexpected;
    }
    return startOn(base_ + i * kStackSlotBytes + kThreadGuardBytes, entry, arg, out);
}

void joinThread(PlatformThread& t) noexcept {
    if (!t.started) return;
    pthread_join(t.handle, nullptr);
    t.started = false;
}

bool runAsBatchThread() noexcept {
    if (sched_getscheduler(0) != SCHED_OTHER) return false;
    const sched_param none{};
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &none) == 0;
}

std::uint32_t affinityCpuCount() noexcept {
    cpu_set_t* set = CPU_ALLOC(1024);
    if (!set) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(1024);
    CPU_ZERO_S(bytes, set);
    std::uint32_t n = 0;
    if (sched_getaffinity(0, bytes, set) == 0) n = static_cast<std::uint32_t>(CPU_COUNT_S(bytes, set));
    CPU_FREE(set);
    return n;
}

std::int64_t monoNowNs() noexcept {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::uint64_t monoClockNs(void*) noexcept { return static_cast<std::uint64_t>(monoNowNs()); }

}  // namespace kavri
