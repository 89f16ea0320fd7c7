#include "WorkerPool.hpp"

#include <algorithm>

namespace orvo {

namespace {
// Indices are handed out in chunks: enough for balance when the rows differ
// in cost, few enough that the lock is not what a round waits for.
constexpr std::size_t kChunk = 16;
}  // namespace

WorkerPool::WorkerPool(int threads) {
    for (int t = 1; t < threads; ++t) {
        workers_.emplace_back([this, t] {
            std::size_t seen = 0;
            for (;;) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
                ++busy_;
                const std::function<void(int)>* each = each_;
                if (each != nullptr) ++started_;
                lock.unlock();
                if (each != nullptr) {
                    try {
                        (*each)(t);
                    } catch (...) {
                        std::lock_guard<std::mutex> guard(mutex_);
                        if (!error_) error_ = std::current_exception();
                    }
                } else {
                    take();
                }
                lock.lock();
                if (--busy_ == 0 && started_ == expected_) idle_.notify_all();
            }
        });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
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
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
            return;
        }
    }
}

void WorkerPool::finishRun() {
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Wait for the workers still inside this run.  A worker that wakes
        // late finds nothing left (or, for runOnEach, runs its part: every
        // worker is counted in busy_ before it works).
        idle_.wait(lock, [&] { return busy_ == 0 && started_ == expected_; });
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
        started_ = expected_ = 0;
        ++generation_;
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
        // Every worker must run its part before the run ends.
        started_ = 0;
        expected_ = workers_.size();
        ++generation_;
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
