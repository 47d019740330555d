// SPDX-License-Identifier: MIT
#include "probe/netprocess.h"

#include <chrono>
#include <utility>

#include "probe/connector.h"
#include "probe/listener.h"
#include "settings/option.h"

namespace porvanta {

std::shared_ptr<netprocess> netprocess::create(ProbeHooks hooks) {
    return std::make_shared<netprocess>(Key{}, std::move(hooks));
}

netprocess::netprocess(Key, ProbeHooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.connector) {
        hooks_.connector = connectWorker;
    }
    if (!hooks_.listener) {
        hooks_.listener = listenWorker;
    }
}

netprocess::~netprocess() {
    listener_.release();
    connector_.release();
}

void netprocess::WorkerThread::keep(platform::ThreadHandle&& started) {
    auto* owned = new platform::ThreadHandle(std::move(started));
    // A handle from an earlier start() would otherwise be lost.
    delete handle.exchange(owned);
}

void netprocess::WorkerThread::release() {
    // exchange hands the handle to exactly one caller, however many race here.
    delete handle.exchange(nullptr);  // the handle's destructor detaches
}

int netprocess::start() {
    const int remote = option::getRemote();
    if (remote != 0 && remote != 1) {
        return 0;
    }
    auto& slot = remote == 1 ? listener_ : connector_;
    const auto& worker = remote == 1 ? hooks_.listener : hooks_.connector;
    platform::ThreadHandle handle;
    // The thread holds its own reference, so the object outlives the wait.
    auto self = shared_from_this();
    const int error = platform::startThread(
        [self, worker] {
            worker(*self);
            self->events_.post(WorkerEnded);
        },
        handle);
    startError_.store(error);
    if (error == 0) {
        workerStarted_.store(true);
        slot.keep(std::move(handle));
        started_.store(&slot);
        // A stop() that came while the thread was being made found no slot
        // to let go of: its worker is let go of here, or its handle would
        // outlive its thread until the program ends.
        if (stopped()) {
            slot.release();
        }
    }
    return error;
}

int netprocess::stop() {
    stop_.raise();
    events_.post(Stopped);
    // The dialog may change the mode setting between its start() and its
    // Close; the worker to let go of is the one that was started.
    if (WorkerThread* slot = started_.load()) {
        slot->release();
    }
    return 0;
}

int netprocess::startError() const { return startError_.load(); }

std::int32_t netprocess::getState() const { return state_.load(); }
std::int32_t netprocess::getResult() const { return result_.load(); }

void netprocess::finish(std::int32_t code) {
    // exchange lets exactly one caller through, however many race here, so
    // one completion's result never meets another's state.
    if (!completing_.exchange(true)) {
        // What the run met up to its result, published with it: a worker
        // that is let go may go on counting, but the cause line tells
        // the run that ended.
        report_.seal();
        result_.store(code);
        state_.store(Finished);
        if (hooks_.finished) {
            hooks_.finished(code);
        }
        return;
    }
    // The winner may still be between its claim and its stores; wait for
    // them, as a lock would have made this call wait.
    while (state_.load() != Finished) {
        platform::yieldThread();
    }
}

void netprocess::setUpDone() {
    if (hooks_.setUpDone) {
        hooks_.setUpDone(*this);
    }
}

bool netprocess::onWaitingThread(const std::function<void()>& task) {
    task_ = &task;
    events_.post(TaskPosted);
    if (events_.waitFor(TaskDone | Stopped, -1) & TaskDone) {
        return true;
    }
    // Stopped: unless the waiting thread has taken the task already, it
    // never will; if it has, it is running it, and task lives until then.
    if (events_.withdraw(TaskPosted) != 0) {
        return false;
    }
    events_.waitFor(TaskDone, -1);
    return true;
}

bool netprocess::awaitWorkerEnd(int milliseconds) {
    return !workerStarted_.load() || events_.waitFor(WorkerEnded, milliseconds) != 0;
}

void netprocess::attemptEnded(int error) {
    if (hooks_.attemptEnded) {
        hooks_.attemptEnded(error);
    }
}

// Sleeps on the probe's events until the time is up, whatever wakes it
// before: the worker's hand-over is served at once, and nothing else is
// acted on before the next look.
void netprocess::sleepFor(int milliseconds) {
    if (hooks_.sleep) {
        hooks_.sleep(milliseconds);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        if (events_.waitFor(TaskPosted, static_cast<int>(left)) != 0 && events_.withdraw(TaskPosted) != 0) {
            (*task_)();
            events_.post(TaskDone);
        }
    }
}

std::int32_t netprocess::waitResult(const Tick& tick) {
    int left = option::getTimeout();
    if (start() != 0) {
        finish(Failure);
        return getResult();
    }
    while (left > 0) {
        if (getState() == Finished) {
            break;
        }
        sleepFor(1000);
        --left;
        if (tick && left >= 0) {
            tick(left);
        }
    }
    // Whatever ended the run, its worker ends with it: a worker left to run
    // after a time-out would hold the port, or probe on and take the one
    // answer of a server meant for somebody else.
    stop();
    if (left == 0 && getState() != Finished) {
        finish(TimedOut);
    }
    return getResult();
}

}  // namespace porvanta
