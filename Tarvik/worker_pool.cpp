#include "worker_pool.h"

#include <algorithm>
#include <sched.h>
#include <system_error>

size_t usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
}

WorkerPool::WorkerPool(size_t workers)
{
    workers = std::clamp<size_t>(workers, 1, kMaxWorkers);
    threads_.reserve(workers - 1);
    // A thread the system will not start (a process limit, no room for its
    // stack) leaves fewer workers, down to the calling thread alone: the
    // output never depends on their number.
    for (size_t w = 1; w < workers; ++w) {
        try {
            threads_.emplace_back([this, w] { work(w); });
        } catch (const std::system_error &) {
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void WorkerPool::takeUnits(size_t worker)
{
    std::unique_lock lock(mutex_);
    while (next_ < units_) {
        const size_t unit = next_++;
        lock.unlock();
        try {
            (*task_)(unit, worker);
        } catch (...) {
            lock.lock();
            if (!error_)
                error_ = std::current_exception();
            next_ = units_; // the others take no more
            continue;
        }
        lock.lock();
    }
}

void WorkerPool::work(size_t worker)
{
    unsigned long long seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
            if (stopping_)
                return;
            seen = batch_;
            ++busy_;
        }
        takeUnits(worker);
        {
            const std::lock_guard lock(mutex_);
            --busy_;
        }
        done_.notify_all();
    }
}

void WorkerPool::run(size_t units, const std::function<void(size_t, size_t)> &task)
{
    if (units == 0)
        return;
    {
        const std::lock_guard lock(mutex_);
        task_ = &task;
        units_ = units;
        next_ = 0;
        error_ = nullptr;
        ++batch_;
    }
    // One unit is not worth waking anyone for.
    if (units > 1)
        wake_.notify_all();
    takeUnits(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0 && next_ >= units_; });
    task_ = nullptr;
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
}
