// The fork-join loops on a render group's task pool: coverage of the index
// range, the static partition, the first-error rule and nesting; a pool's
// last loop lets its workers go, and loops after it still cover their
// range.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/parallel.h"
#include "thread_count.h"

namespace kavri {
namespace {

// One counter per index, so a skipped index shows as 0 and one run twice as 2. The loop bodies
// write here from several threads at once, hence the atomics; workers is set before the loop and
// only read during it.
struct Coverage {
    std::vector<std::atomic<int>> hits;
    std::atomic<std::uint64_t> calls{0};
    std::uint64_t workers = 0;
    std::atomic<bool> bad_worker{false};
    explicit Coverage(std::uint64_t n, std::uint64_t w) : hits(n), workers(w) {}
};

Err coverDynamic(void* ctx, std::uint64_t worker, std::uint64_t first, std::uint64_t end) {
    auto* c = static_cast<Coverage*>(ctx);
    // Only flagged here and asserted after the loop, which keeps test assertions out of the pool's
    // threads.
    if (worker >= c->workers) c->bad_worker = true;
    c->calls.fetch_add(1);
    for (std::uint64_t i = first; i < end; ++i) c->hits[i].fetch_add(1);
    return Err::Ok;
}

// A static loop's body returns nothing; dropping the code loses no error, because coverDynamic
// returns Ok in every case.
void coverStatic(void* ctx, std::uint64_t worker, std::uint64_t first, std::uint64_t end) {
    (void)coverDynamic(ctx, worker, first, end);
}

class LoopTest : public ::testing::TestWithParam<std::uint16_t> {
protected:
    // Starts one thread fewer than the worker count, as the calling thread is a worker too. With
    // parameter 1 the pool is started with zero threads.
    void SetUp() override { ASSERT_EQ(pool_.start(static_cast<std::uint16_t>(GetParam() - 1)), Err::Ok); }
    WorkerPool workers() { return {&pool_, GetParam()}; }
    TaskPool pool_;
};

TEST_P(LoopTest, EveryIndexRunsOnce) {
    const std::uint64_t w = GetParam();
    for (std::uint64_t count : {0ull, 1ull, 3ull, 7ull, 1000ull}) {
        // A chunk of 5000 is larger than every count, so the end of the last chunk must be cut to
        // the range.
        for (std::uint64_t chunk : {1ull, 4ull, 5000ull}) {
            Coverage c(count, w);
            ASSERT_EQ(parallelForDynamic(workers(), &c, coverDynamic, count, chunk), Err::Ok);
            for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(c.hits[i].load(), 1) << count << "/" << chunk;
            EXPECT_FALSE(c.bad_worker.load());
            if (count == 0) {
                EXPECT_EQ(c.calls.load(), 0u);
            }
        }
        Coverage s(count, w);
        ASSERT_EQ(parallelForStatic(workers(), &s, coverStatic, count), Err::Ok);
        for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(s.hits[i].load(), 1);
        // At most one call per worker; fewer when the count is below the worker count and some
        // parts are empty.
        EXPECT_LE(s.calls.load(), w);
    }
}

// A last loop covers its range like any other, its workers then exit with
// no shutdown (the process is back to its threads before the pool), and the
// loops after it, of either kind, still run every index once with worker
// indices below the count asked for.
TEST_P(LoopTest, ALastLoopLetsTheWorkersGoAndLaterLoopsStillCoverTheirRange) {
    const std::uint64_t w = GetParam();
    ASSERT_EQ(pool_.started(), Err::Ok);
    // The baseline includes the pool's w - 1 threads, which the check after the last loop
    // subtracts again.
    const std::size_t with_pool = kavri_test::threadCount();
    WorkerPool last = workers();
    // Set on a local copy; later calls to workers() build a fresh value, so the loops below are
    // ordinary ones on a pool whose threads have left.
    last.last = true;
    Coverage c(1000, w);
    ASSERT_EQ(parallelForDynamic(last, &c, coverDynamic, 1000, 4), Err::Ok);
    for (std::uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(c.hits[i].load(), 1) << i;
    EXPECT_FALSE(c.bad_worker.load());
    // pool_ is still alive here, so the drop has to come from the last loop and not from the
    // pool's destructor. The settled count is used because threads may still be exiting when the
    // loop returns.
    EXPECT_LE(kavri_test::settledThreadCount(with_pool - (w - 1)), with_pool - (w - 1));
    for (std::uint64_t count : {1ull, 7ull, 1000ull}) {
        Coverage d(count, w), s(count, w);
        ASSERT_EQ(parallelForDynamic(workers(), &d, coverDynamic, count, 3), Err::Ok);
        ASSERT_EQ(parallelForStatic(workers(), &s, coverStatic, count), Err::Ok);
        for (std::uint64_t i = 0; i < count; ++i) {
            ASSERT_EQ(d.hits[i].load(), 1) << count << " dynamic " << i;
            ASSERT_EQ(s.hits[i].load(), 1) << count << " static " << i;
        }
        EXPECT_FALSE(d.bad_worker.load());
        EXPECT_FALSE(s.bad_worker.load());
    }
}

struct Part {
    std::uint64_t first, end;
};
struct Parts {
    std::vector<Part> parts;
    std::vector<std::atomic<int>> seen;
    explicit Parts(std::uint64_t w) : parts(w, Part{~0ull, ~0ull}), seen(w) {}
};

void recordPart(void* ctx, std::uint64_t worker, std::uint64_t first, std::uint64_t end) {
    auto* p = static_cast<Parts*>(ctx);
    // A plain write is enough, as each worker index has its own slot and the test reads the slots
    // only after the loop returns.
    p->parts[worker] = {first, end};
    p->seen[worker].fetch_add(1);
}

TEST_P(LoopTest, StaticPartsDependOnlyOnCountAndWorkers) {
    const std::uint64_t w = GetParam();
    for (std::uint64_t count : {3ull, 10ull, 101ull}) {
        Parts p(w);
        ASSERT_EQ(parallelForStatic(workers(), &p, recordPart, count), Err::Ok);
        for (std::uint64_t i = 0; i < w; ++i) {
            // Integer division spreads the remainder. Count 10 over 4 workers gives 0-2, 2-5, 5-7
            // and 7-10; count 3 over 7 workers leaves workers 0, 1, 3 and 5 with empty parts.
            const std::uint64_t first = count * i / w, end = count * (i + 1) / w;
            if (first == end) {
                EXPECT_EQ(p.seen[i].load(), 0) << "empty part must not call the body";
            } else {
                EXPECT_EQ(p.seen[i].load(), 1);
                EXPECT_EQ(p.parts[i].first, first);
                EXPECT_EQ(p.parts[i].end, end);
            }
        }
    }
}

struct Failing {
    std::atomic<std::uint64_t> calls{0};
};

Err failEveryChunk(void* ctx, std::uint64_t, std::uint64_t, std::uint64_t) {
    static_cast<Failing*>(ctx)->calls.fetch_add(1);
    return Err::SingularJac;
}

TEST_P(LoopTest, AWorkerWhoseBodyFailedClaimsNothingMore) {
    // Every chunk fails: each worker runs at most its first chunk.
    Failing f;
    EXPECT_EQ(parallelForDynamic(workers(), &f, failEveryChunk, 100000, 1), Err::SingularJac);
    EXPECT_GE(f.calls.load(), 1u);
    // With 100000 chunks of one index, a worker that went on claiming after its failure would soon
    // exceed this bound.
    EXPECT_LE(f.calls.load(), GetParam());
}

struct Nested {
    TaskPool* pool;
    std::uint64_t w;
    std::atomic<std::uint64_t> inner_total{0};
};

void innerBody(void* ctx, std::uint64_t, std::uint64_t first, std::uint64_t end) {
    static_cast<Nested*>(ctx)->inner_total.fetch_add(end - first);
}

// Starts a static loop on the same pool from inside a pool task. If the inner loop simply waited
// for idle workers, all of them could be busy in outer tasks and none would finish.
Err outerBody(void* ctx, std::uint64_t, std::uint64_t first, std::uint64_t end) {
    auto* n = static_cast<Nested*>(ctx);
    for (std::uint64_t i = first; i < end; ++i) KAVRI_TRY(parallelForStatic({n->pool, n->w}, n, innerBody, 50));
    return Err::Ok;
}

TEST_P(LoopTest, LoopsNestedInTasksFinish) {
    Nested n{&pool_, GetParam()};
    ASSERT_EQ(parallelForDynamic(workers(), &n, outerBody, 64, 1), Err::Ok);
    // Each of the 64 outer indices adds the full inner range of 50, so 3200 in all.
    EXPECT_EQ(n.inner_total.load(), 64u * 50u);
}

TEST_P(LoopTest, CallableFormsRunTheSameLoops) {
    // The static form hands worker i exactly its part; the dynamic form
    // covers the range and stops at the first error.
    const std::uint64_t w = GetParam(), count = 101;
    std::vector<std::atomic<int>> hits(count);
    std::vector<std::atomic<std::uint64_t>> part_of(count);
    ASSERT_EQ(parallelForStatic(workers(), count,
                                [&](std::uint64_t worker, std::uint64_t first, std::uint64_t end) {
                                    for (std::uint64_t i = first; i < end; ++i) {
                                        hits[i].fetch_add(1);
                                        part_of[i].store(worker);
                                    }
                                }),
              Err::Ok);
    for (std::uint64_t i = 0; i < count; ++i) {
        ASSERT_EQ(hits[i].load(), 1) << i;
        // The hit check above has already shown that the body ran for this index, so part_of holds
        // a stored worker.
        const std::uint64_t worker = part_of[i].load();
        // The same partition formula seen from the index: with 4 workers, index 25 belongs to
        // worker 1, whose part is 101 * 1 / 4 = 25 up to 101 * 2 / 4 = 50.
        EXPECT_GE(i, count * worker / w) << i;
        EXPECT_LT(i, count * (worker + 1) / w) << i;
    }
    std::atomic<std::uint64_t> total{0};
    EXPECT_EQ(parallelForDynamic(workers(), count, 3,
                                 [&](std::uint64_t, std::uint64_t first, std::uint64_t end) {
                                     total.fetch_add(end - first);
                                     return Err::Ok;
                                 }),
              Err::Ok);
    EXPECT_EQ(total.load(), count);
    EXPECT_EQ(parallelForDynamic(workers(), count, 1,
                                 [](std::uint64_t, std::uint64_t first, std::uint64_t) {
                                     // Only the chunk holding index 0 fails, so the error must
                                     // survive other chunks that return Ok.
                                     return first == 0 ? Err::SingularJac : Err::Ok;
                                 }),
              Err::SingularJac);
}

INSTANTIATE_TEST_SUITE_P(Workers, LoopTest, ::testing::Values(1, 2, 4, 7));

TEST(FirstErrorSlot, FirstStoredCodeWins) {
    FirstErrorSlot slot;
    EXPECT_EQ(slot.read(), Err::Ok);
    slot.store(Err::NoResult);
    slot.store(Err::OutOfMemory);
    // The later OutOfMemory must not replace the first code.
    EXPECT_EQ(slot.read(), Err::NoResult);
    EXPECT_EQ(slot.failed.load(), 1);
}

TEST(RasterChunkSize, AboutFourChunksPerWorker) {
    struct {
        // The expected values equal jobs / (4 * workers) rounded up, and at least 1: 17 jobs on 4
        // workers give 17 / 16, so 2; 100 on 3 give 100 / 12, so 9; no jobs still give 1.
        std::uint64_t jobs, workers, chunk;
    } cases[] = {{0, 4, 1}, {1, 4, 1}, {16, 4, 1}, {17, 4, 2}, {100, 1, 25}, {100, 3, 9}};
    for (auto c : cases) EXPECT_EQ(rasterChunkSize(c.jobs, c.workers), c.chunk) << c.jobs << "/" << c.workers;
}

}  // namespace
}  // namespace kavri
