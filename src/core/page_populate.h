// Fresh memory backed ahead of its first writes, off the calling thread.
// A fresh page costs its first writer a fault and a clearing of the page
// (a huge page: a couple of hundred microseconds on a virtual machine), and
// clearing gets only about twice as fast on two or three threads as on one.
// Workers of the pool ask the kernel to back a block's pages while the
// other threads go on with their work; whoever writes a page first still
// finds it zero, so contents and results are the same whichever thread
// gets to a page first. Where the kernel cannot populate ahead (older
// kernels), nothing happens and the pages are cleared as they are written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/alloc.h"
#include "core/task_pool.h"

namespace kavri {

class PagePopulate {
public:
    PagePopulate() = default;
    ~PagePopulate() { finish(); }
    PagePopulate(const PagePopulate&) = delete;
    PagePopulate& operator=(const PagePopulate&) = delete;

    // Queues the population of the whole pages of [p, p + bytes) on `pool`
    // (nothing without worker threads, or once started): a span of at most
    // a huge page by one worker, last page first; a larger one from its
    // second huge page on, in order, by up to three workers, its first huge
    // page left to whoever writes the block's start. The block must stay
    // mapped until finish() returns.
    void start(TaskPool* pool, void* p, std::size_t bytes) noexcept;
    // Queues on `pool` the sizing of `arena` (Arena::reserve of `bytes`)
    // followed by the backing of its new block's start as far as its first
    // `touch` bytes (at most `bytes`; its header included), so that the
    // calling thread takes neither the block's allocation nor the first
    // write of its header, whose fresh page would cost it a fault and a
    // clearing. The arena is thread-safe: an allocation from it before the
    // task has run only finds it unsized. Without worker threads (or once
    // started) the arena is sized here and nothing is backed. The arena
    // must outlive finish().
    void startReserve(TaskPool* pool, Arena& arena, std::size_t bytes, std::size_t touch = SIZE_MAX) noexcept;
    // Returns once the population has run (here, if no worker has taken it
    // yet).
    void finish() noexcept;

private:
    TaskPool* pool_ = nullptr;
    TaskGroup group_;
    std::atomic<std::size_t> next_step_{0};  // shared by the tasks of a span
};

}  // namespace kavri
