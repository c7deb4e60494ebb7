#include "core/platform_thread.h"

#include "core/clock.h"

#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <cerrno>
#include <mutex>
#include <utility>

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

namespace {

struct KeptMapping {
    unsigned char* base;
    std::uint32_t slots;
};

// The mappings kept by sets with Reuse::keep; handed back at process exit
// (a set ending after that unmaps its own).
class StackKeeper {
public:
    ~StackKeeper() { handBack(true); }
    // Unmaps every kept mapping; with `close`, keeps none from then on.
    void handBack(bool close) noexcept {
        KeptMapping all[kKeptStackSets];
        std::uint32_t n;
        {
            std::lock_guard<std::mutex> lk(mu_);
            n = count_;
            for (std::uint32_t i = 0; i < n; ++i) all[i] = kept_[i];
            count_ = 0;
            if (close) closed_ = true;
        }
        for (std::uint32_t i = 0; i < n; ++i) munmap(all[i].base, kStackSlotBytes * all[i].slots);
    }
    // The kept mapping of the fewest stacks not below `count`; base null
    // where none has as many.
    KeptMapping take(std::uint32_t count) noexcept {
        std::lock_guard<std::mutex> lk(mu_);
        std::uint32_t best = count_;
        for (std::uint32_t i = 0; i < count_; ++i)
            if (kept_[i].slots >= count && (best == count_ || kept_[i].slots < kept_[best].slots)) best = i;
        if (best == count_) return {nullptr, 0};
        const KeptMapping m = kept_[best];
        kept_[best] = kept_[--count_];
        return m;
    }
    // Keeps `m`, or hands back the mapping of the fewest stacks where
    // kKeptStackSets are kept already (`m` itself where it has no more).
    void keep(KeptMapping m) noexcept {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (!closed_) {
                if (count_ < kKeptStackSets) {
                    kept_[count_++] = m;
                    return;
                }
                std::uint32_t least = 0;
                for (std::uint32_t i = 1; i < count_; ++i)
                    if (kept_[i].slots < kept_[least].slots) least = i;
                if (kept_[least].slots < m.slots) std::swap(kept_[least], m);
            }
        }
        munmap(m.base, kStackSlotBytes * m.slots);
    }
    KeptStacks kept() noexcept {
        std::lock_guard<std::mutex> lk(mu_);
        KeptStacks k{count_, 0};
        for (std::uint32_t i = 0; i < count_; ++i) k.stacks += kept_[i].slots;
        return k;
    }

private:
    std::mutex mu_;
    KeptMapping kept_[kKeptStackSets] = {};
    std::uint32_t count_ = 0;
    bool closed_ = false;
};

StackKeeper& stackKeeper() noexcept {
    static StackKeeper keeper;
    return keeper;
}

}  // namespace

Err ThreadStacks::map(std::uint32_t count) noexcept {
    unmap();
    if (count == 0) return Err::Ok;
    if (reuse_ == Reuse::keep) {
        const KeptMapping m = stackKeeper().take(count);
        if (m.base) {
            base_ = m.base;
            slots_ = m.slots;
            count_ = count;
            return Err::Ok;
        }
    }
    const std::size_t bytes = kStackSlotBytes * count;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
    if (p == MAP_FAILED) return Err::SystemResources;
    base_ = static_cast<unsigned char*>(p);
    count_ = count;
    slots_ = count;
    // Stacks grow down: each slot's guard page is at its low end.
    bool markers = true;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!installGuard(base_ + i * kStackSlotBytes, markers)) {
            // Not kept: a mapping without all its guards.
            munmap(base_, bytes);
            base_ = nullptr;
            count_ = 0;
            slots_ = 0;
            return Err::SystemResources;
        }
    return Err::Ok;
}

void ThreadStacks::unmap() noexcept {
    if (base_) {
        if (reuse_ == Reuse::keep)
            stackKeeper().keep({base_, slots_});
        else
            munmap(base_, kStackSlotBytes * slots_);
    }
    base_ = nullptr;
    count_ = 0;
    slots_ = 0;
}

KeptStacks keptStacks() noexcept { return stackKeeper().kept(); }
void handBackKeptStacks() noexcept { stackKeeper().handBack(false); }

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
