// SPDX-License-Identifier: MIT
#include "platform/net/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace porvanta::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Polls the socket (when given) and the signal's handle; a signal that cuts
// the poll short waits on for what is left. True when the socket is ready.
bool pollWith(SocketHandle socket, const StopSignal& stop, int milliseconds) {
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    pollfd waiting[2];
    nfds_t count = 0;
    if (socket != invalidSocket) {
        waiting[count++] = {static_cast<int>(socket), POLLIN, 0};
    }
    if (stop.handle() != invalidSocket) {
        waiting[count++] = {static_cast<int>(stop.handle()), POLLIN, 0};
    }
    for (;;) {
        int wait = -1;
        if (milliseconds >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        if (stop.raised()) {
            return false;
        }
        const int ready = ::poll(waiting, count, wait);
        if (ready >= 0 || errno != EINTR) {
            return ready > 0 && socket != invalidSocket && waiting[0].revents != 0;
        }
    }
}

}  // namespace

StopSignal::StopSignal() {
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    handle_ = event >= 0 ? event : invalidSocket;
}

StopSignal::~StopSignal() {
    if (handle_ != invalidSocket) {
        ::close(static_cast<int>(handle_));
    }
}

void StopSignal::raise() {
    raised_.store(true);
    if (handle_ != invalidSocket) {
        // Never read: the count stays above zero and the handle readable.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(handle_), &one, sizeof one);
    }
}

bool StopSignal::pause(int milliseconds) const {
    pollWith(invalidSocket, *this, milliseconds);
    return raised();
}

bool waitReadable(SocketHandle socket, const StopSignal& stop, int milliseconds) {
    return pollWith(socket, stop, milliseconds);
}

}  // namespace porvanta::platform
