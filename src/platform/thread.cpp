// SPDX-License-Identifier: MIT
#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace porvanta::platform {

namespace {
// Starts threads that nobody joins: startThread puts a std::thread into a handle, and the handle
// detaches it when released, overwritten or destroyed.
std::atomic<bool> threadCreationFails{false};
std::atomic<std::uint32_t> lastThreadId{0};
}  // namespace

struct ThreadHandle::Impl {
    std::thread thread;
};

// Defined here, where Impl is complete, because unique_ptr must be able to delete it.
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
    // Destroying a joinable std::thread calls std::terminate, so it is detached before the reset.
    // An empty handle passes straight through, so releasing twice does no harm.
    if (impl_ && impl_->thread.joinable()) {
        impl_->thread.detach();
    }
    impl_.reset();
}

bool startThread(std::function<void()> routine, ThreadHandle& handle, std::uint32_t& id) {
    if (threadCreationFails.load()) {
        return false;
    }
    auto impl = std::make_unique<ThreadHandle::Impl>();
    try {
        impl->thread = std::thread(std::move(routine));
    } catch (const std::system_error&) {
        // The library reports a refused pthread_create/CreateThread by
        // throwing; this layer turns it back into a plain failure.
        return false;
    }
    // The new thread may already be running here, so routine cannot count on handle or id being
    // set.
    handle.release();
    handle.impl_ = std::move(impl);
    // Identifiers only need to be distinct and non-zero; 0 means "not started".
    std::uint32_t next = lastThreadId.fetch_add(1) + 1;
    // At the wrap, fetch_add returns 4294967295 and next becomes 0; the second fetch_add then
    // returns 0, which gives 1.
    if (next == 0) {
        next = lastThreadId.fetch_add(1) + 1;
    }
    id = next;
    return true;
}

void sleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void failThreadCreation(bool fail) { threadCreationFails.store(fail); }

}  // namespace porvanta::platform
