// SPDX-License-Identifier: MIT
// The system's own threads (POSIX threads, or Win32 threads through the C
// runtime), not std::thread: std::thread, like std::mutex, reports failure
// by throwing std::system_error, and that one throw links the C++ library's
// error categories and, with them, much of its locale and time-zone code
// into the statically linked program.
#include "platform/process/thread.h"

#include <utility>

#include <cerrno>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <ctime>
#include <pthread.h>
#include <time.h>
#include <sched.h>
#endif

#include "platform/process/thread_seam.h"

namespace porvanta::platform {

namespace {

using Routine = std::function<void()>;

// The new thread owns its routine and deletes it when the routine returns.
void runOwned(void* routine) {
    std::unique_ptr<Routine> owned(static_cast<Routine*>(routine));
    (*owned)();
}

#ifdef _WIN32
using NativeThread = HANDLE;

unsigned __stdcall threadEntry(void* routine) {
    runOwned(routine);
    return 0;
}

int createNative(Routine* routine, NativeThread& thread) {
    // _beginthreadex, not CreateThread: the C runtime sets up its per-thread
    // state for the new thread, and says in errno why it could not.
    const std::uintptr_t started = _beginthreadex(nullptr, 0, threadEntry, routine, 0, nullptr);
    thread = reinterpret_cast<HANDLE>(started);
    if (started != 0) {
        return 0;
    }
    return errno != 0 ? errno : EAGAIN;
}

void releaseNative(NativeThread thread) { CloseHandle(thread); }
#else
using NativeThread = pthread_t;

void* threadEntry(void* routine) {
    runOwned(routine);
    return nullptr;
}

int createNative(Routine* routine, NativeThread& thread) {
    // pthread_create returns its error; it does not set errno.
    return pthread_create(&thread, nullptr, threadEntry, routine);
}

void releaseNative(NativeThread thread) { pthread_detach(thread); }
#endif

}  // namespace

struct ThreadHandle::Impl {
    NativeThread thread;
};

ThreadHandle::ThreadHandle() = default;
ThreadHandle::ThreadHandle(ThreadHandle&&) noexcept = default;
ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
    if (this != &other) {
        release();
        impl_ = std::move(other.impl_);
    }
    return *this;
}
ThreadHandle::~ThreadHandle() { release(); }

bool ThreadHandle::held() const { return impl_ != nullptr; }

void ThreadHandle::release() {
    if (impl_) {
        releaseNative(impl_->thread);
        impl_.reset();
        seam::threadHandleReleased();
    }
}

int startThread(std::function<void()> routine, ThreadHandle& handle) {
    if (const int injected = seam::threadCreationError()) {
        return injected;
    }
    auto impl = std::make_unique<ThreadHandle::Impl>();
    auto owned = std::make_unique<Routine>(std::move(routine));
    if (const int error = createNative(owned.get(), impl->thread)) {
        return error;
    }
    owned.release();  // the thread has it now
    handle.release();
    handle.impl_ = std::move(impl);
    return 0;
}

#ifdef _WIN32
struct Rendezvous::Impl {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    unsigned bits = 0;
};

Rendezvous::Rendezvous() : impl_(std::make_unique<Impl>()) {}
Rendezvous::~Rendezvous() = default;

void Rendezvous::post(unsigned bits) {
    AcquireSRWLockExclusive(&impl_->lock);
    impl_->bits |= bits;
    ReleaseSRWLockExclusive(&impl_->lock);
    WakeAllConditionVariable(&impl_->changed);
}

unsigned Rendezvous::waitFor(unsigned bits, int milliseconds) {
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(milliseconds < 0 ? 0 : milliseconds);
    AcquireSRWLockExclusive(&impl_->lock);
    while ((impl_->bits & bits) == 0) {
        const ULONGLONG now = GetTickCount64();
        if (milliseconds >= 0 && now >= until) {
            break;
        }
        const DWORD wait = milliseconds < 0 ? INFINITE : static_cast<DWORD>(until - now);
        SleepConditionVariableSRW(&impl_->changed, &impl_->lock, wait, 0);
    }
    const unsigned set = impl_->bits & bits;
    ReleaseSRWLockExclusive(&impl_->lock);
    return set;
}

unsigned Rendezvous::withdraw(unsigned bits) {
    AcquireSRWLockExclusive(&impl_->lock);
    const unsigned set = impl_->bits & bits;
    impl_->bits &= ~bits;
    ReleaseSRWLockExclusive(&impl_->lock);
    return set;
}
#else
// On the monotonic clock, so that a change of the system's time neither
// stretches nor cuts a wait.
struct Rendezvous::Impl {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed;
    unsigned bits = 0;

    Impl() {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&changed, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~Impl() {
        pthread_cond_destroy(&changed);
        pthread_mutex_destroy(&lock);
    }
};

Rendezvous::Rendezvous() : impl_(std::make_unique<Impl>()) {}
Rendezvous::~Rendezvous() = default;

void Rendezvous::post(unsigned bits) {
    pthread_mutex_lock(&impl_->lock);
    impl_->bits |= bits;
    pthread_cond_broadcast(&impl_->changed);
    pthread_mutex_unlock(&impl_->lock);
}

unsigned Rendezvous::waitFor(unsigned bits, int milliseconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    if (milliseconds > 0) {
        until.tv_sec += milliseconds / 1000;
        until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
    }
    pthread_mutex_lock(&impl_->lock);
    while ((impl_->bits & bits) == 0) {
        const int error = milliseconds < 0 ? pthread_cond_wait(&impl_->changed, &impl_->lock)
                                           : pthread_cond_timedwait(&impl_->changed, &impl_->lock, &until);
        if (error == ETIMEDOUT) {
            break;
        }
    }
    const unsigned set = impl_->bits & bits;
    pthread_mutex_unlock(&impl_->lock);
    return set;
}

unsigned Rendezvous::withdraw(unsigned bits) {
    pthread_mutex_lock(&impl_->lock);
    const unsigned set = impl_->bits & bits;
    impl_->bits &= ~bits;
    pthread_mutex_unlock(&impl_->lock);
    return set;
}
#endif

void sleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
#ifdef _WIN32
    Sleep(static_cast<DWORD>(milliseconds));
#else
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts the sleep short; sleep on for what is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
#endif
}

void yieldThread() {
#ifdef _WIN32
    SwitchToThread();
#else
    sched_yield();
#endif
}

}  // namespace porvanta::platform
