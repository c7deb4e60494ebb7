/*
 * Splits the range [0, count) among a pool's workers and calls a body on half-open pieces of it.
 * The dynamic loop claims chunks from a shared atomic cursor, so uneven work spreads out and a
 * body's error ends it early; the static loop gives each worker one fixed part. In both, the
 * calling thread runs as the last worker, then waits for the tasks, since the dynamic ones use
 * locals of its frame.
 */
#include "render/parallel.h"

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

// The task pool copies at most kMaxRecordBytes of a record.
static_assert(sizeof(DynamicChunkTask) <= TaskPool::kMaxRecordBytes);
static_assert(sizeof(StaticChunkTask) <= TaskPool::kMaxRecordBytes);

void runDynamicChunks(const DynamicChunkTask& t) noexcept {
    for (;;) {
        if (t.error_slot->failed.load(std::memory_order_relaxed)) return;
        // Each claim belongs to one worker. With count 10 and chunk 4 the claims are [0, 4), [4,
        // 8) and [8, 10); one starting at 12 ends its worker.
        const std::uint64_t first = t.next_index->fetch_add(t.chunk, std::memory_order_relaxed);
        if (first >= t.count) return;
        // Comparing the remainder first keeps first + chunk from overflowing.
        const std::uint64_t end = t.count - first < t.chunk ? t.count : first + t.chunk;
        Err e = t.body(t.context, t.worker_index, first, end);
        if (e != Err::Ok) {
            t.error_slot->store(e);
            return;
        }
    }
}

void runDynamicChunksTask(void* rec) noexcept { runDynamicChunks(*static_cast<DynamicChunkTask*>(rec)); }

// count * i / w without losing the high bits of the product.
std::uint64_t partBound(std::uint64_t count, std::uint64_t i, std::uint64_t w) noexcept {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(count) * i) / w);
}

void runStaticChunk(const StaticChunkTask& t) noexcept {
    // Neighbours share a bound, so parts neither overlap nor leave gaps: 10 items on 4 workers
    // give bounds 0, 2, 5, 7, 10. With fewer items than workers some parts are empty and skip the
    // body.
    const std::uint64_t first = partBound(t.count, t.worker_index, t.worker_count);
    const std::uint64_t end = partBound(t.count, t.worker_index + 1, t.worker_count);
    if (first != end) t.body(t.context, t.worker_index, first, end);
}

void runStaticChunkTask(void* rec) noexcept { runStaticChunk(*static_cast<StaticChunkTask*>(rec)); }

}  // namespace

Err parallelForDynamic(WorkerPool pool, void* ctx, DynamicBody body, std::uint64_t count, std::uint64_t chunk) noexcept {
    if (count == 0) return Err::Ok;
    if (chunk == 0) chunk = 1;
    const std::uint64_t w = pool.worker_count == 0 ? 1 : pool.worker_count;
    std::atomic<std::uint64_t> next{0};
    FirstErrorSlot slot;
    TaskGroup group;
    DynamicChunkTask task{ctx, body, 0, &slot, &next, count, chunk};
    for (std::uint64_t i = 0; i + 1 < w; ++i) {
        task.worker_index = i;
        pool.io->startTask(group, &task, sizeof task, runDynamicChunksTask);
    }
    // The indices 0 to w - 1 are each used once, so a body can keep state per worker index.
    task.worker_index = w - 1;
    runDynamicChunks(task);
    if (group.any_started) {
        Err we = pool.io->wait(group);
        if (we != Err::Ok) {
            pool.io->cancel(group);
            return we;
        }
    }
    Err e = slot.read();
    if (e != Err::Ok && group.any_started) pool.io->cancel(group);
    return e;
}

Err parallelForStatic(WorkerPool pool, void* ctx, StaticBody body, std::uint64_t count) noexcept {
    if (count == 0) return Err::Ok;
    const std::uint64_t w = pool.worker_count == 0 ? 1 : pool.worker_count;
    TaskGroup group;
    StaticChunkTask task{ctx, body, 0, w, count};
    for (std::uint64_t i = 0; i + 1 < w; ++i) {
        task.worker_index = i;
        pool.io->startTask(group, &task, sizeof task, runStaticChunkTask);
    }
    task.worker_index = w - 1;
    runStaticChunk(task);
    if (group.any_started) {
        Err we = pool.io->wait(group);
        if (we != Err::Ok) {
            pool.io->cancel(group);
            return we;
        }
    }
    return Err::Ok;
}

// Rounds job_count / (4 * workers) up, for about four chunks per worker: 100 jobs on 8 workers
// give (100 + 31) / 32 = 4.
std::uint64_t rasterChunkSize(std::uint64_t job_count, std::uint64_t workers) noexcept {
    const std::uint64_t q = 4 * (workers == 0 ? 1 : workers);
    const std::uint64_t c = (job_count + q - 1) / q;
    return c == 0 ? 1 : c;
}

}  // namespace kavri
