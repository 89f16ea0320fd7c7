// A fixed set of threads that run the iterations of a loop in parallel, for
// the batch driver's rounds: body(i) for i in [0, count), the calling thread
// taking part.  The threads wait between runs, so a round costs no thread
// start-up.  An exception thrown by a body is rethrown by run() once every
// thread has stopped working on the loop.
#pragma once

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
    // `threads` threads in all, the caller's included; below 1 counts as 1.
    explicit WorkerPool(int threads);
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
    void take();
    void finishRun();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::size_t generation_ = 0;  // one per run; a worker runs each at most once
    std::size_t busy_ = 0;        // workers inside the current run
    bool stopping_ = false;
    const std::function<void(std::size_t)>* body_ = nullptr;
    const std::function<void(int)>* each_ = nullptr;
    std::size_t started_ = 0;   // workers that took their part of a runOnEach
    std::size_t expected_ = 0;  // ... and how many must
    std::size_t count_ = 0;
    std::size_t next_ = 0;        // the next index to take (under mutex_)
    std::exception_ptr error_;
};

}  // namespace orvo
