// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/net/socket.h"

// Confinement of the console program once its probe is set up, in the
// manner of OpenBSD's pledge: after the name lookup, or once the port is
// taken, the process may do what the probe exchange needs and nothing else.
// On Linux that is no-new-privileges, Landlock (no file access, TCP to the
// one port) and a seccomp allow-list of system calls; on Windows, process
// mitigation policies. Every step is best effort: where the system or an
// emulator refuses one, the run goes on without it.
namespace porvanta::platform {

// What the probe still does after its set-up.
struct ProbeScope {
    bool remote = false;  // the listener's side: the port is already taken
    SocketKind kind = SocketKind::Stream;
    std::uint16_t port = 0;
};

// The steps, as bits. The program takes them all; a test takes some to see
// one at work without another stepping in first.
enum ConfineStep : unsigned {
    NoNewPrivileges = 1u << 0,   // Linux: nothing exec'd can gain privileges
    FileAndPortRules = 1u << 1,  // Linux: Landlock; Windows: the mitigation policies
    SystemCallFilter = 1u << 2,  // Linux: the seccomp allow-list
};
inline constexpr unsigned everyConfineStep = NoNewPrivileges | FileAndPortRules | SystemCallFilter;

// The sanitizers' run-times make system calls of their own, at exit and
// when they report, that no allow-list of the program's could foresee, and
// read /proc from the thread that ends the process: their builds leave the
// filter out, and Landlock holds only the worker there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitizedRuntime = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitizedRuntime = true;
#else
inline constexpr bool sanitizedRuntime = false;
#endif
#else
inline constexpr bool sanitizedRuntime = false;
#endif

// The build compiles the filter for x86_64, arm64, 32-bit arm and riscv64
// (PORVANTA_COMPILED_FILTER); elsewhere the program runs without it.
#ifdef PORVANTA_COMPILED_FILTER
inline constexpr bool systemCallFilterBuilt = !sanitizedRuntime;
#else
inline constexpr bool systemCallFilterBuilt = false;
#endif

// Told, from a signal handler, the name of a system call that the filter
// trapped (or its number, where the name is not known); returns the status
// the process then ends with at once. It must be async-signal-safe.
using RefusedCallReport = int (*)(std::string_view call);

// Which steps took hold, and the Landlock ABI the kernel offered (0: none).
struct ConfineOutcome {
    unsigned held = 0;
    int landlockAbi = 0;
};

// Before the worker starts, on the thread that will wait for it: takes
// no-new-privileges for the whole process (the worker inherits it), sets
// the handler of trapped calls and unblocks their signal, whatever mask the
// process inherited (the worker inherits that too). Returns the steps that
// took hold (NoNewPrivileges at most). Never from the dialog or from a
// process that has more to do.
unsigned prepareProcess(RefusedCallReport report, unsigned steps = everyConfineStep);

// Has the thread that waits for the worker run `step` in its own context,
// and returns once it has (true), or when it never will (false).
using OnWaitingThread = std::function<bool(const std::function<void()>& step)>;

// Confines the whole process (every thread, as far as the system allows)
// to a probe of that scope. Called once, from the worker, when its set-up
// is done, after prepareProcess. The waiting thread takes the same Landlock
// ruleset through onWaitingThread before the filter is loaded; its running
// there also says that the waiting thread is past its own start of the
// worker (while the C library starts a thread it blocks every signal, and
// the filter would no longer let it restore its mask).
ConfineOutcome confineProcess(const ProbeScope& scope, unsigned steps = everyConfineStep,
                              const OnWaitingThread& onWaitingThread = {});

// The dialog's own, at its start (Windows): no child processes and no
// dynamic code. Nothing elsewhere.
void confineDialogProcess();

// The Windows process mitigation policies, and what became of each request:
// a seam for the tests, since Wine only stubs them and its process shows
// nothing of them.
enum class Mitigation { ChildProcesses, DynamicCode, ExtensionPoints, RemoteImages, StrictHandles };
inline constexpr int mitigationCount = 5;
struct MitigationRequest {
    bool asked = false;  // SetProcessMitigationPolicy was found and called
    bool taken = false;  // and it said yes
};
MitigationRequest mitigationRequest(Mitigation policy);

}  // namespace porvanta::platform
