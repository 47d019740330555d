// SPDX-License-Identifier: MIT
// Connects that overlap, the part both socket APIs share: the start of a
// handshake and the wait for the first to end, with the fault seam's slow
// handshakes laid over the system's own wait.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/socket_faults.h"
#include "platform/socket_system.h"
#include "platform/thread.h"

namespace porvanta::platform {

namespace {

using Clock = std::chrono::steady_clock;

// When each of this thread's connects began, for the seam alone. A handle
// the system hands out again simply begins anew.
struct Begun {
    SocketHandle socket;
    Clock::time_point at;
};
thread_local std::vector<Begun> begun;

Clock::time_point begunAt(SocketHandle socket) {
    const auto found = std::find_if(begun.begin(), begun.end(),
                                    [socket](const Begun& entry) { return entry.socket == socket; });
    return found == begun.end() ? Clock::now() : found->at;
}

void noteBegun(SocketHandle socket) {
    const auto now = Clock::now();
    for (auto& entry : begun) {
        if (entry.socket == socket) {
            entry.at = now;
            return;
        }
    }
    begun.push_back({socket, now});
}

// The wait under the seam: a socket whose hold has not passed is left out
// of the system's wait, which then lasts no longer than the first hold.
int waitHeld(const SocketHandle* sockets, std::size_t count, int milliseconds, bool* ended,
             int hold) {
    const auto now = Clock::now();
    std::vector<SocketHandle> released;
    std::vector<std::size_t> places;
    int wait = milliseconds;
    for (std::size_t index = 0; index < count; ++index) {
        ended[index] = false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              begunAt(sockets[index]) + std::chrono::milliseconds(hold) - now)
                              .count();
        if (left > 0) {
            wait = std::min(wait, static_cast<int>(left));
        } else {
            released.push_back(sockets[index]);
            places.push_back(index);
        }
    }
    if (released.empty()) {
        sleepMilliseconds(wait);
        return 0;
    }
    const std::unique_ptr<bool[]> marks(new bool[released.size()]());
    const int error = pollConnects(released.data(), released.size(), wait, marks.get());
    for (std::size_t index = 0; index < released.size(); ++index) {
        ended[places[index]] = marks[index];
    }
    return error;
}

}  // namespace

int startConnect(SocketHandle socket, const Ipv4Endpoint& target) {
    const int error = connectTo(socket, target);
    if (injectedConnectHold() > 0) {
        noteBegun(socket);
        // Even a connect that ended at once waits out its hold.
        if (error == 0) {
            return pendingConnectError();
        }
    }
    return error;
}

int waitForConnects(const SocketHandle* sockets, std::size_t count, int milliseconds, bool* ended) {
    if (const int hold = injectedConnectHold(); hold > 0) {
        return waitHeld(sockets, count, milliseconds, ended, hold);
    }
    return pollConnects(sockets, count, milliseconds, ended);
}

}  // namespace porvanta::platform
