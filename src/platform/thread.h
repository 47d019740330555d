// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace porvanta::platform {

// A started thread that nobody will join. Releasing it lets the thread run
// on to its end (or to the end of the program) without anybody waiting.
class ThreadHandle {
public:
    ThreadHandle();
    ThreadHandle(ThreadHandle&&) noexcept;
    ThreadHandle& operator=(ThreadHandle&&) noexcept;
    ~ThreadHandle();  // releases a handle that is still held

    bool held() const;
    void release();

private:
    friend bool startThread(std::function<void()> routine, ThreadHandle& handle,
                            std::uint32_t& id);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs routine on a new thread. Returns false, leaving handle and id as they
// were, when the system refuses to create the thread (or a test says so).
bool startThread(std::function<void()> routine, ThreadHandle& handle, std::uint32_t& id);

void sleepMilliseconds(int milliseconds);

// Test seam: while set, startThread fails as if the system had no threads left.
void failThreadCreation(bool fail);

}  // namespace porvanta::platform
