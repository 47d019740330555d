// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace porvanta::test {

// A child process with its standard output (and error) captured through pipes.
class Process {
public:
    struct Options {
        std::vector<std::string> env;  // extra NAME=value entries
        // Non-zero: every socket() of the child fails with this errno, by a
        // seccomp filter set before exec. Unlike a lowered RLIMIT_NOFILE it
        // leaves the dynamic loader the descriptors it needs to start.
        int socketError = 0;
        // The same for netlink sockets alone, as a sandbox that forbids the
        // family does; other sockets are left alone.
        int netlinkSocketError = 0;
        // Non-zero: Landlock's calls fail with this errno, as under a
        // container runtime's filter that forbids them.
        int landlockError = 0;
        // Non-zero: seccomp(2) fails with this errno, as under a runtime
        // that allows no filter of the program's own.
        int seccompError = 0;
    };

    Process(const std::vector<std::string>& argv, const Options& options);
    explicit Process(const std::vector<std::string>& argv) : Process(argv, Options{}) {}
    ~Process();  // kills the child if it is still running

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Waits at most `limit` for the child to end; returns false on time-out.
    bool wait(std::chrono::milliseconds limit);
    // The low eight bits of the exit status, as a shell sees them; -1 when
    // the child ended by a signal or has not ended.
    int status() const { return status_; }
    // The signal that ended the child, or 0.
    int termSignal() const { return termSignal_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    std::chrono::milliseconds elapsed() const { return elapsed_; }

    void kill();

private:
    void drain(int fd, std::string& into);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int status_ = -1;
    int termSignal_ = 0;
    bool ended_ = false;
    std::string out_;
    std::string err_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::milliseconds elapsed_{0};
};

struct RunResult {
    int status = -1;
    int termSignal = 0;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
    bool ended = false;
};

// Runs a command to its end (killing it after `limit`).
RunResult run(const std::vector<std::string>& argv,
              std::chrono::milliseconds limit = std::chrono::seconds(30),
              const Process::Options& options = {});

// The program under test, as a file.
std::string programFile();

// A command line whose first word is a program built here, made runnable:
// in a cross-build the emulator comes first.
std::vector<std::string> runnable(std::vector<std::string> argv);

// The command line that runs the program under test with these arguments.
std::vector<std::string> porvanta(std::vector<std::string> args);

// True in a cross-build whose tests run under an emulator (qemu-user),
// where a few kernel features do not reach the program; the tests that
// need one skip themselves there, saying which.
constexpr bool underEmulator() {
#ifdef PORVANTA_EMULATOR
    return true;
#else
    return false;
#endif
}

// True when an executable of that name is on PATH.
bool haveTool(const std::string& name);

}  // namespace porvanta::test
