// SPDX-License-Identifier: MIT
// Process mitigation policies. SetProcessMitigationPolicy came with
// Windows 8: it is looked up at run time, so the program still loads on
// Windows 7, where it then runs without them. A policy once set stays for
// the life of the process.
#include "platform/confine/confine.h"

#include <windows.h>

#include <array>

namespace porvanta::platform {

namespace {

using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

std::array<MitigationRequest, mitigationCount> requests{};

SetPolicy setPolicyFunction() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return nullptr;
    }
    // Through a plain function pointer: casting one function type straight
    // to another is what the compiler warns about.
    return reinterpret_cast<SetPolicy>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetProcessMitigationPolicy")));
}

template <typename Policy>
void request(SetPolicy set, Mitigation which, PROCESS_MITIGATION_POLICY kind, Policy policy) {
    if (set == nullptr) {
        return;
    }
    auto& record = requests[static_cast<std::size_t>(which)];
    record.asked = true;
    record.taken = set(kind, &policy, sizeof policy) != FALSE;
}

void noChildProcesses(SetPolicy set) {
    PROCESS_MITIGATION_CHILD_PROCESS_POLICY policy{};
    policy.NoChildProcessCreation = 1;
    request(set, Mitigation::ChildProcesses, ProcessChildProcessPolicy, policy);
}

void noDynamicCode(SetPolicy set) {
    PROCESS_MITIGATION_DYNAMIC_CODE_POLICY policy{};
    policy.ProhibitDynamicCode = 1;
    request(set, Mitigation::DynamicCode, ProcessDynamicCodePolicy, policy);
}

}  // namespace

// Nothing to do before the worker: the policies hold the whole process.
unsigned prepareProcess(RefusedCallReport, unsigned) { return 0; }

ConfineOutcome confineProcess(const ProbeScope&, unsigned steps, const OnWaitingThread&) {
    ConfineOutcome outcome;
    if ((steps & FileAndPortRules) == 0) {
        return outcome;
    }
    const SetPolicy set = setPolicyFunction();
    noChildProcesses(set);
    noDynamicCode(set);
    // No legacy Winsock layered service providers, AppInit DLLs or other
    // extension points loaded into the process from now on.
    PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY extensions{};
    extensions.DisableExtensionPoints = 1;
    request(set, Mitigation::ExtensionPoints, ProcessExtensionPointDisablePolicy, extensions);
    // No image from a network share or of low integrity.
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY images{};
    images.NoRemoteImages = 1;
    images.NoLowMandatoryLabelImages = 1;
    request(set, Mitigation::RemoteImages, ProcessImageLoadPolicy, images);
    // A use of a handle that is not valid raises an exception at once
    // instead of failing quietly or reaching a reused handle.
    PROCESS_MITIGATION_STRICT_HANDLE_CHECK_POLICY handles{};
    handles.RaiseExceptionOnInvalidHandleReference = 1;
    handles.HandleExceptionsPermanentlyEnabled = 1;
    request(set, Mitigation::StrictHandles, ProcessStrictHandleCheckPolicy, handles);
    bool allTaken = set != nullptr;
    for (const auto& record : requests) {
        allTaken = allTaken && record.taken;
    }
    if (allTaken) {
        outcome.held |= FileAndPortRules;
    }
    return outcome;
}

void confineDialogProcess() {
    const SetPolicy set = setPolicyFunction();
    noChildProcesses(set);
    noDynamicCode(set);
}

MitigationRequest mitigationRequest(Mitigation policy) {
    return requests[static_cast<std::size_t>(policy)];
}

}  // namespace porvanta::platform
