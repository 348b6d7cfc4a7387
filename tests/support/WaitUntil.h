// Waiting in a test for what another thread, or the frames the test drives,
// brings about: the condition is looked at again after each step until it
// holds, within a bound far beyond what a loaded machine needs. The bound
// only ends a test that would otherwise hang; no assertion rests on time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testwait {

constexpr std::chrono::milliseconds kGenerous = std::chrono::minutes(2);

// True once `done` holds; false when it still does not after `bound`. `step`
// runs between looks (a frame, a pump of messages); without one the test
// thread gives the others a millisecond.
inline bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& step = {},
                      std::chrono::milliseconds bound = kGenerous) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        if (step)
            step();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testwait
