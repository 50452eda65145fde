// The one poll the tests use for what they cannot be told of (bytes a simulated board received,
// a screen's pixels, another process's state): `happened` asked again every `step` until it holds
// or `deadline` has passed. The deadline is generous, for a loaded machine and a cold Wine: a
// wait that succeeds ends at its event, long before it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitFor(const std::function<bool()> &happened,
                    std::chrono::milliseconds deadline = std::chrono::seconds(60),
                    std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!happened()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}
