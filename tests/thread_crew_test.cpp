// The crew of helper threads: every item of a job runs once, on a worker
// the crew names, and the job is over when Finish returns; an exception
// ends the job and is thrown to the caller; the crew ends its threads
// whether or not it was given work. Run under ThreadSanitizer (the tsan
// preset).
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_crew.h"

namespace {

// Several jobs one after another, on crews of every size: each item once,
// each worker id in range, and what an item wrote is seen after Finish.
TEST(ThreadCrew, EveryItemRunsOnceOnANamedWorker) {
    for (size_t helpers : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{20}}) {
        ThreadCrew crew(helpers);
        EXPECT_LE(crew.Workers(), helpers + 1);
        EXPECT_GE(crew.Workers(), size_t{1});
        for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
            std::vector<int> runs(count, 0);  // each item writes only its own entry
            std::vector<size_t> workers(count, 0);
            ThreadCrew::Job job(count, [&](size_t item, size_t worker) {
                ++runs[item];
                workers[item] = worker;
            });
            crew.Offer(job);
            crew.Finish(job);
            for (size_t k = 0; k < count; ++k) {
                EXPECT_EQ(runs[k], 1) << helpers << " helpers, item " << k;
                EXPECT_LT(workers[k], crew.Workers()) << helpers << " helpers, item " << k;
            }
        }
    }
}

// Helpers started late, or still polling, take items of the job offered
// while they were starting; a slow item holds Finish until it has ended.
TEST(ThreadCrew, FinishWaitsForItemsOnOtherThreads) {
    ThreadCrew crew(3);
    std::atomic<int> ended(0);
    ThreadCrew::Job job(8, [&](size_t, size_t worker) {
        if (worker != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended.fetch_add(1);
    });
    crew.Offer(job);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the helpers take items meanwhile
    crew.Finish(job);
    EXPECT_EQ(ended.load(), 8);
}

// The first exception is thrown from Finish; items taken after it are
// skipped, and the crew takes the next job as before.
TEST(ThreadCrew, AnItemsExceptionEndsTheJob) {
    for (size_t helpers : {size_t{0}, size_t{4}}) {
        ThreadCrew crew(helpers);
        std::atomic<int> ran(0);
        ThreadCrew::Job failing(500, [&](size_t item, size_t) {
            ran.fetch_add(1);
            if (item == 3) throw std::runtime_error("item 3");
        });
        crew.Offer(failing);
        EXPECT_THROW(crew.Finish(failing), std::runtime_error);
        if (helpers == 0) {
            EXPECT_EQ(ran.load(), 4);  // in order, nothing after the throw
        }

        std::atomic<int> after(0);
        ThreadCrew::Job next(50, [&](size_t, size_t) { after.fetch_add(1); });
        crew.Offer(next);
        crew.Finish(next);
        EXPECT_EQ(after.load(), 50);
    }
}

// The threads of this process, as the system lists them.
size_t ThreadsRunning() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return 0;
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// A crew given no work or a job, ended while its helpers poll or sleep,
// dismissed first (once or twice) or not, leaves no thread behind.
TEST(ThreadCrew, EndsItsThreadsWithoutWork) {
    // A first thread may start the runtime's own (a sanitizer's): counted
    // from after one.
    std::thread([] {}).join();
    const size_t before = ThreadsRunning();
    ASSERT_GE(before, size_t{1});
    struct Case {
        int wait;       // ms before the crew ends
        bool work;      // a job first
        int dismissed;  // Dismiss calls before the destructor
    };
    for (const Case c : {Case{0, false, 0}, Case{10, false, 0}, Case{0, true, 1}, Case{10, true, 1},
                         Case{0, false, 2}, Case{10, true, 2}}) {
        std::atomic<size_t> ran{0};
        {
            ThreadCrew crew(7);
            if (c.work) {
                ThreadCrew::Job job(100, [&ran](size_t, size_t) { ran.fetch_add(1); });
                crew.Offer(job);
                crew.Finish(job);
            }
            for (int k = 0; k < c.dismissed; ++k) crew.Dismiss();
            std::this_thread::sleep_for(std::chrono::milliseconds(c.wait));
        }
        const std::string what = "after " + std::to_string(c.wait) + " ms, " + std::to_string(c.dismissed) + " dismissed";
        EXPECT_EQ(ran.load(), c.work ? 100u : 0u) << what;
        EXPECT_EQ(ThreadsRunning(), before) << what;
    }
}

// The owner starts every helper before the crew is made: none waits for
// another helper to get a processor before it exists.
TEST(ThreadCrew, EveryHelperExistsOnceTheCrewIsMade) {
    std::thread([] {}).join();
    const size_t before = ThreadsRunning();
    for (size_t helpers : {size_t{1}, size_t{7}, size_t{20}}) {
        ThreadCrew crew(helpers);
        EXPECT_EQ(crew.Workers(), helpers + 1);
        EXPECT_EQ(ThreadsRunning(), before + helpers) << helpers << " helpers";
    }
}

}  // namespace
