#include "worker_pool.h"

#include <algorithm>
#include <sched.h>

size_t usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
}

namespace {

// The stack of every worker thread, whatever the main thread's limit (ulimit
// -s), which threads would otherwise get too: the deepest task (a LAZ chunk
// decoded, a message formatted) takes some tens of KiB, a few times that
// under the sanitizers. Address space only, touched as it is used.
constexpr size_t kWorkerStackBytes = size_t{1} << 20;

} // namespace

void *WorkerPool::start(void *launch)
{
    const Launch &l = *static_cast<const Launch *>(launch);
    l.pool->work(l.worker);
    return nullptr;
}

WorkerPool::WorkerPool(size_t workers)
{
    workers = std::clamp<size_t>(workers, 1, kMaxWorkers);
    threads_.reserve(workers - 1);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    // A thread the system will not start (a process limit, no room for its
    // stack) leaves fewer workers, down to the calling thread alone: the
    // output never depends on their number.
    for (size_t w = 1; w < workers; ++w) {
        launches_[w] = {this, w};
        pthread_t thread;
        if (pthread_create(&thread, &attributes, start, &launches_[w]) != 0)
            break;
        threads_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (pthread_t thread : threads_)
        pthread_join(thread, nullptr);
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
