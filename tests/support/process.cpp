// SPDX-License-Identifier: MIT
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace porvanta::test {

extern "C" char** environ;

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t nativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t nativeArch = AUDIT_ARCH_AARCH64;
#endif

// In the child before exec: a seccomp filter that lets calls of a foreign
// syscall ABI through (the program under test uses the native one) and
// runs `rules` with the native call's number loaded. Nothing is allocated:
// the parent may have other threads.
template <std::size_t count>
void loadChildFilter(const sock_filter (&rules)[count]) {
    sock_filter filter[4 + count] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nativeArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    std::copy(rules, rules + count, filter + 4);
    sock_fprog program{static_cast<unsigned short>(4 + count), filter};
    // As root without no-new-privileges, as a container runtime sets its
    // filter: the program must take that itself.
    if ((geteuid() != 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(126);
    }
}

std::uint32_t failWith(int error) {
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
}

// socket() returns -1 with `error` from now on, for every family or for
// netlink alone.
void denySockets([[maybe_unused]] int error, [[maybe_unused]] bool netlinkOnly) {
#ifdef __NR_socket
    // The family is the first argument; its low half is enough for an int,
    // and comes first on these little-endian machines.
    const sock_filter rules[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, netlinkOnly ? SECCOMP_RET_ALLOW : failWith(error)),
        BPF_STMT(BPF_RET | BPF_K, failWith(error)),
    };
    loadChildFilter(rules);
#endif
}

// landlock_create_ruleset, landlock_add_rule and landlock_restrict_self
// (444 to 446 on every architecture) fail with `error`.
void refuseLandlock(int error) {
    const sock_filter rules[] = {
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 444, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 446, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, failWith(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    loadChildFilter(rules);
}

// seccomp(2) fails with `error`.
void refuseSeccomp(int error) {
    const sock_filter rules[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_seccomp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, failWith(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    loadChildFilter(rules);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Options& options) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
        envStore.emplace_back(*e);
    }
    for (const auto& e : options.env) {
        envStore.push_back(e);
    }
    std::vector<char*> envp;
    for (auto& e : envStore) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // Closed at exec: the program under test gets its three standard
        // descriptors and no more, as from a shell.
        const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devnull > STDIN_FILENO) {
            dup2(devnull, STDIN_FILENO);
        } else if (devnull == STDIN_FILENO) {
            fcntl(devnull, F_SETFD, 0);
        }
        if (options.socketError != 0) {
            denySockets(options.socketError, false);
        } else if (options.netlinkSocketError != 0) {
            denySockets(options.netlinkSocketError, true);
        }
        if (options.landlockError != 0) {
            refuseLandlock(options.landlockError);
        }
        if (options.seccompError != 0) {
            refuseSeccomp(options.seccompError);
        }
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

Process::~Process() {
    kill();
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

void Process::drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

bool Process::wait(std::chrono::milliseconds limit) {
    if (ended_) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int raw = 0;
        pid_t r = waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            elapsed_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started_);
            ended_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            termSignal_ = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
            // The child may have left a grandchild holding the pipes, so
            // read only what is there now.
            for (int fd : {outFd_, errFd_}) {
                int flags = fcntl(fd, F_GETFL);
                fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            }
            drain(outFd_, out_);
            drain(errFd_, err_);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Keep the pipes from filling while the child runs.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (poll(fds, 2, 10) > 0) {
            char buffer[4096];
            if (fds[0].revents & POLLIN) {
                ssize_t n = read(outFd_, buffer, sizeof buffer);
                if (n > 0) out_.append(buffer, static_cast<std::size_t>(n));
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = read(errFd_, buffer, sizeof buffer);
                if (n > 0) err_.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

void Process::kill() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        ended_ = true;
    }
}

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
              const Process::Options& options) {
    Process p(argv, options);
    RunResult r;
    r.ended = p.wait(limit);
    r.status = p.status();
    r.termSignal = p.termSignal();
    r.out = p.out();
    r.err = p.err();
    r.elapsed = p.elapsed();
    return r;
}

std::string programFile() { return PORVANTA_PROGRAM; }

std::vector<std::string> runnable(std::vector<std::string> argv) {
#ifdef PORVANTA_EMULATOR
    std::vector<std::string> emulator;
    std::istringstream words(PORVANTA_EMULATOR);
    for (std::string word; words >> word;) {
        emulator.push_back(word);
    }
    argv.insert(argv.begin(), emulator.begin(), emulator.end());
#endif
    return argv;
}

std::vector<std::string> porvanta(std::vector<std::string> args) {
    args.insert(args.begin(), programFile());
    return runnable(std::move(args));
}

bool haveTool(const std::string& name) {
    std::string command = "command -v " + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace porvanta::test
