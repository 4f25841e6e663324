#include "platform/portaudio/BoundedCalls.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

struct BoundedCalls::State {
    std::mutex mutex;
    std::condition_variable callReturned;
    std::deque<std::function<void()>> queue; // guarded by mutex
    std::uint64_t givenCount = 0; // guarded by mutex
    std::uint64_t returnedCount = 0; // guarded by mutex
    bool draining = false; // guarded by mutex: a thread runs the queue
};

BoundedCalls::BoundedCalls()
    : state(std::make_shared<State>())
{
}

BoundedCalls::~BoundedCalls() = default;

bool BoundedCalls::Run(std::function<void()> call, std::chrono::milliseconds bound)
{
    // Runs the queue until it is empty. The thread holds the state, so that a
    // call left to run alone outlives its BoundedCalls safely.
    const auto runQueue = [](const std::shared_ptr<State>& shared) {
        std::unique_lock lock(shared->mutex);
        while (!shared->queue.empty()) {
            std::function<void()> next = std::move(shared->queue.front());
            shared->queue.pop_front();
            lock.unlock();
            next();
            // What the call holds goes before it counts as returned.
            next = nullptr;
            lock.lock();
            ++shared->returnedCount;
            shared->callReturned.notify_all();
        }
        shared->draining = false;
    };
    State& s = *state;
    std::unique_lock lock(s.mutex);
    s.queue.push_back(std::move(call));
    const std::uint64_t ticket = ++s.givenCount;
    if (!s.draining) {
        s.draining = true;
        try {
            std::thread(runQueue, state).detach();
        } catch (const std::system_error&) {
            // With no thread to be had, the call runs here, however long it takes.
            lock.unlock();
            runQueue(state);
            return true;
        }
    }
    return s.callReturned.wait_for(lock, bound, [&] { return s.returnedCount >= ticket; });
}

bool BoundedCalls::Busy() const
{
    const std::lock_guard lock(state->mutex);
    return state->returnedCount < state->givenCount;
}
