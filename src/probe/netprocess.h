// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/net/stop_signal.h"
#include "platform/process/thread.h"
#include "probe/probe_report.h"
#include "probe/result_code.h"

namespace porvanta {

class netprocess;

// What a probe object runs. The defaults are the real workers and the real
// sleep; tests replace them to script a worker's timing without sockets.
struct ProbeHooks {
    std::function<void(netprocess&)> connector;  // empty: connectWorker
    std::function<void(netprocess&)> listener;   // empty: listenWorker
    // The waiting thread's sleep between two looks. Empty: a wait on the
    // probe's own events, which serves the worker's hand-over meanwhile.
    std::function<void(int milliseconds)> sleep;
    // Called once by the worker when its set-up is done: in local mode after
    // the name lookup, in remote mode once the port is taken (bound for UDP,
    // listening for TCP). What is left after it is the probe exchange alone,
    // which the console confines the process to. Empty: nothing happens.
    std::function<void(netprocess&)> setUpDone;
    // Called by the connector once for every attempt that has ended, from
    // one place (see connector.h for what `error` holds). Empty: nothing.
    std::function<void(int error)> attemptEnded;
    // Called once with the code that completed the attempt, by whichever
    // thread completed it. Empty: nothing happens.
    std::function<void(std::int32_t code)> finished;
};

// One attempt to prove that a port is reachable. The worker thread shares
// ownership of the object, so an abandoned worker that reports late still
// writes into a live object, and the object goes away with its last user.
class netprocess : public std::enable_shared_from_this<netprocess> {
public:
    static constexpr std::int32_t Pending = 0;
    static constexpr std::int32_t Finished = 2;

    using Tick = std::function<void(int secondsLeft)>;

    static std::shared_ptr<netprocess> create(ProbeHooks hooks = {});
    virtual ~netprocess();

    netprocess(const netprocess&) = delete;
    netprocess& operator=(const netprocess&) = delete;

    // Starts the worker of the current mode (listener when remote is 1,
    // connector when it is 0, nothing otherwise). Returns 0, or the system's
    // error when the thread cannot be created; nothing is probed then.
    int start();
    // Ends the run for the worker that start() started, whatever the mode
    // setting says by now: it leaves its wait at once, closes its sockets
    // (attempts in flight with a reset), reports nothing more and ends; its
    // handle is let go of. Safe to call from two threads at once, and more
    // than once.
    int stop();
    bool stopped() const { return stop_.raised(); }
    const platform::StopSignal& stopSignal() const { return stop_; }

    std::int32_t getState() const;
    std::int32_t getResult() const;

    // Completes the attempt with code unless it is already complete; the
    // first completion wins and later ones change nothing. On return the
    // attempt is complete, whichever call completed it.
    void finish(std::int32_t code);

    // The worker's report that its set-up is done (ProbeHooks::setUpDone).
    void setUpDone();
    // From the worker: has the waiting thread run task, in its own context,
    // during its wait, and returns once it has (true), or once the run is
    // stopped with the task not taken (false).
    bool onWaitingThread(const std::function<void()>& task);
    // Waits at most `milliseconds` for the worker's thread routine to have
    // returned, its sockets closed: true when it has (or none was started).
    bool awaitWorkerEnd(int milliseconds);
    // The connector's report of one ended attempt (ProbeHooks::attemptEnded).
    void attemptEnded(int error);

    // What the worker met on its way (probe_report.h).
    ProbeReport& report() { return report_; }
    const ProbeReport& report() const { return report_; }

    // Starts the worker and polls once a second for at most the timeout
    // setting; returns the result code. tick, when given, hears the seconds
    // left after each sleep. A worker thread that cannot be created is a
    // Failure at once: nothing was tried, so waiting out the time-out and
    // calling that TimedOut would read as a port that is blocked.
    std::int32_t waitResult(const Tick& tick = {});

    // The system's error from the last start() that could not create the
    // worker's thread; 0 when it could.
    int startError() const;

private:
    struct Key {};

public:
    netprocess(Key, ProbeHooks hooks);

private:
    // A worker slot: its handle, which stop() may release from any thread.
    struct WorkerThread {
        std::atomic<platform::ThreadHandle*> handle{nullptr};
        void keep(platform::ThreadHandle&& started);
        void release();
    };

    void sleepFor(int milliseconds);

    // What the worker and the waiting thread tell each other (events_).
    enum Event : unsigned {
        TaskPosted = 1u << 0,  // the worker's hand-over waits in task_
        TaskDone = 1u << 1,
        Stopped = 1u << 2,
        WorkerEnded = 1u << 3,
    };

    std::atomic<std::int32_t> state_{Pending};
    std::atomic<std::int32_t> result_{0};
    WorkerThread listener_;
    WorkerThread connector_;
    // The slot whose worker start() started, for stop() to release.
    std::atomic<WorkerThread*> started_{nullptr};
    std::atomic<int> startError_{0};
    // Set by the one finish() that completes the attempt, before it stores
    // the result and the state: the guard of the completion, without a lock.
    std::atomic<bool> completing_{false};
    ProbeHooks hooks_;
    ProbeReport report_;
    platform::StopSignal stop_;
    platform::Rendezvous events_;
    std::atomic<bool> workerStarted_{false};
    const std::function<void()>* task_ = nullptr;  // guarded by TaskPosted
};

}  // namespace porvanta
