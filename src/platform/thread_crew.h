// Helper threads started ahead of the work they will share. A thread just
// started, or woken from sleep, can wait a long while for a processor, so a
// conversion that may use threads starts its crew first and hands it work
// once it has some. The owner starts every helper itself; each waits for
// work by polling for a short while before it sleeps. The crew never
// outlives its owner: the destructor ends and joins every helper.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadCrew {
public:
    // Work of `count` items, each given to run(item, worker) on whichever
    // thread takes it; `worker` names the thread (0 the calling one, up to
    // Workers() - 1), so that a job may keep something per thread.
    class Job {
    public:
        Job(size_t count, std::function<void(size_t, size_t)> run) : run(std::move(run)), count(count) {}

    private:
        friend class ThreadCrew;
        const std::function<void(size_t, size_t)> run;
        const size_t count;
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::mutex failureLock;
        std::exception_ptr failure;
    };

    // Starts up to `helpers` threads; one that cannot start leaves the work
    // to the others (and so do the ones it would have started).
    explicit ThreadCrew(size_t helpers);
    ~ThreadCrew();
    ThreadCrew(const ThreadCrew&) = delete;
    ThreadCrew& operator=(const ThreadCrew&) = delete;

    size_t Workers() const { return started.size() + 1; }

    // The helpers take the job's items from now on, one job at a time.
    void Offer(Job& job);
    // The calling thread takes the items left, then waits until every item
    // taken has ended; no helper touches the job after this. The first
    // exception of an item (the items after it are then skipped) is thrown
    // here.
    void Finish(Job& job);
    // Offer, then `alongside` (may be empty) on the calling thread while the
    // helpers take items, then Finish: the job is finished even when
    // `alongside` throws, and an item's exception is thrown before its.
    void RunBeside(Job& job, const std::function<void()>& alongside);
    // Tells the helpers that no job follows, without waiting for them: they
    // end while the caller goes on, and the destructor then joins threads
    // that have ended (or soon will) instead of waking each from its wait.
    // No job may be offered after.
    void Dismiss();

private:
    void Help(size_t id);
    static void Work(Job& job, size_t worker);

    std::vector<std::thread> started;  // helper id k in slot k - 1

    std::mutex lock;
    std::condition_variable changed;
    std::atomic<uint64_t> generation{0};  // bumps when the job changes or the crew ends
    Job* current = nullptr;               // under lock, as are the two below
    bool ending = false;
    size_t users = 0;  // helpers working on `current`
};
