// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "probe/netprocess.h"

namespace porvanta::test {

// A probe clock that holds the countdown in its first sleep until the test
// lets go; after that the seconds pass at once. The worker never reports,
// so a released countdown ticks down to 0 and ends with a time-out.
struct HeldClock {
    std::mutex guard;
    std::condition_variable changed;
    int sleeping = 0;
    bool released = false;

    ProbeHooks hooks() {
        ProbeHooks h;
        h.connector = [](netprocess&) {};
        h.listener = h.connector;
        h.sleep = [this](int) {
            std::unique_lock<std::mutex> lock(guard);
            ++sleeping;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        };
        return h;
    }
    bool waitSleeping(int count) {
        std::unique_lock<std::mutex> lock(guard);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return sleeping >= count; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(guard);
        released = true;
        changed.notify_all();
    }
};

}  // namespace porvanta::test
