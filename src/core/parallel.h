// Fork-join loops over [0, count) on a render group's task pool. The calling
// thread is always the last worker, so a loop of w workers occupies exactly
// w threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/alloc.h"
#include "core/error.h"
#include "core/platform_thread.h"
#include "core/task_pool.h"

namespace kavri {

struct WorkerPool {
    TaskPool* io = nullptr;
    std::uint64_t worker_count = 1;
    // The pool's last loop: once its tasks are queued, the pool's workers
    // are told to stop (TaskPool::requestStop), so that each exits as soon
    // as it finds no queued task, while the loop's tail still runs, instead
    // of watching for work and being woken to exit afterwards. A loop after
    // it still gives the same results, run by the threads that wait for it.
    bool last = false;
};

// First error among concurrent workers: the first code stored wins.
struct FirstErrorSlot {
    std::uint16_t code = 0;
    std::atomic<std::uint8_t> failed{0};
    std::atomic<std::uint8_t> lock{0};

    void store(Err e) noexcept {
        acquire();
        if (code == 0) {
            code = static_cast<std::uint16_t>(e);
            failed.store(1, std::memory_order_relaxed);
        }
        release();
    }
    Err read() noexcept {
        acquire();
        Err e = static_cast<Err>(code);
        release();
        return e;
    }
    void acquire() noexcept {
        std::uint8_t expected = 0;
        while (!lock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            expected = 0;
            spinPause();
        }
    }
    void release() noexcept { lock.store(0, std::memory_order_release); }
};

using DynamicBody = Err (*)(void* ctx, std::uint64_t worker, std::uint64_t first, std::uint64_t end);
using StaticBody = void (*)(void* ctx, std::uint64_t worker, std::uint64_t first, std::uint64_t end);

// Workers claim chunks of `chunk` indices from a shared counter; after the
// first body error no further chunk is handed out and that error is
// returned (a wait error of the task pool wins over it).
Err parallelForDynamic(WorkerPool pool, void* ctx, DynamicBody body, std::uint64_t count, std::uint64_t chunk) noexcept;
// Worker i of w gets [count i / w, count (i + 1) / w).
Err parallelForStatic(WorkerPool pool, void* ctx, StaticBody body, std::uint64_t count) noexcept;

// The same loops over a callable: body(worker, first, end), returning Err
// for the dynamic loop and nothing for the static one. The callable lives
// on the caller's stack for the whole loop.
template <class F>
Err parallelForDynamic(WorkerPool pool, std::uint64_t count, std::uint64_t chunk, F&& body) noexcept {
    using Fn = std::remove_reference_t<F>;
    return parallelForDynamic(
        pool, const_cast<void*>(static_cast<const void*>(&body)),
        [](void* c, std::uint64_t w, std::uint64_t a, std::uint64_t b) -> Err { return (*static_cast<Fn*>(c))(w, a, b); },
        count, chunk);
}

template <class F>
Err parallelForStatic(WorkerPool pool, std::uint64_t count, F&& body) noexcept {
    using Fn = std::remove_reference_t<F>;
    return parallelForStatic(
        pool, const_cast<void*>(static_cast<const void*>(&body)),
        [](void* c, std::uint64_t w, std::uint64_t a, std::uint64_t b) { (*static_cast<Fn*>(c))(w, a, b); }, count);
}

// Sizes `arena` once (Arena::reserve) and has the pool's workers take the
// first touch of a first block of a huge page or more, before the arena
// writes its header, the pages claimed as the workers come to them: one
// byte per huge page where the kernel grants them (each first touch clears
// a whole huge page), else one per page. The clearing of a fresh block is then spread over the workers
// instead of landing page by page on whichever stage writes it first, the
// header's page included. Only the pages of the block's first `touch`
// bytes are touched so (the header's at least): the rest are cleared by the
// kernel when, and only if, something writes them.
Err reserveArena(WorkerPool pool, Arena& arena, std::size_t bytes, std::size_t touch = SIZE_MAX) noexcept;

// Chunk size of the raster passes: about four chunks per worker.
std::uint64_t rasterChunkSize(std::uint64_t job_count, std::uint64_t workers) noexcept;

}  // namespace kavri
