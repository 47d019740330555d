// SPDX-License-Identifier: MIT
// The fault table behind the seam that test programs link.
#include "support/faults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/net/fault_seam.h"
#include "platform/net/socket_system.h"
#include "platform/process/thread.h"
#include "platform/process/thread_seam.h"

namespace porvanta {

namespace {

// Holds the faults a test sets and hands them to the platform layer when it calls through the
// seam. The functions in test write the atomics and those in platform::seam read them, so one
// thread can change a fault while another is inside a call. Plain faults stay until changed, send
// and accept faults are used up by the calls that take them, and a listen can be parked at a gate.
// Start times of held connects are kept per thread, so connectStarted and waitForConnects must run
// on the same thread for a hold to count from the connect.
std::atomic<int> socketCreationFault{0};
std::atomic<int> bindFault{0};
std::atomic<int> listenFault{0};
std::atomic<int> socketDiagnosticsFault{0};

// The listen gate: open, armed for the next listen, or holding one.
enum ListenGate { gateOpen, gateArmed, gateHolding };
std::atomic<int> listenGate{gateOpen};
std::atomic<bool> resolutionFault{false};
std::atomic<int> connectHold{0};
std::atomic<int> datagramWidening{0};
std::atomic<int> datagramPort{0};

std::atomic<bool> threadCreationFault{false};
std::atomic<std::uint64_t> threadsAsked{0};
std::atomic<std::uint64_t> releasedHandles{0};

// An error for a number of calls, counted off by the calls that take it.
struct CountedFault {
    std::atomic<int> error{0};
    std::atomic<int> remaining{0};

    void set(int code, int times) {
        // Emptying the count first means a take() that starts between these stores finds nothing
        // left, rather than pairing the old count with the new error. The count is filled last,
        // once its error is in place.
        remaining.store(0);
        error.store(code);
        remaining.store(code != 0 && times > 0 ? times : 0);
    }
    int take() {
        int left = remaining.load();
        while (left > 0) {
            // A failed exchange reloads left, so two threads never use up the same count: with one
            // left, the first gets the error and the second sees 0 and returns 0.
            if (remaining.compare_exchange_weak(left, left - 1)) {
                return error.load();
            }
        }
        return 0;
    }
};

CountedFault sendFault;
CountedFault acceptFault;

using Clock = std::chrono::steady_clock;

// When each of this thread's connects began, while connects are held. A
// handle the system hands out again simply begins anew.
struct Begun {
    platform::SocketHandle socket;
    Clock::time_point at;
};
thread_local std::vector<Begun> begun;

Clock::time_point begunAt(platform::SocketHandle socket) {
    const auto found = std::find_if(begun.begin(), begun.end(),
                                    [socket](const Begun& entry) { return entry.socket == socket; });
    // A socket with no entry, such as one whose connect began before the hold was set, counts as
    // beginning now and so has its full hold ahead.
    return found == begun.end() ? Clock::now() : found->at;
}

void noteBegun(platform::SocketHandle socket) {
    const auto now = Clock::now();
    for (auto& entry : begun) {
        if (entry.socket == socket) {
            entry.at = now;
            return;
        }
    }
    begun.push_back({socket, now});
}

// A socket whose hold has not passed is left out of the system's wait,
// which then lasts no longer than the first hold.
int waitHeld(const platform::SocketHandle* sockets, std::size_t count, int milliseconds,
             bool* ended, int hold, platform::SocketHandle wake) {
    const auto now = Clock::now();
    std::vector<platform::SocketHandle> released;
    // For each released socket, its index in the caller's array.
    std::vector<std::size_t> places;
    int wait = milliseconds;
    for (std::size_t index = 0; index < count; ++index) {
        ended[index] = false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              begunAt(sockets[index]) + std::chrono::milliseconds(hold) - now)
                              .count();
        if (left > 0) {
            // With a hold of 300 and a connect begun 100 ms ago, 200 ms are left, so a wait of
            // 1000 is cut to 200. The call can thus return with nothing ended before the caller's
            // own limit.
            wait = std::min(wait, static_cast<int>(left));
        } else {
            released.push_back(sockets[index]);
            places.push_back(index);
        }
    }
    if (released.empty()) {
        // Only the stop signal may end this wait early.
        return platform::pollConnects(nullptr, 0, wait, nullptr, wake);
    }
    // A plain array, because vector<bool> packs its bits and has no bool* to pass on.
    const std::unique_ptr<bool[]> marks(new bool[released.size()]());
    const int error =
        platform::pollConnects(released.data(), released.size(), wait, marks.get(), wake);
    for (std::size_t index = 0; index < released.size(); ++index) {
        // Of three sockets with the middle one held, places is {0, 2}, so marks[1] belongs in
        // ended[2]; ended[1] keeps the false set above.
        ended[places[index]] = marks[index];
    }
    return error;
}

}  // namespace

namespace test {

void failSocketCreation(int error) { socketCreationFault.store(error); }
void failBind(int error) { bindFault.store(error); }
void failListen(int error) { listenFault.store(error); }
void holdNextListen() { listenGate.store(gateArmed); }
void releaseListen() { listenGate.store(gateOpen); }
bool listenHeld() { return listenGate.load() == gateHolding; }
void failSocketDiagnostics(int error) { socketDiagnosticsFault.store(error); }
void failSend(int error, int times) { sendFault.set(error, times); }
void failAccept(int error, int times) { acceptFault.set(error, times); }
void failResolution(bool fail) { resolutionFault.store(fail); }
void holdConnects(int milliseconds) { connectHold.store(milliseconds > 0 ? milliseconds : 0); }
void widenDatagramConnect(int milliseconds) {
    datagramWidening.store(milliseconds > 0 ? milliseconds : 0);
    // Forgets the port of an earlier connect, so that a test polling for a nonzero port sees only
    // a new one.
    datagramPort.store(0);
}
int datagramPortBeforeConnect() { return datagramPort.load(); }

// Also lets go a listen that is being held. The thread creation fault and the two thread counters
// are not touched, so a test resets that fault with failThreadCreation(false).
void clearSocketFaults() {
    failSocketCreation(0);
    failBind(0);
    failListen(0);
    releaseListen();
    failSocketDiagnostics(0);
    failSend(0, 0);
    failAccept(0, 0);
    failResolution(false);
    holdConnects(0);
    widenDatagramConnect(0);
}

void failThreadCreation(bool fail) { threadCreationFault.store(fail); }
std::uint64_t threadsAskedFor() { return threadsAsked.load(); }
std::uint64_t releasedThreadHandles() { return releasedHandles.load(); }

}  // namespace test

namespace platform::seam {

int socketCreationError() { return socketCreationFault.load(); }
int bindError() { return bindFault.load(); }

int listenError() {
    int armed = gateArmed;
    // Only an armed gate can be taken, and taking it is one atomic step, so a single listen is
    // held and others pass straight through.
    if (listenGate.compare_exchange_strong(armed, gateHolding)) {
        // 1000 sleeps of 10 ms make the ten-second limit; releaseListen() is noticed at the next
        // check.
        for (int waited = 0; waited < 1000 && listenGate.load() == gateHolding; ++waited) {
            sleepMilliseconds(10);
        }
        listenGate.store(gateOpen);
    }
    // Read after the hold, so an error set with failListen() while the listen waits still applies
    // to it.
    return listenFault.load();
}

int acceptError() { return acceptFault.take(); }
int sendError() { return sendFault.take(); }
int socketDiagnosticsError() { return socketDiagnosticsFault.load(); }
bool resolutionFails() { return resolutionFault.load(); }

void beforeConnect([[maybe_unused]] SocketHandle socket) {
#ifndef _WIN32
    const int widening = datagramWidening.load();
    if (widening == 0) {
        return;
    }
    int type = 0;
    socklen_t length = sizeof type;
    const sockaddr_in any = toSockaddr({INADDR_ANY, 0});
    const int fd = static_cast<int>(socket);
    // Stream sockets are left alone. Binding to port 0 makes the system choose the port now
    // instead of at the connect; if the bind fails, the connect goes ahead without a pause.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM &&
        ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) {
        Ipv4Endpoint bound;
        if (localEndpoint(socket, bound) == 0) {
            // Stored before the sleep, since the test needs the port while the socket is still
            // unconnected and takes datagrams from any sender.
            datagramPort.store(bound.port);
        }
        sleepMilliseconds(widening);
    }
#endif
}

int connectStarted(SocketHandle socket, int error) {
    if (connectHold.load() > 0) {
        noteBegun(socket);
        // Even a connect that ended at once waits out its hold.
        if (error == 0) {
            // Reporting success as pending sends the caller on to wait for the socket, where the
            // hold is applied. Other errors are returned unchanged.
            return pendingConnectError();
        }
    }
    return error;
}

int waitForConnects(const SocketHandle* sockets, std::size_t count, int milliseconds,
                    bool* ended, SocketHandle wake) {
    // The hold is read once, so a change made during the wait takes effect from the next call.
    if (const int hold = connectHold.load(); hold > 0) {
        return waitHeld(sockets, count, milliseconds, ended, hold, wake);
    }
    return pollConnects(sockets, count, milliseconds, ended, wake);
}

int threadCreationError() {
    // Counted before the fault is looked at, so a start that is made to fail is counted as asked
    // for too.
    threadsAsked.fetch_add(1);
    return threadCreationFault.load() ? EAGAIN : 0;
}

void threadHandleReleased() { releasedHandles.fetch_add(1); }

}  // namespace platform::seam

}  // namespace porvanta
