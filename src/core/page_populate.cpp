#include "core/page_populate.h"

#include <atomic>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace kavri {

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// A request of the population: a huge page's worth.
constexpr std::size_t kStep = std::size_t{2} << 20;
// Workers backing one span at once: the kernel clears fresh pages about
// twice as fast on two or three threads as on one, and no faster on more.
constexpr std::uint64_t kPopulateWorkers = 3;

// The requests of a span of `bytes`: its huge pages, the last one partial.
std::size_t stepsOf(std::size_t bytes) noexcept { return bytes / kStep + (bytes % kStep != 0); }

struct PopulateRecord {
    unsigned char* first;
    std::size_t bytes;
    std::atomic<std::size_t>* next_step;  // the next request to claim (see populateInOrder)
};

// Whole pages of the span, a huge page per request, the last first: the
// stages that write the block fill it from its start, so they fault its
// first pages themselves while this works towards them from the end.
void populate(void* rec) noexcept {
    const PopulateRecord& r = *static_cast<const PopulateRecord*>(rec);
    for (std::size_t end = r.bytes; end > 0;) {
        const std::size_t at = end > kStep ? (end - 1) / kStep * kStep : 0;
        if (madvise(r.first + at, end - at, MADV_POPULATE_WRITE) != 0) return;
        end = at;
    }
}

// One of several tasks backing a span of more than one request, the
// requests claimed one at a time in order from the second on: together they
// keep ahead of the stages that fill the block from its start, which meet
// pages already backed instead of pages still being backed (a thread that
// faults a huge page another is clearing clears one of its own). The first
// request's pages are left to the block's first writer, which writes there
// at once (an arena's header).
void populateInOrder(void* rec) noexcept {
    const PopulateRecord& r = *static_cast<const PopulateRecord*>(rec);
    const std::size_t steps = stepsOf(r.bytes);
    for (;;) {
        const std::size_t i = r.next_step->fetch_add(1, std::memory_order_relaxed);
        if (i >= steps) return;
        const std::size_t at = i * kStep, n = r.bytes - at < kStep ? r.bytes - at : kStep;
        if (madvise(r.first + at, n, MADV_POPULATE_WRITE) != 0) return;
    }
}

// The whole pages of [p, p + bytes); false when there are none.
bool wholePages(void* p, std::size_t bytes, PopulateRecord* out) noexcept {
    if (!p) return false;
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::uintptr_t page = page_size > 0 ? std::uintptr_t(page_size) : 4096;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (a + page - 1) / page * page;
    const std::uintptr_t end = (a + bytes) / page * page;
    if (end <= first || a + bytes < a) return false;
    *out = PopulateRecord{reinterpret_cast<unsigned char*>(first), std::size_t(end - first), nullptr};
    return true;
}

struct ReserveRecord {
    Arena* arena;
    std::size_t bytes;
    std::size_t touch;  // of the block's payload, at most bytes
};

// Sizes the arena and backs the pages of its new block's start.
void reserveAndPopulate(void* rec) noexcept {
    const ReserveRecord& r = *static_cast<const ReserveRecord*>(rec);
    PopulateRecord pages{};
    struct Span {
        std::size_t want;
        PopulateRecord* pages;
        bool any;
    } span{Arena::blockStartBytes(r.touch < r.bytes ? r.touch : r.bytes), &pages, false};
    (void)r.arena->reserve(
        r.bytes,
        [](void* ctx, void* block, std::size_t n) noexcept {
            auto& s = *static_cast<Span*>(ctx);
            s.any = wholePages(block, n < s.want ? n : s.want, s.pages);
        },
        &span);
    if (span.any) populate(&pages);
}

}  // namespace

void PagePopulate::start(TaskPool* pool, void* p, std::size_t bytes) noexcept {
    if (pool_ || !pool || pool->asyncWorkers() == 0) return;
    PopulateRecord rec{};
    if (!wholePages(p, bytes, &rec)) return;
    pool_ = pool;
    const std::uint64_t steps = stepsOf(rec.bytes);
    if (steps <= 1) {
        pool->startTask(group_, &rec, sizeof rec, populate);
        return;
    }
    std::uint64_t tasks = steps - 1 < kPopulateWorkers ? steps - 1 : kPopulateWorkers;
    if (tasks > pool->asyncWorkers()) tasks = pool->asyncWorkers();
    next_step_.store(1, std::memory_order_relaxed);
    rec.next_step = &next_step_;
    // Queued together: the tasks are copies of one record.
    pool->startTasks(group_, &rec, sizeof rec, TaskPool::kMaxRecordBytes, tasks, populateInOrder);
}

void PagePopulate::startReserve(TaskPool* pool, Arena& arena, std::size_t bytes, std::size_t touch) noexcept {
    if (pool_ || !pool || pool->asyncWorkers() == 0) {
        (void)arena.reserve(bytes);
        return;
    }
    const ReserveRecord rec{&arena, bytes, touch};
    pool_ = pool;
    pool->startTask(group_, &rec, sizeof rec, reserveAndPopulate);
}

void PagePopulate::finish() noexcept {
    if (!pool_) return;
    (void)pool_->wait(group_);
    pool_ = nullptr;
}

}  // namespace kavri
