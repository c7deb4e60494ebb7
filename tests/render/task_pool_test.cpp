// The task pool of a render group: records are copied at start (one by one
// or many copies of one record told apart by their index), tasks run
// inline without workers or with a full queue, cancelled tasks are dropped,
// every worker comes up, sleeping workers are woken for every loop, and
// shutdown leaves no thread behind, also when it comes before the workers
// the pool starts in the background are all up; workers run as batch
// threads; after a stop the workers exit once the queue is empty and tasks
// started later still run; a waiting thread runs its own group's queued
// tasks first. The wake count the idle workers sleep on misses no advance.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "core/platform_thread.h"
#include "core/task_pool.h"
#include "held_workers.h"
#include "thread_count.h"

namespace kavri {
namespace {

struct Rec {
    std::atomic<std::uint64_t>* sum;
    std::uint64_t value;
};

void addValue(void* p) {
    const Rec& r = *static_cast<Rec*>(p);
    r.sum->fetch_add(r.value);
}

// Adds bit `value`: tasks with distinct values show a lost or doubled one.
void addBit(void* p) {
    const Rec& r = *static_cast<Rec*>(p);
    r.sum->fetch_add(std::uint64_t{1} << r.value);
}

TEST(TaskPool, RecordsAreCopiedAndEveryTaskRuns) {
    for (std::uint16_t workers : {0, 1, 3}) {
        TaskPool pool;
        ASSERT_EQ(pool.start(workers), Err::Ok);
        std::atomic<std::uint64_t> sum{0};
        TaskGroup g;
        Rec rec{&sum, 0};
        // More tasks than the queue holds: the rest run on the caller.
        for (std::uint64_t i = 1; i <= 1000; ++i) {
            rec.value = i;  // the stack record is refilled at once
            pool.startTask(g, &rec, sizeof rec, addValue);
        }
        EXPECT_EQ(pool.wait(g), Err::Ok);
        EXPECT_EQ(sum.load(), 1000u * 1001u / 2u);
        // The same in one start: copy i carries i in its value field.
        sum = 0;
        TaskGroup batch;
        rec.value = 7;
        pool.startTasks(batch, &rec, sizeof rec, offsetof(Rec, value), 1001, addValue);
        EXPECT_EQ(pool.wait(batch), Err::Ok);
        EXPECT_EQ(sum.load(), 1000u * 1001u / 2u);
        pool.shutdown();
    }
}

// The workers come up in the background: tasks started at once run
// whether or not they exist yet, `started` waits for all of them, and a
// shutdown straight after start (some workers not yet started) joins
// every thread that was started, again and again on one pool.
TEST(TaskPool, WorkersComingUpInTheBackgroundRunTasksAndShutDownCleanly) {
    TaskPool pool;
    for (int round = 0; round < 20; ++round) {
        const std::uint16_t workers = std::uint16_t(1 + round % 7);
        ASSERT_EQ(pool.start(workers), Err::Ok);
        EXPECT_EQ(pool.asyncWorkers(), workers);
        if (round % 2 == 0) {
            std::atomic<std::uint64_t> sum{0};
            TaskGroup g;
            Rec rec{&sum, 3};
            for (int i = 0; i < 50; ++i) pool.startTask(g, &rec, sizeof rec, addValue);
            EXPECT_EQ(pool.wait(g), Err::Ok);
            EXPECT_EQ(sum.load(), 150u);
            EXPECT_EQ(pool.started(), Err::Ok);
        }
        pool.shutdown();
        EXPECT_EQ(pool.asyncWorkers(), 0u);
    }
}

// A stop lets the workers go as soon as the queue is empty, without a
// shutdown: tasks queued before it are all run first, the workers then
// leave (the process is back to its threads before the start), and tasks
// started after it still all run, by the thread that waits for them.
TEST(TaskPool, AfterAStopWorkersExitOnceTheQueueIsEmptyAndLaterTasksStillRun) {
    for (std::uint16_t workers : {1, 3, 7}) {
        for (const bool queued_first : {false, true}) {
            SCOPED_TRACE(testing::Message() << "workers " << workers << (queued_first ? ", tasks queued first" : ""));
            const std::size_t before = kavri_test::threadCount();
            TaskPool pool;
            ASSERT_EQ(pool.start(workers), Err::Ok);
            ASSERT_EQ(pool.started(), Err::Ok);
            std::atomic<std::uint64_t> sum{0};
            Rec rec{&sum, 0};
            TaskGroup early;
            if (queued_first) pool.startTasks(early, &rec, sizeof rec, offsetof(Rec, value), 201, addValue);
            pool.requestStop();
            EXPECT_LE(kavri_test::settledThreadCount(before), before);
            if (queued_first) {
                EXPECT_EQ(pool.wait(early), Err::Ok);
                EXPECT_EQ(sum.load(), 200u * 201u / 2u);
            }
            sum = 0;
            TaskGroup late;
            pool.startTasks(late, &rec, sizeof rec, offsetof(Rec, value), 1001, addValue);
            rec.value = 1;
            for (int i = 0; i < 10; ++i) pool.startTask(late, &rec, sizeof rec, addValue);
            EXPECT_EQ(pool.wait(late), Err::Ok);
            EXPECT_EQ(sum.load(), 1000u * 1001u / 2u + 10u);
            EXPECT_EQ(pool.started(), Err::Ok);
            pool.shutdown();
            EXPECT_EQ(pool.asyncWorkers(), 0u);
        }
    }
}

// Tasks that return only once `count` of them run at the same time.
struct Rendezvous {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t arrived = 0, count = 0;
};

void meetAll(void* p) {
    Rendezvous& r = **static_cast<Rendezvous**>(p);
    std::unique_lock<std::mutex> lk(r.mu);
    if (++r.arrived == r.count) r.cv.notify_all();
    r.cv.wait(lk, [&] { return r.arrived >= r.count; });
}

// Every worker comes up, however the starts are shared among the threads
// already running: one task per worker and one for the waiting caller can
// only all return when every worker runs one of them (a worker left
// unstarted would hang the test).
TEST(TaskPool, EveryWorkerComesUp) {
    for (std::uint16_t workers : {1, 2, 7, 15}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        TaskPool pool;
        ASSERT_EQ(pool.start(workers), Err::Ok);
        Rendezvous r;
        r.count = workers + 1u;
        Rendezvous* rp = &r;
        TaskGroup g;
        for (std::uint64_t i = 0; i < r.count; ++i) pool.startTask(g, &rp, sizeof rp, meetAll);
        EXPECT_EQ(pool.wait(g), Err::Ok);
        EXPECT_EQ(r.arrived, r.count);
        EXPECT_EQ(pool.started(), Err::Ok);
        pool.shutdown();
    }
}

// Workers that went to sleep between loops (idle longer than they watch
// for work) are woken for every loop: each round needs every worker and the
// caller at once, so a worker that missed its wake-up would hang the test.
// The rounds are spaced so that the workers sleep before most of them.
TEST(TaskPool, SleepingWorkersAreWokenForEveryLoop) {
    for (std::uint16_t workers : {1, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        TaskPool pool;
        ASSERT_EQ(pool.start(workers), Err::Ok);
        ASSERT_EQ(pool.started(), Err::Ok);
        for (int round = 0; round < 15; ++round) {
            if (round % 5 != 4) std::this_thread::sleep_for(std::chrono::microseconds(700));
            Rendezvous r;
            r.count = workers + 1u;
            Rendezvous* rp = &r;
            TaskGroup g;
            if (round % 2 == 0) {
                pool.startTasks(g, &rp, sizeof rp, TaskPool::kMaxRecordBytes, r.count, meetAll);
            } else {
                for (std::uint64_t i = 0; i < r.count; ++i) pool.startTask(g, &rp, sizeof rp, meetAll);
            }
            EXPECT_EQ(pool.wait(g), Err::Ok);
            EXPECT_EQ(r.arrived, r.count);
        }
        pool.shutdown();
    }
}

// A task that writes its slot of a plain array after a pause of its own.
struct SlowWrite {
    std::uint64_t* slots;
    std::uint64_t pause_us;
    std::uint64_t index;
};

void writeSlotLate(void* p) {
    const SlowWrite& w = *static_cast<SlowWrite*>(p);
    std::this_thread::sleep_for(std::chrono::microseconds(w.pause_us * (w.index % 3 + 1)));
    w.slots[w.index] = w.index + 1;
}

// A thread waiting for its group has gone to sleep (its tasks outlast the
// time it watches for them) and is woken by the group's last task, whichever
// worker ends it, and sees every task's plain stores once the wait returns
// (the thread sanitizer build checks that they are ordered before it). A
// wake-up missed would hang the test.
TEST(TaskPool, ASleepingWaiterIsWokenByItsLastTaskAndSeesEveryTasksWrites) {
    for (std::uint16_t workers : {1, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        TaskPool pool;
        ASSERT_EQ(pool.start(workers), Err::Ok);
        ASSERT_EQ(pool.started(), Err::Ok);
        for (int round = 0; round < 6; ++round) {
            std::uint64_t slots[16] = {};
            const std::uint64_t n = workers + 1u + std::uint64_t(round % 3);
            const SlowWrite rec{slots, 150 + 50 * std::uint64_t(round % 2), 0};
            TaskGroup g;
            pool.startTasks(g, &rec, sizeof rec, offsetof(SlowWrite, index), n, writeSlotLate);
            ASSERT_EQ(pool.wait(g), Err::Ok);
            for (std::uint64_t i = 0; i < n; ++i) EXPECT_EQ(slots[i], i + 1) << i;
        }
        pool.shutdown();
    }
}

// Where the caller runs under the normal policy, every worker runs its
// tasks as a batch thread and the caller keeps its own policy: one task per
// worker and one for the waiting caller meet, so each worker runs one.
struct PolicyCheck {
    Rendezvous* meet;
    std::thread::id caller;
    std::atomic<std::uint64_t>* on_workers;
    std::atomic<std::uint64_t>* batch;
};

void checkPolicy(void* p) {
    const PolicyCheck& c = *static_cast<PolicyCheck*>(p);
    Rendezvous* r = c.meet;
    meetAll(&r);
    if (std::this_thread::get_id() == c.caller) return;
    c.on_workers->fetch_add(1);
    if (sched_getscheduler(0) == SCHED_BATCH) c.batch->fetch_add(1);
}

TEST(TaskPool, WorkersRunAsBatchThreads) {
    if (sched_getscheduler(0) != SCHED_OTHER) GTEST_SKIP() << "the test runs under another scheduling policy";
    bool allowed = false;
    std::thread probe([&] { allowed = runAsBatchThread(); });
    probe.join();
    if (!allowed) GTEST_SKIP() << "the system refuses the batch policy";
    for (std::uint16_t workers : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "workers " << workers);
        TaskPool pool;
        ASSERT_EQ(pool.start(workers), Err::Ok);
        Rendezvous r;
        r.count = workers + 1u;
        std::atomic<std::uint64_t> on_workers{0}, batch{0};
        const PolicyCheck check{&r, std::this_thread::get_id(), &on_workers, &batch};
        TaskGroup g;
        for (std::uint64_t i = 0; i < r.count; ++i) pool.startTask(g, &check, sizeof check, checkPolicy);
        EXPECT_EQ(pool.wait(g), Err::Ok);
        EXPECT_EQ(on_workers.load(), workers);
        EXPECT_EQ(batch.load(), workers);
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        pool.shutdown();
    }
}

// A sleeper whose ticket was taken before an advance returns at once; one
// woken after it took its ticket returns once woken, whether the wake is
// for one sleeper or all; waking with no sleeper does nothing.
TEST(WakeCount, ASleeperNeverMissesAnAdvance) {
    WakeCount w;
    w.wakeAll();
    w.wakeOne();
    const std::uint32_t before = w.ticket();
    w.advance();
    EXPECT_NE(w.ticket(), before);
    w.sleep(before);  // returns at once
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "wake all" : "wake one");
        std::mutex mu;
        std::uint64_t round = 0;
        std::atomic<std::uint64_t> seen{0};
        constexpr std::uint64_t kRounds = 300;
        // The sleeper follows the rounds under the mutex as a pool's worker
        // follows its queue; each round it counts is one it saw.
        bool following = false;
        std::thread sleeper([&] {
            std::unique_lock<std::mutex> lk(mu);
            following = true;
            while (round < kRounds) {
                const std::uint64_t at = round;
                while (round == at) {
                    const std::uint32_t t = w.ticket();
                    lk.unlock();
                    w.sleep(t);
                    lk.lock();
                }
                seen.store(round, std::memory_order_relaxed);
            }
        });
        // The rounds start once the sleeper follows them (a thread slow to
        // start would otherwise find them all done).
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(mu);
                if (following) break;
            }
            std::this_thread::yield();
        }
        for (std::uint64_t k = 1; k <= kRounds; ++k) {
            {
                std::lock_guard<std::mutex> lk(mu);
                round = k;
                w.advance();
            }
            if (all)
                w.wakeAll();
            else
                w.wakeOne();
            if (k % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        sleeper.join();
        EXPECT_EQ(seen.load(), kRounds);
    }
}

TEST(TaskPool, CancelledTasksThatHaveNotStartedAreDropped) {
    TaskPool pool;
    ASSERT_EQ(pool.start(1), Err::Ok);
    kavri_test::HeldWorkers held(pool, 1);  // the only worker
    TaskGroup work;
    std::atomic<std::uint64_t> sum{0};
    Rec rec{&sum, 5};
    for (int i = 0; i < 10; ++i) pool.startTask(work, &rec, sizeof rec, addValue);
    pool.cancel(work);
    EXPECT_EQ(pool.wait(work), Err::Canceled);
    EXPECT_EQ(sum.load(), 0u);
    EXPECT_EQ(held.finish(), Err::Ok);
}

// A thread waiting for its group runs that group's queued tasks before
// tasks of other groups queued ahead of them, and leaves those queued in
// place: with the only worker held, each round queues some tasks of another
// group and then its own (in one start or one by one), the wait returns
// with its own all run and none of the others, and those run in full once
// the worker is free. Distinct bits per task show a task lost or run
// twice. The rounds move the queue's head around its ring more than once,
// so the own tasks are also found and the others moved across its end.
TEST(TaskPool, AWaitRunsItsOwnQueuedTasksBeforeOthersQueuedAhead) {
    TaskPool pool;
    ASSERT_EQ(pool.start(1), Err::Ok);
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const int others = round % 4, own = 2 + round % 3;
        kavri_test::HeldWorkers held(pool, 1);  // the only worker
        TaskGroup other, mine;
        std::atomic<std::uint64_t> other_sum{0}, own_sum{0};
        for (int i = 0; i < others; ++i) {
            Rec rec{&other_sum, std::uint64_t(i)};
            pool.startTask(other, &rec, sizeof rec, addBit);
        }
        if (round % 2 == 0) {
            Rec rec{&own_sum, 0};
            // Copy i adds bit i.
            pool.startTasks(mine, &rec, sizeof rec, offsetof(Rec, value), std::uint64_t(own), addBit);
        } else {
            for (int i = 0; i < own; ++i) {
                Rec rec{&own_sum, std::uint64_t(i)};
                pool.startTask(mine, &rec, sizeof rec, addBit);
            }
        }
        EXPECT_EQ(pool.wait(mine), Err::Ok);
        EXPECT_EQ(own_sum.load(), (std::uint64_t{1} << own) - 1);
        EXPECT_EQ(other_sum.load(), 0u);
        held.release();
        EXPECT_EQ(pool.wait(other), Err::Ok);
        EXPECT_EQ(other_sum.load(), (std::uint64_t{1} << others) - 1);
        EXPECT_EQ(held.finish(), Err::Ok);
    }
    pool.shutdown();
}

}  // namespace
}  // namespace kavri
