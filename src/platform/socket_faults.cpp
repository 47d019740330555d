// SPDX-License-Identifier: MIT
#include "platform/socket_faults.h"

#include <atomic>

#include "platform/thread.h"

namespace porvanta::platform {

namespace {

// Keeps the faults that tests set and the socket calls read, in process-wide atomics, so that one
// thread can set them while another is inside a call. A plain error code stays in force until it
// is set again, send and accept faults are used up call by call, and the listen gate stops a
// single listen. Everything starts at the value that lets calls run.
std::atomic<int> socketCreationError{0};
std::atomic<int> bindError{0};
std::atomic<int> listenError{0};
std::atomic<int> socketDiagnosticsError{0};

// The listen gate: open, armed for the next listen, or holding one.
enum ListenGate { gateOpen, gateArmed, gateHolding };
std::atomic<int> listenGate{gateOpen};
std::atomic<bool> resolutionFails{false};
std::atomic<int> connectHold{0};
std::atomic<int> datagramWidening{0};
std::atomic<int> datagramPort{0};

// An error for a number of calls, counted off by the calls that take it.
struct CountedFault {
    std::atomic<int> error{0};
    std::atomic<int> remaining{0};

    void set(int code, int times) {
        // The count drops to zero first and rises last, so a take that counts off one of the new
        // uses finds the new code already stored.
        remaining.store(0);
        error.store(code);
        remaining.store(code != 0 && times > 0 ? times : 0);
    }
    int take() {
        int left = remaining.load();
        while (left > 0) {
            // A failed exchange reloads left, so threads taking at once never share a use or push
            // the count below zero. After set(code, 2), two takes return code and the third
            // returns 0.
            if (remaining.compare_exchange_weak(left, left - 1)) {
                return error.load();
            }
        }
        return 0;
    }
};

CountedFault sendFault;
CountedFault acceptFault;

}  // namespace

void failSocketCreation(int error) { socketCreationError.store(error); }
void failBind(int error) { bindError.store(error); }
void failListen(int error) { listenError.store(error); }
void holdNextListen() { listenGate.store(gateArmed); }
void releaseListen() { listenGate.store(gateOpen); }
// False while the gate is only armed: true means a listen has arrived and is waiting.
bool listenHeld() { return listenGate.load() == gateHolding; }
void failSocketDiagnostics(int error) { socketDiagnosticsError.store(error); }
void failSend(int error, int times) { sendFault.set(error, times); }
void failAccept(int error, int times) { acceptFault.set(error, times); }
void failResolution(bool fail) { resolutionFails.store(fail); }
void holdConnects(int milliseconds) { connectHold.store(milliseconds > 0 ? milliseconds : 0); }
void widenDatagramConnect(int milliseconds) {
    datagramWidening.store(milliseconds > 0 ? milliseconds : 0);
    // Forgets the port noted under an earlier setting.
    datagramPort.store(0);
}
int injectedDatagramConnectWidening() { return datagramWidening.load(); }
void noteDatagramPortBeforeConnect(int port) { datagramPort.store(port); }
int datagramPortBeforeConnect() { return datagramPort.load(); }

void clearSocketFaults() {
    failSocketCreation(0);
    failBind(0);
    failListen(0);
    // Also lets go a listen that is being held.
    releaseListen();
    failSocketDiagnostics(0);
    failSend(0, 0);
    failAccept(0, 0);
    failResolution(false);
    holdConnects(0);
    widenDatagramConnect(0);
}

int injectedSocketCreationError() { return socketCreationError.load(); }
int injectedBindError() { return bindError.load(); }
int injectedListenError() { return listenError.load(); }
int injectedSocketDiagnosticsError() { return socketDiagnosticsError.load(); }

void waitWhileListenHeld() {
    int expected = gateArmed;
    // Only the listen that moves the gate from armed to holding waits; others pass straight
    // through.
    if (!listenGate.compare_exchange_strong(expected, gateHolding)) {
        return;
    }
    // Gives up after 1000 sleeps of 10 ms, about ten seconds, if nobody releases it.
    for (int waited = 0; waited < 1000 && listenGate.load() == gateHolding; ++waited) {
        sleepMilliseconds(10);
    }
    // After a time-out the gate still says holding, so it is opened here.
    listenGate.store(gateOpen);
}
bool injectedResolutionFailure() { return resolutionFails.load(); }
int injectedConnectHold() { return connectHold.load(); }
int takeInjectedSendError() { return sendFault.take(); }
int takeInjectedAcceptError() { return acceptFault.take(); }

}  // namespace porvanta::platform
