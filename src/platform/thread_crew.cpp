#include "platform/thread_crew.h"

#include <chrono>

namespace {

// A helper polls this long for work before it sleeps: long enough to span
// the step between two jobs of a conversion (the HUFF/CDIC tables shared
// after the room is faulted in), short enough that a helper with nothing to
// do soon gives its processor back. Longer polls measured no faster, and
// took up to a tenth more processor time from the neighbours.
const std::chrono::microseconds kPollFor(200);

}  // namespace

// Every helper is started here, by the calling thread, which is running:
// a helper started by another helper waits first for its parent to get a
// processor, then for its own, and on a busy or virtual machine the two
// waits add up to milliseconds, past the end of a large book's decoding.
ThreadCrew::ThreadCrew(size_t helpers) {
    try {
        started.resize(helpers);
    } catch (...) {
        // Without room to keep them, no thread starts.
    }
    for (size_t id = 1; id <= started.size(); ++id) {
        try {
            started[id - 1] = std::thread([this, id] { Help(id); });
        } catch (...) {
            // A thread that cannot start: the others do its share.
        }
    }
}

ThreadCrew::~ThreadCrew() {
    Dismiss();
    for (std::thread& t : started) {
        if (t.joinable()) t.join();
    }
}

void ThreadCrew::Dismiss() {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (ending) return;
        ending = true;
        generation.fetch_add(1, std::memory_order_release);
    }
    changed.notify_all();
}

void ThreadCrew::Help(size_t id) {
    uint64_t seen = 0;
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + kPollFor;
        while (generation.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return generation.load(std::memory_order_relaxed) != seen; });
            if (ending) return;
            seen = generation.load(std::memory_order_relaxed);
            job = current;
            if (job != nullptr) ++users;
        }
        if (job == nullptr) continue;
        Work(*job, id);
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            last = --users == 0;
        }
        if (last) changed.notify_all();
    }
}

void ThreadCrew::Work(Job& job, size_t worker) {
    for (;;) {
        const size_t item = job.next.fetch_add(1);
        if (item >= job.count) return;
        if (job.failed.load()) continue;
        try {
            job.run(item, worker);
        } catch (...) {
            std::lock_guard<std::mutex> hold(job.failureLock);
            if (!job.failure) job.failure = std::current_exception();
            job.failed.store(true);
        }
    }
}

void ThreadCrew::Offer(Job& job) {
    {
        std::lock_guard<std::mutex> hold(lock);
        current = &job;
        generation.fetch_add(1, std::memory_order_release);
    }
    changed.notify_all();
}

void ThreadCrew::Finish(Job& job) {
    Work(job, 0);
    {
        std::unique_lock<std::mutex> hold(lock);
        if (current == &job) current = nullptr;
        // The helpers' last items often end within the poll: waiting for
        // them awake spares a wake-up, which costs far more on a busy or
        // virtual machine.
        const auto until = std::chrono::steady_clock::now() + kPollFor;
        while (users != 0 && std::chrono::steady_clock::now() < until) {
            hold.unlock();
            std::this_thread::yield();
            hold.lock();
        }
        changed.wait(hold, [&] { return users == 0; });
    }
    std::lock_guard<std::mutex> hold(job.failureLock);
    if (job.failure) std::rethrow_exception(job.failure);
}

void ThreadCrew::RunBeside(Job& job, const std::function<void()>& alongside) {
    Offer(job);
    if (alongside) {
        try {
            alongside();
        } catch (...) {
            Finish(job);
            throw;
        }
    }
    Finish(job);
}
