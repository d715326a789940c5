#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kvupd {

// A few threads for decompressing, hashing and writing. Tasks carry no data buffers (each worker keeps its own),
// so the queue stays small whatever the files' sizes.
class WorkerPool
{
public:
    explicit WorkerPool(unsigned threads = defaultThreads(0));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);
    // True once every submitted task has finished; waits at most timeout.
    bool waitIdle(std::chrono::milliseconds timeout);
    void waitIdle();

    // One a core, less the cores that other threads of this work keep busy (downloads).
    static unsigned defaultThreads(unsigned coresInUse);

private:
    void work();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    size_t unfinished = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};

} // namespace kvupd
