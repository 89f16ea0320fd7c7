// A fixed set of threads that run the iterations of a loop in parallel, for
// the batch driver's rounds: body(i) for i in [0, count), the calling thread
// taking part.  The threads wait between runs, so a round costs no thread
// start-up.  An exception thrown by a body is rethrown by run() once every
// thread has stopped working on the loop.
//
// Rounds are short (a few hundred microseconds of work, separated by the
// caller's own work of about the same length), so a thread that has finished
// a run first spins for a while on the run counter before it sleeps on a
// condition variable: waking a sleeping thread costs tens of microseconds
// (more on a virtual machine, where the idle CPU itself must be woken),
// which a round would pay twice (the workers' start, the caller's wait for
// the last of them).  The spin is bounded (kSpin), so a pool whose caller
// does long work between runs costs no CPU time beyond it.
//
// The pool starts all-or-nothing: when a thread cannot be started (the
// process is out of threads or of address space for their stacks), the
// threads already started are stopped and joined before the constructor
// throws, so no worker outlives the pool it waits on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo {

class WorkerPool {
public:
    // Starts a thread that runs `body`.  The pool starts its threads with
    // std::thread unless given another starter: one that wraps the body, or
    // throws as std::thread does when a start fails, lets tests watch the
    // threads' lives and the pool's failure path.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // `threads` threads in all, the caller's included; below 1 counts as 1.
    // Throws std::system_error (or std::runtime_error, when the start failed
    // otherwise than by a system error) naming the thread that could not be
    // started, as numbered by runOnEach, and how many were, after stopping
    // those; the starter is used only here.
    explicit WorkerPool(int threads, const ThreadStarter& startThread = nullptr);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs body(i) for every i in [0, count), each exactly once.
    void run(std::size_t count, const std::function<void(std::size_t)>& body);
    // Runs body(t) once on each thread t in [0, size()), the caller being
    // thread 0, for work that a thread keeps for itself from run to run
    // (memory it allocated is then freed where it was allocated).
    void runOnEach(const std::function<void(int)>& body);

private:
    void work(int t);
    void stopAndJoin();
    void start();
    void take();
    void finishRun();
    void fail(std::exception_ptr error);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    // One per run (and one to stop); written under mutex_, read by spinning
    // workers without it.
    std::atomic<std::size_t> generation_{0};
    // Workers that have not yet finished the current run.
    std::atomic<std::size_t> remaining_{0};
    bool stopping_ = false;  // under mutex_, published by generation_
    const std::function<void(std::size_t)>* body_ = nullptr;
    const std::function<void(int)>* each_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;        // the next index to take (under mutex_)
    std::exception_ptr error_;    // the first failure of the run (under mutex_)
};

}  // namespace orvo
