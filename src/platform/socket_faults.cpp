#include "platform/socket_faults.h"

#include <atomic>

namespace porvanta::platform {

namespace {
std::atomic<int> socketCreationError{0};
std::atomic<int> bindError{0};
std::atomic<bool> resolutionFails{false};
}  // namespace

void failSocketCreation(int error) { socketCreationError.store(error); }
void failBind(int error) { bindError.store(error); }
void failResolution(bool fail) { resolutionFails.store(fail); }

void clearSocketFaults() {
    failSocketCreation(0);
    failBind(0);
    failResolution(false);
}

int injectedSocketCreationError() { return socketCreationError.load(); }
int injectedBindError() { return bindError.load(); }
bool injectedResolutionFailure() { return resolutionFails.load(); }

}  // namespace porvanta::platform
