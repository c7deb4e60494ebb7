#include "core/platform_thread.h"

#include "core/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace kavri {

namespace {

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

}  // namespace

Err startThread(void (*entry)(void*), void* arg, PlatformThread* out) noexcept {
    out->started = false;
    auto* start = new (std::nothrow) ThreadStart{entry, arg};
    if (!start) return Err::OutOfMemory;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return Err::SystemResources;
    }
    // A refused stack or guard size leaves the system default in place.
    (void)pthread_attr_setstacksize(&attr, kThreadStackBytes);
    (void)pthread_attr_setguardsize(&attr, kThreadGuardBytes);
    int rc = pthread_create(&out->handle, &attr, threadTrampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return rc == EAGAIN ? Err::SystemResources : Err::Unexpected;
    }
    out->started = true;
    return Err::Ok;
}

void joinThread(PlatformThread& t) noexcept {
    if (!t.started) return;
    pthread_join(t.handle, nullptr);
    t.started = false;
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
