// The shared core: arrays, arenas, number conversion and formatting, and
// the guard pages of the workers' stacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "core/alloc.h"
#include "core/format.h"
#include "core/ndarray.h"
#include "core/numconv.h"
#include "core/numconv_lanes.h"
#include "core/page_populate.h"
#include "core/parallel.h"
#include "core/platform_thread.h"
#include "core/task_pool.h"
#include "resident_pages.h"

using namespace kavri;

namespace {

TEST(NdArray, ShapesStridesAndSubviews) {
    Arena a;
    NdArray v;
    ASSERT_EQ(createNdArray(a, {2, 0, 5}, &v), Err::Ok);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.strides[0], 0u);
    EXPECT_EQ(v.strides[1], 5u);
    EXPECT_EQ(v.strides[2], 1u);
    ASSERT_EQ(createNdArray(a, {3, 4, 5}, &v), Err::Ok);
    EXPECT_EQ(v.count, 60u);
    EXPECT_EQ(v.strides[0], 20u);
    NdArray w;
    ASSERT_EQ(createNdArray(a, {2, 3, 4, 5}, &w), Err::Ok);
    NdArray sub = getNdArraySubview(w, 1, 2);
    EXPECT_EQ(sub.ndim, 2);
    EXPECT_EQ(sub.shape[0], 4u);
    EXPECT_EQ(sub.shape[1], 5u);
    EXPECT_EQ(sub.strides[0], 5u);
    EXPECT_EQ(sub.count, 20u);
    EXPECT_EQ(sub.data - w.data, 100);
    NdArray two;
    ASSERT_EQ(createNdArray(a, {2, 3}, &two), Err::Ok);
    NdArray row = getNdArraySubview(two, 1);
    EXPECT_EQ(row.ndim, 1);
    EXPECT_EQ(row.count, 3u);
    EXPECT_EQ(row.data - two.data, 3);
    // 2^61 elements or an overflowing product are refused.
    EXPECT_EQ(createNdArray(a, {std::uint64_t{1} << 31, std::uint64_t{1} << 30}, &v), Err::OutOfMemory);
    EXPECT_EQ(createNdArray(a, {~0ull, ~0ull}, &v), Err::OutOfMemory);
}

TEST(Arena, ResetKeepsMemoryAndAlignment) {
    Arena a(gpa(), 4096);
    void* first = a.allocate(100, 8);
    void* big = a.allocate(1 << 20, 64);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big) % 64, 0u);
    a.reset();
    EXPECT_EQ(a.used(), 0u);
    EXPECT_EQ(a.allocate(100, 8), first);  // the first block is reused
    Arena child(static_cast<Allocator&>(a));
    double* d = nullptr;
    ASSERT_EQ(allocArray(child, 10, &d), Err::Ok);
    d[9] = 1.0;
    EXPECT_EQ(allocArray(child, std::uint64_t{1} << 62, &d), Err::OutOfMemory);
}

// An arena sized once takes everything it was sized for from its first
// block; from a huge page on that block starts on a huge-page boundary (its
// header first) and later blocks are huge pages too. Sizing after the first
// allocation, or sizing twice, changes nothing. reserveArena does the same
// on a pool's workers, whoever takes the first touch, and when it touches
// only the block's first bytes (those pages are then in memory).
TEST(Arena, SizedOnceHoldsItsAllocationsInTheFirstBlock) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    TaskPool pool;
    ASSERT_EQ(pool.start(3), Err::Ok);
    struct Case {
        std::size_t reserve;
        bool on_pool;
        std::size_t touch;
    };
    for (const Case c : {Case{100000, false, 0}, Case{3 * kMiB, false, 0}, Case{5 * kMiB + 7, true, SIZE_MAX},
                         Case{9 * kMiB, true, 0}, Case{9 * kMiB, true, 3 * kMiB + 5}}) {
        SCOPED_TRACE(testing::Message() << c.reserve << " touch " << c.touch);
        Arena a(gpa(), 4096);
        if (c.on_pool)
            ASSERT_EQ(reserveArena(WorkerPool{&pool, 4}, a, c.reserve, c.touch), Err::Ok);
        else
            ASSERT_EQ(a.reserve(c.reserve), Err::Ok);
        const Arena::Span block = a.firstBlock();
        ASSERT_GE(block.bytes, c.reserve);
        const auto base = reinterpret_cast<std::uintptr_t>(block.data);
        if (c.on_pool) {
            // The page of the last touched byte (the header's page at least).
            const std::uintptr_t last = base + (c.touch < block.bytes ? c.touch : block.bytes - 1);
            unsigned char in_memory = 0;
            ASSERT_EQ(mincore(reinterpret_cast<void*>(last / 4096 * 4096), 4096, &in_memory), 0);
            EXPECT_EQ(in_memory & 1, 1);
        }
        if (c.reserve >= 2 * kMiB) {
            EXPECT_EQ((base - 64) % kHugePageBytes, 0u);
            EXPECT_EQ((block.bytes + 64) % kHugePageBytes, 0u);
        }
        // Pieces that add up to the reserve, all inside the first block.
        const std::size_t piece = c.reserve / 4 - 64;
        for (int k = 0; k < 4; ++k) {
            auto* p = static_cast<unsigned char*>(a.allocate(piece, 64));
            ASSERT_NE(p, nullptr);
            EXPECT_GE(reinterpret_cast<std::uintptr_t>(p), base);
            EXPECT_LE(reinterpret_cast<std::uintptr_t>(p) + piece, base + block.bytes);
            std::memset(p, k, piece);
        }
        EXPECT_EQ(a.reserve(8 * c.reserve), Err::Ok);
        EXPECT_EQ(a.firstBlock().data, block.data);
        EXPECT_EQ(a.firstBlock().bytes, block.bytes);
        // Beyond the reserve: a new block, a whole huge page when the first was.
        void* more = a.allocate(block.bytes, 64);
        ASSERT_NE(more, nullptr);
        std::memset(more, 1, block.bytes);
    }
    Arena late(gpa(), 4096);
    ASSERT_NE(late.allocate(100, 8), nullptr);
    const Arena::Span small = late.firstBlock();
    EXPECT_EQ(late.reserve(8 * kMiB), Err::Ok);
    EXPECT_EQ(late.firstBlock().bytes, small.bytes);
    pool.shutdown();
}

// Large blocks released inside a reuse scope come back for requests they
// hold (every byte written, so a short block shows under the sanitizers) and
// are all handed back when the last scope closes.
TEST(GeneralAllocator, ReusesLargeBlocksOnlyInsideAScope) {
    Allocator& g = gpa();
    auto fill = [](void* p, std::size_t n) { std::memset(p, 0x5a, n); };
    void* p = g.allocate(300000, 64);
    ASSERT_NE(p, nullptr);
    g.release(p, 300000, 64);
    EXPECT_EQ(gpaKeptBytes(), 0u);  // no scope: handed back at once
    {
        const BlockReuseScope outer;
        void* a = g.allocate(300000, 64);
        ASSERT_NE(a, nullptr);
        fill(a, 300000);
        g.release(a, 300000, 64);
        EXPECT_GE(gpaKeptBytes(), 300000u);
        {
            const BlockReuseScope inner;
            void* b = g.allocate(310000, 4096);  // same size step, page alignment
            EXPECT_EQ(b, a);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 4096, 0u);
            EXPECT_EQ(gpaKeptBytes(), 0u);
            fill(b, 310000);
            g.release(b, 310000, 4096);
        }
        EXPECT_GE(gpaKeptBytes(), 300000u);  // the outer scope is still open
        struct Case {
            std::size_t bytes, align;
        };
        // Larger requests, an alignment beyond a page and small blocks never
        // get the kept block.
        for (const Case c : {Case{340000, 64}, Case{600000, 64}, Case{300000, 8192}, Case{1000, 8}}) {
            void* q = g.allocate(c.bytes, c.align);
            ASSERT_NE(q, nullptr);
            EXPECT_NE(q, a) << c.bytes;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % c.align, 0u);
            fill(q, c.bytes);
            g.release(q, c.bytes, c.align);
        }
        // A block released with a smaller size than it holds is kept by what
        // it holds, and a smaller request of another step does not get it.
        void* c = g.allocate(5u << 20, 64);
        ASSERT_NE(c, nullptr);
        g.release(c, 100000, 64);
        void* d = g.allocate(100000, 64);
        EXPECT_NE(d, c);
        g.release(d, 100000, 64);
        void* e = g.allocate(5u << 20, 64);
        EXPECT_EQ(e, c);
        fill(e, 5u << 20);
        g.release(e, 5u << 20, 64);
    }
    EXPECT_EQ(gpaKeptBytes(), 0u);
}

// A retaining scope, once it is the last to close, keeps the blocks
// released since the close before it for the next scopes (a render call's
// blocks for the next call), the largest first as far as
// kRetainedBlockBytes; what it kept and nothing took by the next close goes
// back then, and a scope that hands back takes everything back.
TEST(GeneralAllocator, RetainsTheLastScopesBlocksForTheNext) {
    using On = BlockReuseScope::OnLastClose;
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    Allocator& g = gpa();
    auto cycle = [&](std::size_t bytes) {
        void* p = g.allocate(bytes, 64);
        EXPECT_NE(p, nullptr);
        if (p) std::memset(p, 0x5a, bytes);
        g.release(p, bytes, 64);
        return p;
    };
    void* a = nullptr;
    {
        const BlockReuseScope call(On::retain);
        a = cycle(3 * kMiB);
    }
    EXPECT_GE(gpaKeptBytes(), 3 * kMiB);
    {
        const BlockReuseScope call(On::retain);
        EXPECT_EQ(cycle(3 * kMiB), a);
        {
            const BlockReuseScope nested(On::retain);
        }
        EXPECT_GE(gpaKeptBytes(), 3 * kMiB);  // a nested close keeps everything
    }
    EXPECT_GE(gpaKeptBytes(), 3 * kMiB);  // released again since the last close
    {
        const BlockReuseScope call(On::retain);  // takes nothing
    }
    EXPECT_EQ(gpaKeptBytes(), 0u);

    // More than the bound: the largest block, the next one that still fits;
    // the one between them goes back.
    void* big = nullptr;
    void* small = nullptr;
    {
        const BlockReuseScope call(On::retain);
        void* blocks[3];
        const std::size_t sizes[3] = {48 * kMiB, 24 * kMiB, 12 * kMiB};
        for (int i = 0; i < 3; ++i) {
            blocks[i] = g.allocate(sizes[i], 64);
            ASSERT_NE(blocks[i], nullptr);
        }
        for (int i = 0; i < 3; ++i) g.release(blocks[i], sizes[i], 64);
        big = blocks[0];
        small = blocks[2];
    }
    EXPECT_GE(gpaKeptBytes(), 60 * kMiB);
    EXPECT_LE(gpaKeptBytes(), kRetainedBlockBytes);
    {
        const BlockReuseScope call(On::retain);
        void* b = g.allocate(48 * kMiB, 64);
        void* s = g.allocate(12 * kMiB, 64);
        EXPECT_EQ(b, big);
        EXPECT_EQ(s, small);
        EXPECT_EQ(gpaKeptBytes(), 0u);
        g.release(b, 48 * kMiB, 64);
        g.release(s, 12 * kMiB, 64);
    }
    EXPECT_GE(gpaKeptBytes(), 60 * kMiB);
    {
        const BlockReuseScope flush;
    }
    EXPECT_EQ(gpaKeptBytes(), 0u);
}

// Retaining scopes of several threads at once, each releasing blocks while
// the others open and close theirs: whatever is kept stays within the bound
// and goes back with the next scope that hands back.
TEST(GeneralAllocator, RetainingScopesOfSeveralThreads) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (std::size_t round = 0; round < 50; ++round) {
                const BlockReuseScope call(BlockReuseScope::OnLastClose::retain);
                const std::size_t bytes = (1 + (t + round) % 5) * kMiB;
                void* p = gpa().allocate(bytes, 64);
                ASSERT_NE(p, nullptr);
                std::memset(p, int(t), bytes);
                gpa().release(p, bytes, 64);
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_LE(gpaKeptBytes(), kRetainedBlockBytes);
    {
        const BlockReuseScope flush;
    }
    EXPECT_EQ(gpaKeptBytes(), 0u);
}

TEST(GeneralAllocator, ZeroedBlocksAreZeroEvenInsideAReuseScope) {
    // A dirtied gpa() block kept by the scope is never a zeroed block; small
    // and huge-page sizes, each zero again after a dirty one of its size.
    const BlockReuseScope scope;
    for (const std::size_t bytes : {std::size_t{1000}, std::size_t{5} << 20, (std::size_t{5} << 20) + 24}) {
        SCOPED_TRACE(bytes);
        void* kept = gpa().allocate(bytes, 64);
        ASSERT_NE(kept, nullptr);
        std::memset(kept, 0xff, bytes);
        gpa().release(kept, bytes, 64);
        for (int round = 0; round < 2; ++round) {
            auto* p = static_cast<unsigned char*>(allocateZeroedBlock(bytes));
            ASSERT_NE(p, nullptr);
            if (bytes >= kHugePageBytes) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePageBytes, 0u);
            }
            for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(p[i], 0) << i;
            std::memset(p, 0xff, bytes);
            releaseZeroedBlock(p, bytes);
        }
    }
    EXPECT_EQ(allocateZeroedBlock(0), nullptr);
}

using kavri_test::kernelPopulatesAhead;
using kavri_test::pagesNotInMemory;

// A block populated by a pool's worker keeps every byte written before the
// population and every byte written by the calling thread while it runs,
// and reads zero elsewhere; once finish() returns the block may go, and a
// page of the span that nobody wrote is in memory (where the kernel
// populates ahead). Spans start and end off page boundaries; without worker
// threads, or for a span holding no whole page, nothing is queued.
TEST(PagePopulate, KeepsWhatIsWrittenBeforeAndWhileItRuns) {
    constexpr std::size_t kMiB = std::size_t{1} << 20, kStep = 4093, kWritten = kMiB;
    const bool populates = kernelPopulatesAhead();
    struct Case {
        std::uint16_t workers;
        std::size_t bytes, offset, span;
    };
    for (const Case c : {Case{0, 5 * kMiB, 100, 4 * kMiB}, Case{3, 100000, 0, 100000}, Case{3, 9 * kMiB, 64, 9 * kMiB - 64},
                         Case{1, 9 * kMiB + 4096, 4095, 5 * kMiB + 1}, Case{2, 8192, 100, 4000}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.bytes << " bytes, span " << c.offset << " + "
                                        << c.span);
        TaskPool pool;
        ASSERT_EQ(pool.start(c.workers), Err::Ok);
        auto* block = static_cast<unsigned char*>(allocateZeroedBlock(c.bytes));
        ASSERT_NE(block, nullptr);
        // Every kStep-th byte of the first MiB and the block's last byte:
        // the even ones before the population starts, the odd ones while it
        // runs.
        auto value = [](std::size_t i) { return static_cast<unsigned char>(i / kStep % 251 + 1); };
        const std::size_t written = c.bytes < kWritten ? c.bytes : kWritten;
        for (std::size_t i = 0; i < written; i += 2 * kStep) block[i] = value(i);
        {
            PagePopulate ahead;
            ahead.finish();  // nothing started yet
            ahead.start(&pool, block + c.offset, c.span);
            for (std::size_t i = kStep; i < written; i += 2 * kStep) block[i] = value(i);
            block[c.bytes - 1] = 7;
            ahead.finish();
            // The last whole page of the span but one, beyond the written MiB.
            const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + c.offset + c.span) / 4096 * 4096;
            const std::uintptr_t page = end - 2 * 4096;
            if (populates && c.workers > 0 && page >= reinterpret_cast<std::uintptr_t>(block) + kWritten) {
                unsigned char in_memory = 0;
                ASSERT_EQ(mincore(reinterpret_cast<void*>(page), 4096, &in_memory), 0);
                EXPECT_EQ(in_memory & 1, 1);
            }
            // Every whole page of the span is backed, but those of its first
            // huge page where the span is longer (left to the block's first
            // writer): workers sharing a span claim all its other requests.
            const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(block) + c.offset + 4095) / 4096 * 4096;
            const std::uintptr_t from = end - first > 2 * kMiB ? first + 2 * kMiB : first;
            if (populates && c.workers > 0 && end > from) {
                EXPECT_EQ(pagesNotInMemory(from, end), 0u);
            }
        }  // a second finish (the destructor's) does nothing
        for (std::size_t i = 0; i < c.bytes; ++i) {
            const unsigned char want = i == c.bytes - 1 ? 7 : (i < written && i % kStep == 0 ? value(i) : 0);
            if (block[i] != want) {
                ADD_FAILURE() << "byte " << i << ": " << int(block[i]) << ", expected " << int(want);
                break;
            }
        }
        releaseZeroedBlock(block, c.bytes);
        pool.shutdown();
    }
}

// An arena sized through startReserve: by a worker of the pool (or here
// without one), its new block holding at least the bytes asked for, which
// are backed once finish() returns (where the kernel populates ahead); an
// arena that already has a block is left as it is.
TEST(PagePopulate, ReserveSizesTheArenaAndBacksItsStart) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const bool populates = kernelPopulatesAhead();
    struct Case {
        std::uint16_t workers;
        std::size_t bytes;
    };
    for (const Case c : {Case{0, 5 * kMiB}, Case{1, 100000}, Case{3, 7 * kMiB + 5}, Case{2, 3 * kMiB}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.bytes << " bytes");
        TaskPool pool;
        ASSERT_EQ(pool.start(c.workers), Err::Ok);
        Arena arena(gpa());
        {
            PagePopulate ahead;
            ahead.startReserve(&pool, arena, c.bytes);
            ahead.finish();
            const Arena::Span first = arena.firstBlock();
            ASSERT_NE(first.data, nullptr);
            EXPECT_GE(first.bytes, c.bytes);
            // The block's start up to the asked-for bytes, its header included.
            const std::uintptr_t from =
                (reinterpret_cast<std::uintptr_t>(first.data) - Arena::kBlockHeader + 4095) / 4096 * 4096;
            const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(first.data) + c.bytes) / 4096 * 4096;
            if (populates && c.workers > 0) {
                EXPECT_EQ(pagesNotInMemory(from, end), 0u);
            }
            // The arena's memory is its own to hand out.
            void* p = arena.allocate(c.bytes, 64);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p, first.data);
            std::memset(p, 1, c.bytes);
        }
        {
            // Sized already: the second request changes nothing.
            const Arena::Span before = arena.firstBlock();
            PagePopulate again;
            again.startReserve(&pool, arena, 4 * c.bytes);
            again.finish();
            EXPECT_EQ(arena.firstBlock().data, before.data);
            EXPECT_EQ(arena.firstBlock().bytes, before.bytes);
        }
        pool.shutdown();
    }
}

// The stack a thread runs on, as the thread sees it.
struct StackSeen {
    void* low = nullptr;
    std::size_t bytes = 0;
};

void recordStack(void* p) noexcept {
    auto* s = static_cast<StackSeen*>(p);
    pthread_attr_t a;
    if (pthread_getattr_np(pthread_self(), &a) != 0) return;
    pthread_attr_getstack(&a, &s->low, &s->bytes);
    pthread_attr_destroy(&a);
}

// Whether the system can read the byte at p: a write of it into a pipe
// fails with EFAULT where its page faults on access.
bool readable(int fd, const void* p, int* error) {
    errno = 0;
    const bool ok = write(fd, p, 1) == 1;
    *error = errno;
    return ok;
}

// Starts a thread on each of the set's first `count` stacks and joins it;
// the stacks they ran on.
std::vector<StackSeen> runOnStacks(const ThreadStacks& stacks, std::uint32_t count) {
    std::vector<StackSeen> seen(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        PlatformThread t;
        EXPECT_EQ(stacks.start(i, recordStack, &seen[i], &t), Err::Ok);
        joinThread(t);
    }
    return seen;
}

// Every thread started on the set's stacks runs on a whole stack of its
// own, and the page right below each stack faults on access: a guard, not
// a neighbour's stack or the end of one's own.
TEST(ThreadStacks, EveryStackHasAGuardPageThatFaultsBelowIt) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    constexpr std::uint32_t kStacks = 4;
    ThreadStacks stacks;
    ASSERT_EQ(stacks.map(kStacks), Err::Ok);
    const std::vector<StackSeen> seen = runOnStacks(stacks, kStacks);
    for (std::uint32_t i = 0; i < kStacks; ++i) {
        SCOPED_TRACE(testing::Message() << "stack " << i);
        const auto* low = static_cast<const unsigned char*>(seen[i].low);
        ASSERT_NE(low, nullptr);
        EXPECT_EQ(seen[i].bytes, kThreadStackBytes);
        if (i > 0) {
            const auto* below = static_cast<const unsigned char*>(seen[i - 1].low);
            EXPECT_EQ(below + kThreadStackBytes + kThreadGuardBytes, low);
        }
        int error = 0;
        EXPECT_TRUE(readable(fds[1], low, &error)) << error;
        EXPECT_TRUE(readable(fds[1], low + kThreadStackBytes - 1, &error)) << error;
        for (const unsigned char* guard : {low - 1, low - kThreadGuardBytes}) {
            EXPECT_FALSE(readable(fds[1], guard, &error));
            EXPECT_EQ(error, EFAULT);
        }
    }
    stacks.unmap();
    close(fds[0]);
    close(fds[1]);
}

// Whether each stack's guard page faults on access while its stack reads.
void expectGuarded(const std::vector<StackSeen>& seen, int fd) {
    for (const StackSeen& s : seen) {
        const auto* low = static_cast<const unsigned char*>(s.low);
        ASSERT_NE(low, nullptr);
        EXPECT_EQ(s.bytes, kThreadStackBytes);
        int error = 0;
        EXPECT_TRUE(readable(fd, low, &error)) << error;
        EXPECT_FALSE(readable(fd, low - 1, &error));
        EXPECT_EQ(error, EFAULT);
    }
}

// A set made with Reuse::keep leaves its mapping to the next such set that
// needs no more stacks (the same stacks, guards in place, pages as they
// were), one that needs more maps anew, a set of Reuse::none never takes
// or leaves one, and a task pool's workers keep theirs.
TEST(ThreadStacks, AKeptMappingServesTheNextSetThatFitsIt) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    using Reuse = ThreadStacks::Reuse;
    handBackKeptStacks();  // whatever earlier tests of this process kept
    const KeptStacks k0 = keptStacks();
    ASSERT_EQ(k0.sets, 0u);
    std::vector<StackSeen> first;
    {
        ThreadStacks a(Reuse::keep);
        ASSERT_EQ(a.map(4), Err::Ok);
        first = runOnStacks(a, 4);
        expectGuarded(first, fds[1]);
        // Left in the stack's memory by this set, seen by the next.
        std::memset(first[1].low, 0x5a, 64);
    }
    EXPECT_EQ(keptStacks().sets, k0.sets + 1);
    EXPECT_EQ(keptStacks().stacks, k0.stacks + 4);
    {
        ThreadStacks none;  // Reuse::none: maps its own
        ASSERT_EQ(none.map(2), Err::Ok);
        EXPECT_NE(runOnStacks(none, 1)[0].low, first[0].low);
        EXPECT_EQ(keptStacks().sets, k0.sets + 1);
    }
    EXPECT_EQ(keptStacks().sets, k0.sets + 1);
    {
        ThreadStacks b(Reuse::keep);
        ASSERT_EQ(b.map(3), Err::Ok);
        EXPECT_EQ(b.count(), 3u);
        EXPECT_EQ(keptStacks().sets, k0.sets);
        const std::vector<StackSeen> again = runOnStacks(b, 3);
        for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(again[i].low, first[i].low) << i;
        expectGuarded(again, fds[1]);
        EXPECT_EQ(static_cast<const unsigned char*>(first[1].low)[63], 0x5a);
        // Stacks past the set's count are not its own, though mapped.
        PlatformThread t;
        EXPECT_EQ(b.start(3, recordStack, nullptr, &t), Err::Unexpected);
        EXPECT_FALSE(t.started);
        ThreadStacks c(Reuse::keep);  // more than anything kept: a new mapping
        ASSERT_EQ(c.map(5), Err::Ok);
        const std::vector<StackSeen> fresh = runOnStacks(c, 5);
        expectGuarded(fresh, fds[1]);
        for (const StackSeen& s : fresh)
            for (const StackSeen& f : first) EXPECT_NE(s.low, f.low);
    }
    // Both kept: b with the four stacks it was mapped with.
    EXPECT_EQ(keptStacks().sets, k0.sets + 2);
    EXPECT_EQ(keptStacks().stacks, k0.stacks + 9);
    {
        TaskPool pool;
        ASSERT_EQ(pool.start(6), Err::Ok);
        ASSERT_EQ(pool.started(), Err::Ok);
        EXPECT_EQ(keptStacks().sets, k0.sets + 2);  // none of 6 or more kept
        pool.shutdown();
        EXPECT_EQ(keptStacks().sets, k0.sets + 3);
        EXPECT_EQ(keptStacks().stacks, k0.stacks + 15);
        ASSERT_EQ(pool.start(5), Err::Ok);  // takes the five-stack mapping
        EXPECT_EQ(keptStacks().stacks, k0.stacks + 10);
    }
    EXPECT_EQ(keptStacks().stacks, k0.stacks + 15);
    close(fds[0]);
    close(fds[1]);
}

// At most kKeptStackSets mappings are kept: one more hands back the one
// of the fewest stacks, itself where no kept one has fewer; sets released
// by several threads at once are all kept up to that count and handed back
// on request.
TEST(ThreadStacks, KeepsAtMostAFewMappingsThoseOfTheMostStacks) {
    using Reuse = ThreadStacks::Reuse;
    handBackKeptStacks();
    ASSERT_EQ(keptStacks().sets, 0u);
    struct Case {
        std::uint32_t stacks;       // of the set released next
        std::uint32_t kept_stacks;  // kept after it
    };
    // Eight sets of 2 stacks, then one of 1 (handed back itself), then ones
    // of 3 and 5 (each hands back a set of 2).
    const Case cases[] = {{2, 2}, {2, 4}, {2, 6}, {2, 8}, {2, 10}, {2, 12}, {2, 14}, {2, 16},
                          {1, 16}, {3, 17}, {5, 20}};
    constexpr std::size_t kCases = sizeof cases / sizeof cases[0];
    {
        // All mapped before any is released, so none takes a kept one.
        std::vector<std::unique_ptr<ThreadStacks>> sets;
        for (const Case& c : cases) {
            sets.push_back(std::make_unique<ThreadStacks>(Reuse::keep));
            ASSERT_EQ(sets.back()->map(c.stacks), Err::Ok);
        }
        for (std::size_t i = 0; i < kCases; ++i) {
            SCOPED_TRACE(testing::Message() << "release " << i);
            sets[i]->unmap();
            EXPECT_EQ(keptStacks().sets, i + 1 < kKeptStackSets ? i + 1 : kKeptStackSets);
            EXPECT_EQ(keptStacks().stacks, cases[i].kept_stacks);
        }
    }
    handBackKeptStacks();
    EXPECT_EQ(keptStacks().sets, 0u);
    EXPECT_EQ(keptStacks().stacks, 0u);

    // Threads taking and leaving kept mappings at once: no two sets mapped
    // at the same time share a stack (each finds its own mark left in its
    // stacks' memory), and every stack keeps its guard.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                ThreadStacks s(Reuse::keep);
                const std::uint32_t count = 1 + static_cast<std::uint32_t>((t + r) % 3);
                if (s.map(count) != Err::Ok) {
                    faults.fetch_add(1);
                    continue;
                }
                const std::vector<StackSeen> seen = runOnStacks(s, count);
                for (const StackSeen& st : seen) std::memset(st.low, t + 1, 256);
                std::this_thread::yield();
                for (const StackSeen& st : seen) {
                    const auto* low = static_cast<const unsigned char*>(st.low);
                    int error = 0;
                    if (low[0] != t + 1 || low[255] != t + 1 || readable(fds[1], low - 1, &error) ||
                        error != EFAULT)
                        faults.fetch_add(1);
                }
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GE(keptStacks().sets, 1u);
    EXPECT_LE(keptStacks().sets, kKeptStackSets);
    handBackKeptStacks();
    EXPECT_EQ(keptStacks().sets, 0u);
    close(fds[0]);
    close(fds[1]);
}

TEST(NumConv, DoubleToInt64IsDefinedEverywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        std::int64_t out;
    };
    const Case cases[] = {
        {nan, INT64_MIN},      {inf, INT64_MAX},     {-inf, INT64_MIN},   {9.3e18, INT64_MAX},
        {-9.3e18, INT64_MIN},  {9223372036854775808.0, INT64_MAX}, {-9223372036854775808.0, INT64_MIN},
        {2.9, 2},              {-2.9, -2},           {0.0, 0},            {-0.0, 0},
        {4503599627370497.0, 4503599627370497},
    };
    for (const auto& c : cases) EXPECT_EQ(f64ToI64(c.in), c.out) << c.in;
    EXPECT_TRUE(isNonFinite(nan));
    EXPECT_TRUE(isNonFinite(-inf));
    EXPECT_FALSE(isNonFinite(1e308));
}

// The eight-lane conversion gives f64ToI64's integer in every lane, for
// batches wholly inside its fast range, at its edges and with any lane
// outside (NaN, infinities, values beyond 32 and 64 bits).
TEST(NumConv, EightLaneFormMatchesTheOneValueConversion) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0, -0.0, 0.5, -0.5, 1.0, 2.9, -2.9, 255.0, 4194303.0, 2147483647.0,
                             2147483647.9, 2147483648.0, -2147483648.0, -2147483648.9, -2147483649.0,
                             4503599627370495.0, 4503599627370497.0, 9.3e18, -9.3e18, 9223372036854775808.0,
                             -9223372036854775808.0, nan, inf, -inf, 1e300, -1e-300, 7.0, 1000001.25};
    const int n = sizeof values / sizeof values[0];
    // Every value in every lane next to in-range neighbours, and runs of
    // consecutive values.
    for (int v = 0; v < n; ++v)
        for (int lane = 0; lane < 8; ++lane) {
            F64x8 d = F64x8::splat(3.0);
            d.set(lane, values[v]);
            const I64x8 r = f64x8ToI64(d);
            for (int k = 0; k < 8; ++k) EXPECT_EQ(r[k], f64ToI64(d[k])) << "value " << values[v] << " lane " << k;
        }
    for (int first = 0; first + 8 <= n; ++first) {
        F64x8 d;
        for (int k = 0; k < 8; ++k) d.set(k, values[first + k]);
        const I64x8 r = f64x8ToI64(d);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(r[k], f64ToI64(d[k])) << "value " << d[k];
    }
    // Three batches converted together, one lane of one batch outside.
    for (int v = 0; v < n; ++v) {
        F64x8 d[3] = {F64x8::splat(-7.5), F64x8::splat(12.0), F64x8::splat(2147483647.0)};
        d[v % 3].set(v % 8, values[v]);
        I64x8 r[3];
        f64x8ToI64(d, r);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 8; ++k) EXPECT_EQ(r[i][k], f64ToI64(d[i][k])) << "value " << values[v];
    }
}

TEST(Format, ShortestIsPositionalAndReadsBack) {
    struct Case {
        double v;
        std::string file;    // formatShortest: the form of files read by tools
        std::string report;  // appendShortest
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {3.0, "3", "3"},
        {0.1, "0.1", "0.1"},
        {-0.0, "-0", "-0"},
        {1e-12, "0.000000000001", "0.000000000001"},
        {1.5e-300, "0." + std::string(299, '0') + "15", "0." + std::string(299, '0') + "15"},
        {1e21, "1000000000000000000000", "1000000000000000000000"},
        {-2.5e-7, "-0.00000025", "-0.00000025"},
        {nan, "nan", "nan"},
        {-nan, "-nan", "nan"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const Case& c : cases) {
        char buf[kMaxShortestChars];
        EXPECT_EQ(std::string(buf, formatShortest(buf, c.v)), c.file) << c.v;
        std::string s;
        appendShortest(s, c.v);
        EXPECT_EQ(s, c.report) << c.v;
    }
    // The longest forms fit and read back to the same double.
    for (double v : {-std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::max(),
                     -2.2250738585072014e-308, 0.1 + 0.2}) {
        char buf[kMaxShortestChars];
        const std::size_t n = formatShortest(buf, v);
        EXPECT_EQ(std::string_view(buf, n).find('e'), std::string_view::npos) << v;
        double back = 0;
        EXPECT_TRUE(parseDouble(std::string_view(buf, n), &back));
        EXPECT_EQ(back, v);
    }
    // Fixed decimals print any NaN the report way.
    std::string fixed;
    appendFixed(fixed, -nan, 2);
    EXPECT_EQ(fixed, "nan");
}

TEST(Format, ShortestFixedAndParsing) {
    std::string s;
    appendShortest(s, 0.1);
    s += '|';
    appendShortest(s, -0.0);
    s += '|';
    appendFixed(s, 2.5, 3);
    s += '|';
    appendFixed(s, -1.0 / 3.0, 3);
    s += '|';
    appendPadded(s, "42", 5, '.');
    EXPECT_EQ(s, "0.1|-0|2.500|-0.333|...42");
    double d = 0;
    EXPECT_TRUE(parseDouble("+1.5e2", &d));
    EXPECT_EQ(d, 150.0);
    EXPECT_FALSE(parseDouble("++1", &d));
    EXPECT_FALSE(parseDouble("1.5x", &d));
    EXPECT_FALSE(parseDouble("", &d));
    std::uint64_t u = 0;
    EXPECT_TRUE(parseUint64("18446744073709551615", &u));
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_FALSE(parseUint64("18446744073709551616", &u));
    EXPECT_FALSE(parseUint64("-1", &u));
}

}  // namespace
