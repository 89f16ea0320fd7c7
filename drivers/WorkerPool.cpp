#include "WorkerPool.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#define ORVO_CPU_RELAX() _mm_pause()
#elif defined(__aarch64__)
#define ORVO_CPU_RELAX() asm volatile("yield")
#else
#define ORVO_CPU_RELAX() ((void)0)
#endif

namespace orvo {

namespace {
// Indices are handed out in chunks: enough for balance when the rows differ
// in cost, few enough that the lock is not what a round waits for.
constexpr std::size_t kChunk = 16;

// How long a thread spins for the next run (or the caller for the last
// worker) before it sleeps: longer than the caller's work between the
// rounds of a batch of cheap functions (80 to 200 us measured on the batch
// benchmark's workloads; a 200 us spin lost up to a third of the throughput
// to wake-ups), short against a user's costly one.
constexpr std::chrono::microseconds kSpin{1000};

// Spins until ready() or kSpin has passed; true if ready.  Between short
// bursts of polling the thread yields its CPU, so that when there are more
// threads than CPUs (a pool per process, CPUs shared with other work) the
// thread it waits for gets to run instead of waiting for a time slice to end.
template <class Ready>
bool spinFor(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            ORVO_CPU_RELAX();
        }
        if (std::chrono::steady_clock::now() >= deadline) return ready();
        std::this_thread::yield();
    }
}
}  // namespace

WorkerPool::WorkerPool(int threads, const ThreadStarter& startThread) {
    const int wanted = std::max(1, threads);
    // Room for every thread first: a push_back that had to grow the vector
    // could throw with a started thread in hand, whose std::thread would then
    // end the process when destroyed.
    workers_.reserve(static_cast<std::size_t>(wanted - 1));
    for (int t = 1; t < wanted; ++t) {
        try {
            std::function<void()> body = [this, t] { work(t); };
            workers_.push_back(startThread ? startThread(std::move(body))
                                           : std::thread(std::move(body)));
        } catch (const std::exception& error) {
            // The destructor will not run: the workers started must stop now,
            // while the mutex and the condition variables they wait on exist
            // (destroying a condition variable with a thread asleep on it
            // blocks for good; a joinable std::thread ends the process).
            stopAndJoin();
            const std::string what = "worker pool: could not start thread " + std::to_string(t) +
                                     " of " + std::to_string(wanted) + " (" +
                                     std::to_string(t - 1) + " started, all stopped)";
            if (const auto* system = dynamic_cast<const std::system_error*>(&error))
                throw std::system_error(system->code(), what);
            throw std::runtime_error(what + ": " + error.what());
        } catch (...) {
            stopAndJoin();
            throw;
        }
    }
}

// The loop of worker t: wait for a run, take part in it, report the end.
void WorkerPool::work(int t) {
    std::size_t seen = 0;
    for (;;) {
        const auto moved = [&] { return generation_.load(std::memory_order_acquire) != seen; };
        if (!spinFor(moved)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, moved);
        }
        const std::function<void(int)>* each;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            seen = generation_.load(std::memory_order_relaxed);
            each = each_;
        }
        if (each != nullptr) {
            try {
                (*each)(t);
            } catch (...) {
                fail(std::current_exception());
            }
        } else {
            take();
        }
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // The caller may be asleep in finishRun (it tests remaining_
            // under the mutex before it waits).
            std::lock_guard<std::mutex> lock(mutex_);
            idle_.notify_all();
        }
    }
}

WorkerPool::~WorkerPool() { stopAndJoin(); }

void WorkerPool::stopAndJoin() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
}

void WorkerPool::fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = error;
}

// Takes chunks of the current loop until none is left.
void WorkerPool::take() {
    for (;;) {
        std::size_t begin, end;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (body_ == nullptr || next_ >= count_ || error_) return;
            begin = next_;
            end = std::min(count_, begin + kChunk);
            next_ = end;
        }
        try {
            for (std::size_t i = begin; i < end; ++i) (*body_)(i);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    }
}

// Publishes the run set up under the mutex to every worker.  Each worker
// takes part in every run (a late one finds a loop's indices taken), so
// the run ends when all of them have finished it.
void WorkerPool::start() {
    remaining_.store(workers_.size(), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
}

void WorkerPool::finishRun() {
    const auto idle = [&] { return remaining_.load(std::memory_order_acquire) == 0; };
    if (!spinFor(idle)) {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, idle);
    }
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = nullptr;
        each_ = nullptr;
        count_ = 0;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    if (workers_.empty() || count <= kChunk) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = &body;
        count_ = count;
        next_ = 0;
        error_ = nullptr;
        start();
    }
    wake_.notify_all();
    take();
    finishRun();
}

void WorkerPool::runOnEach(const std::function<void(int)>& body) {
    if (workers_.empty()) {
        body(0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        each_ = &body;
        error_ = nullptr;
        start();
    }
    wake_.notify_all();
    std::exception_ptr mine;
    try {
        body(0);
    } catch (...) {
        mine = std::current_exception();
    }
    finishRun();
    if (mine) std::rethrow_exception(mine);
}

}  // namespace orvo
