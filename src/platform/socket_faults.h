// SPDX-License-Identifier: MIT
#pragma once

// The fault seam of the socket layer: tests make a call fail with a chosen
// error without the system's help. Every socket implementation consults it
// first in the calls listed here. Nothing in the shipped program sets it.
namespace porvanta::platform {

// 0 lets the call run; any other value is returned as its error.
void failSocketCreation(int error);
void failBind(int error);
// The next `times` sends, or accepts, fail with the error before the system
// is asked. An accept takes the error as if the system had reported it, so a
// transient one is retried.
void failSend(int error, int times);
void failAccept(int error, int times);
// While set, every lookup reports the name as not found.
void failResolution(bool fail);
void clearSocketFaults();

int injectedSocketCreationError();
int injectedBindError();
bool injectedResolutionFailure();
// The error for this call (0: none), counting it off.
int takeInjectedSendError();
int takeInjectedAcceptError();

}  // namespace porvanta::platform
