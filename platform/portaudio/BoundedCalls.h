// platform/portaudio/BoundedCalls.h - library calls that may never return, waited for a bounded time.
//
// A call that waits for a server's answer can block until the server answers,
// for ever when it never does. Run hands the call to a thread that is not the
// caller's and waits for it up to a bound: a call that overruns goes on alone,
// and the caller goes on without it. The calls run one at a time, in the order
// given, so a call given while an earlier one is still running waits behind it.
// Busy tells whether some call has not returned yet; while one has not, the
// caller must not call a library that is unsafe on two threads at once itself.
//
// A call must own what it uses (hold it by value or shared): it may run on long
// after its caller has gone, even after this object has gone. The threads that
// run the calls end once no call is left. One thread gives the calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class BoundedCalls {
public:
    BoundedCalls();
    ~BoundedCalls();
    BoundedCalls(const BoundedCalls&) = delete;
    BoundedCalls& operator=(const BoundedCalls&) = delete;

    // Queues call behind those that have not returned and waits up to bound for
    // it: true once it has returned (and released what it held), false when it
    // is left to run alone.
    [[nodiscard]] bool Run(std::function<void()> call, std::chrono::milliseconds bound);
    [[nodiscard]] bool Busy() const;

private:
    struct State;
    std::shared_ptr<State> state;
};
