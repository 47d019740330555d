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

// Bits that any thread raises and a thread waits for, with a time limit: a
// condition variable over one word, which reports failure by no exception.
class Rendezvous {
public:
    Rendezvous();
    ~Rendezvous();
    Rendezvous(const Rendezvous&) = delete;
    Rendezvous& operator=(const Rendezvous&) = delete;

    void post(unsigned bits);
    // Waits until one of `bits` is set, for at most `milliseconds` (below 0:
    // without a limit); returns those of `bits` that are set.
    unsigned waitFor(unsigned bits, int milliseconds);
    // Clears `bits`; returns those of them that were set.
    unsigned withdraw(unsigned bits);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

void sleepMilliseconds(int milliseconds);
// Gives the processor to another thread that is ready to run, if any.
void yieldThread();

}  // namespace porvanta::platform
