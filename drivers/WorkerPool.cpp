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
        workers_.emplace_back([this] {
            std::size_t seen = 0;
            for (;;) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
                ++busy_;
                lock.unlock();
                take();
                lock.lock();
                if (--busy_ == 0) idle_.notify_all();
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
            if (next_ >= count_ || error_) return;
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
        ++generation_;
    }
    wake_.notify_all();
    take();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Every index has been taken; wait for the workers still on theirs.
        // A worker that wakes late finds nothing left and leaves at once.
        idle_.wait(lock, [&] { return busy_ == 0; });
        body_ = nullptr;
        count_ = 0;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace orvo
