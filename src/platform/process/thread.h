// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>

namespace porvanta::platform {

// A started thread that nobody will join. Releasing it lets the thread run
// on to its end (or to the end of the program) without anybody waiting.
// One handle is released by one thread; it is not itself a lock.
class ThreadHandle {
public:
    ThreadHandle();
    ThreadHandle(ThreadHandle&&) noexcept;
    ThreadHandle& operator=(ThreadHandle&&) noexcept;
    ~ThreadHandle();  // releases a handle that is still held

    bool held() const;
    void release();

private:
    friend int startThread(std::function<void()> routine, ThreadHandle& handle);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs routine on a new thread. Returns 0, or the system's error (EAGAIN
// where a limit on processes or threads is reached), leaving handle as it
// was, when it refuses to create the thread (or the fault seam says so).
int startThread(std::function<void()> routine, ThreadHandle& handle);

void sleepMilliseconds(int milliseconds);
// Gives the processor to another thread that is ready to run, if any.
void yieldThread();

}  // namespace porvanta::platform
