#include "workerpool.h"

#include <algorithm>

namespace kvupd {

WorkerPool::WorkerPool(unsigned count)
{
    for (unsigned i = 0; i < std::max(1u, count); ++i) {
        threads.emplace_back([this] { work(); });
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
}

unsigned WorkerPool::defaultThreads(unsigned coresInUse)
{
    // Hashing and decompressing scale with the cores. Each worker keeps a few MiB of buffers, so the cap bounds
    // the memory on a machine with very many.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores > coresInUse ? cores - coresInUse : 0u, 2u, 16u);
}

void WorkerPool::submit(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(task));
        ++unfinished;
    }
    wake.notify_one();
}

bool WorkerPool::waitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, timeout, [this] { return unfinished == 0; });
}

void WorkerPool::waitIdle()
{
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return unfinished == 0; });
}

void WorkerPool::work()
{
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) {
                return;
            }
            task = std::move(queue.front());
            queue.pop_front();
        }
        try {
            task();
        } catch (...) {
            // Tasks report their own failures; nothing may escape a worker thread.
        }
        {
            std::lock_guard lock(mutex);
            if (--unfinished == 0) {
                idle.notify_all();
            }
        }
    }
}

} // namespace kvupd
