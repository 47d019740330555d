#pragma once

// The fault seam of the socket layer: tests make a call fail with a chosen
// error without the system's help. Every socket implementation consults it
// first in the calls listed here. Nothing in the shipped program sets it.
namespace porvanta::platform {

// 0 lets the call run; any other value is returned as its error.
void failSocketCreation(int error);
void failBind(int error);
// While set, every lookup reports the name as not found.
void failResolution(bool fail);
void clearSocketFaults();

int injectedSocketCreationError();
int injectedBindError();
bool injectedResolutionFailure();

}  // namespace porvanta::platform
