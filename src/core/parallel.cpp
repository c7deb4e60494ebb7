#include "core/parallel.h"

#include <cstddef>

namespace kavri {

namespace {

struct DynamicChunkTask {
    void* context;
    DynamicBody body;
    std::uint64_t worker_index;
    FirstErrorSlot* error_slot;
    std::atomic<std::uint64_t>* next_index;
    std::uint64_t count;
    std::uint64_t chunk;
};

struct StaticChunkTask {
    void* context;
    StaticBody body;
    std::uint64_t worker_index;
    std::uint64_t worker_count;
    std::uint64_t count;
};

void runDynamicChunks(const DynamicChunkTask& t) noexcept {
    for (;;) {
        if (t.error_slot->failed.load(std::memory_order_relaxed)) return;
        const std::uint64_t first = t.next_index->fetch_add(t.chunk, std::memory_order_relaxed);
        if (first >= t.count) return;
        const std::uint64_t end = t.count - first < t.chunk ? t.count : first + t.chunk;
        Err e = t.body(t.context, t.worker_index, first, end);
        if (e != Err::Ok) {
            t.error_slot->store(e);
            return;
        }
    }
}

// count * i / w without losing the high bits of the product.
std::uint64_t partBound(std::uint64_t count, std::uint64_t i, std::uint64_t w) noexcept {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(count) * i) / w);
}

void runStaticChunk(const StaticChunkTask& t) noexcept {
    const std::uint64_t first = partBound(t.count, t.worker_index, t.worker_count);
    const std::uint64_t end = partBound(t.count, t.worker_index + 1, t.worker_count);
    if (first != end) t.body(t.context, t.worker_index, first, end);
}

std::uint64_t workerCount(const WorkerPool& pool) noexcept { return pool.worker_count == 0 ? 1 : pool.worker_count; }

// The task pool's entry for a task record.
template <class Task, void (*run)(const Task&) noexcept>
void runRecord(void* rec) noexcept {
    run(*static_cast<Task*>(rec));
}

// Workers 0 .. w - 2 run the task on the pool and the calling thread runs
// worker w - 1; returns when every worker has ended (the task pool's wait
// error, if any, after cancelling the group).
template <class Task, void (*run)(const Task&) noexcept>
Err forkJoin(const WorkerPool& pool, Task& task) noexcept {
    // The task pool copies at most kMaxRecordBytes of a record.
    static_assert(sizeof(Task) <= TaskPool::kMaxRecordBytes);
    const std::uint64_t w = workerCount(pool);
    TaskGroup group;
    if (w > 1)
        pool.io->startTasks(group, &task, sizeof task, offsetof(Task, worker_index), w - 1, runRecord<Task, run>);
    if (pool.last && pool.io) pool.io->requestStop();
    task.worker_index = w - 1;
    run(task);
    if (group.any_started) {
        Err we = pool.io->wait(group);
        if (we != Err::Ok) {
            pool.io->cancel(group);
            return we;
        }
    }
    return Err::Ok;
}

}  // namespace

Err parallelForDynamic(WorkerPool pool, void* ctx, DynamicBody body, std::uint64_t count, std::uint64_t chunk) noexcept {
    if (count == 0) return Err::Ok;
    if (chunk == 0) chunk = 1;
    std::atomic<std::uint64_t> next{0};
    FirstErrorSlot slot;
    DynamicChunkTask task{ctx, body, 0, &slot, &next, count, chunk};
    KAVRI_TRY((forkJoin<DynamicChunkTask, runDynamicChunks>(pool, task)));
    return slot.read();
}

Err parallelForStatic(WorkerPool pool, void* ctx, StaticBody body, std::uint64_t count) noexcept {
    if (count == 0) return Err::Ok;
    StaticChunkTask task{ctx, body, 0, workerCount(pool), count};
    return forkJoin<StaticChunkTask, runStaticChunk>(pool, task);
}

Err reserveArena(WorkerPool pool, Arena& arena, std::size_t bytes, std::size_t touch) noexcept {
    if (pool.worker_count <= 1 || bytes < kHugePageBytes) return arena.reserve(bytes);
    struct Touch {
        WorkerPool pool;
        std::uint64_t step;
        std::size_t bytes;  // of the block's start, its header included
    };
    Touch t{pool, hugePagesAvailable() ? kHugePageBytes : 4096, Arena::blockStartBytes(touch)};
    return arena.reserve(
        bytes,
        [](void* ctx, void* block, std::size_t n) noexcept {
            const Touch& c = *static_cast<const Touch*>(ctx);
            auto* base = static_cast<unsigned char*>(block);
            // The block holds nothing yet: any byte of it may be written.
            // No more workers than pages: a block of a few huge pages wakes
            // only as many.
            // Pages are claimed one at a time: a worker that comes up late
            // (a call's first loops can start before all its workers run)
            // takes what is left instead of a fixed share the others wait for.
            const std::uint64_t pages = ((n < c.bytes ? n : c.bytes) + c.step - 1) / c.step;
            WorkerPool touchers = c.pool;
            if (touchers.worker_count > pages) touchers.worker_count = pages;
            const std::uint64_t chunk = c.step < kHugePageBytes ? 64 : 1;
            (void)parallelForDynamic(touchers, pages, chunk, [&](std::uint64_t, std::uint64_t a, std::uint64_t b) {
                for (std::uint64_t i = a; i < b; ++i) *reinterpret_cast<volatile unsigned char*>(base + i * c.step) = 0;
                return Err::Ok;
            });
        },
        &t);
}

std::uint64_t rasterChunkSize(std::uint64_t job_count, std::uint64_t workers) noexcept {
    const std::uint64_t q = 4 * (workers == 0 ? 1 : workers);
    const std::uint64_t c = (job_count + q - 1) / q;
    return c == 0 ? 1 : c;
}

}  // namespace kavri
