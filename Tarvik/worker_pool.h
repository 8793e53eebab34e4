// The threads of a run: the calling thread and as many more as the process
// may use cores (its CPU affinity), up to kMaxWorkers, as far as the system
// starts them. Each batch of units of
// work is shared out among them; the batch returns when every unit is done.
// What a unit finds is merged by position, never by the order of the threads,
// so the number of threads never changes a byte of the output.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <utility>
#include <vector>

class WorkerPool {
public:
    // Each worker's own state (counters, buffers, decoders) is memory; past
    // this many, more threads would only add to it.
    static constexpr size_t kMaxWorkers = 16;

    explicit WorkerPool(size_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    size_t size() const { return threads_.size() + 1; }

    // Runs task(unit, worker) for every unit in [0, units), worker being the
    // index (0 to size() - 1) of the thread that runs it; units are taken in
    // increasing order. The first exception a task throws is thrown here,
    // after all the others have finished.
    void run(size_t units, const std::function<void(size_t, size_t)> &task);

private:
    // What a thread starts with: its pool and its index.
    struct Launch {
        WorkerPool *pool;
        size_t worker;
    };
    static void *start(void *launch);
    void work(size_t worker);
    void takeUnits(size_t worker);

    // POSIX threads rather than std::thread: a thread's stack size is set
    // only through its attributes.
    std::vector<pthread_t> threads_;
    std::array<Launch, kMaxWorkers> launches_{};
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t, size_t)> *task_ = nullptr;
    size_t units_ = 0, next_ = 0, busy_ = 0;
    unsigned long long batch_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;
};

// The number of cores this process may run on (its CPU affinity), at least 1.
size_t usableCores();
