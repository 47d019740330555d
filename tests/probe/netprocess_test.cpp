// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "support/faults.h"
#include "probe/netprocess.h"
#include "settings/option.h"

namespace porvanta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Settings for a local-mode probe with the given time-out.
void localProbe(int timeout) {
    option::reset();
    option::setRemote(0);
    option::setTimeout(timeout);
}

// A clock the wait sleeps on: each "second" passes at once, and a script
// may act at a given sleep, so timing cases are exact and fast.
struct ScriptedClock {
    int sleeps = 0;
    std::function<void(int)> atSleep;  // called with the number of the sleep
    ProbeHooks hooks(std::function<void(netprocess&)> worker) {
        ProbeHooks h;
        h.connector = std::move(worker);
        h.listener = h.connector;
        h.sleep = [this](int ms) {
            EXPECT_EQ(ms, 1000);
            ++sleeps;
            if (atSleep) atSleep(sleeps);
        };
        return h;
    }
};

void neverFinishes(netprocess&) {}

// Called by each of two racing threads: returns once both are running, so
// that the calls they make next meet rather than follow one another.
void bothRunning(std::atomic<int>& arrived) {
    ++arrived;
    while (arrived.load() < 2) {
    }
}

TEST(WaitResult, WorkerThatNeverReportsTimesOutWithEveryTick) {
    localProbe(5);
    ScriptedClock clock;
    auto probe = netprocess::create(clock.hooks(neverFinishes));
    std::vector<int> ticks;
    EXPECT_EQ(probe->waitResult([&](int n) { ticks.push_back(n); }), TimedOut);
    EXPECT_EQ(ticks, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(clock.sleeps, 5);
    EXPECT_EQ(probe->getState(), netprocess::Finished);
}

TEST(WaitResult, ResultReportedDuringTheLastSecondCounts) {
    for (int timeout : {1, 3}) {
        localProbe(timeout);
        ScriptedClock clock;
        std::shared_ptr<netprocess> probe;
        clock.atSleep = [&](int n) {
            if (n == timeout) probe->finish(Established);
        };
        probe = netprocess::create(clock.hooks(neverFinishes));
        EXPECT_EQ(probe->waitResult(), Established) << "timeout " << timeout;
        EXPECT_EQ(clock.sleeps, timeout);
    }
}

TEST(WaitResult, TicksStopAtTheValueReachedWhenTheWorkerReports) {
    localProbe(10);
    ScriptedClock clock;
    std::shared_ptr<netprocess> probe;
    clock.atSleep = [&](int n) {
        if (n == 3) probe->finish(PortInUse);
    };
    probe = netprocess::create(clock.hooks(neverFinishes));
    std::vector<int> ticks;
    EXPECT_EQ(probe->waitResult([&](int n) { ticks.push_back(n); }), PortInUse);
    EXPECT_EQ(ticks, (std::vector<int>{9, 8, 7}));
}

TEST(WaitResult, AttemptCompleteBeforeTheFirstLookIsReportedWithoutASleep) {
    localProbe(30);
    ScriptedClock clock;
    auto probe = netprocess::create(clock.hooks(neverFinishes));
    probe->finish(SocketError);
    EXPECT_EQ(probe->waitResult(), SocketError);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST(WaitResult, WorkerFinishingAtOnceIsSeenAtTheFirstOrSecondLook) {
    localProbe(30);
    ScriptedClock clock;
    auto probe = netprocess::create(clock.hooks([](netprocess& p) { p.finish(SocketError); }));
    // The fake second lasts long enough for the worker thread to have run.
    clock.atSleep = [](int) { std::this_thread::sleep_for(100ms); };
    EXPECT_EQ(probe->waitResult(), SocketError);
    EXPECT_LE(clock.sleeps, 1);
}

TEST(WaitResult, LateFinishAfterTimeOutChangesNothing) {
    localProbe(2);
    ScriptedClock clock;
    auto probe = netprocess::create(clock.hooks(neverFinishes));
    EXPECT_EQ(probe->waitResult(), TimedOut);
    probe->finish(Established);
    EXPECT_EQ(probe->getResult(), TimedOut);
    EXPECT_EQ(probe->getState(), netprocess::Finished);
}

// Nothing was tried, so the wait must not last the time-out and read as a
// port that nobody answers: the failure is reported at once, with the
// system's error kept for the front end to tell.
TEST(WaitResult, ThreadThatCannotBeCreatedIsAFailureAtOnce) {
    localProbe(3);
    ScriptedClock clock;
    std::atomic<bool> ran{false};
    auto probe = netprocess::create(clock.hooks([&](netprocess& p) {
        ran = true;
        p.finish(Established);
    }));
    test::failThreadCreation(true);
    const int result = probe->waitResult();
    test::failThreadCreation(false);
    EXPECT_EQ(result, Failure);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(probe->startError(), EAGAIN);
    EXPECT_FALSE(ran);
}

TEST(WaitResult, RemoteModeStartsTheListenerAndLocalModeTheConnector) {
    for (int remote : {0, 1}) {
        localProbe(2);
        option::setRemote(remote);
        ProbeHooks hooks;
        hooks.connector = [](netprocess& p) { p.finish(Established); };
        hooks.listener = [](netprocess& p) { p.finish(PortInUse); };
        auto probe = netprocess::create(hooks);
        // Each worker answers with a code of its own: the code says which ran.
        EXPECT_EQ(probe->waitResult(), remote == 1 ? PortInUse : Established);
    }
}

TEST(WaitResult, RealSleepsTakeAboutTheTimeOut) {
    localProbe(2);
    auto probe = netprocess::create(ProbeHooks{neverFinishes, neverFinishes, {}, {}, {}, {}});
    const auto begin = Clock::now();
    EXPECT_EQ(probe->waitResult(), TimedOut);
    const auto took = Clock::now() - begin;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4000ms);
}

TEST(Probe, UnknownRemoteValueStartsNothing) {
    localProbe(1);
    option::setRemote(7);
    std::atomic<int> runs{0};
    ScriptedClock clock;
    auto probe = netprocess::create(clock.hooks([&](netprocess&) { ++runs; }));
    EXPECT_EQ(probe->waitResult(), TimedOut);
    EXPECT_EQ(runs, 0);
}

// Two threads letting go of the worker at the same moment, as the wait's
// time-out and the dialog's Close may: the platform layer counts the handles
// it releases, and each round must release exactly one. Run under the thread
// sanitizer too.
TEST(Probe, StopRacingFromTwoThreadsReleasesOnce) {
    for (int round = 0; round < 200; ++round) {
        localProbe(1);
        // Owned by the worker too: a released worker runs on past this round.
        auto release = std::make_shared<std::atomic<bool>>(false);
        ProbeHooks hooks;
        hooks.connector = [release](netprocess&) {
            while (!release->load()) std::this_thread::sleep_for(1ms);
        };
        auto probe = netprocess::create(hooks);
        ASSERT_EQ(probe->start(), 0);
        const std::uint64_t releasedBefore = test::releasedThreadHandles();
        std::atomic<int> ready{0};
        const auto stopTogether = [&] {
            bothRunning(ready);
            probe->stop();
        };
        std::thread a(stopTogether);
        std::thread b([&] {
            stopTogether();
            probe->finish(TimedOut);
        });
        a.join();
        b.join();
        probe->stop();  // a third stop does nothing
        const std::uint64_t released = test::releasedThreadHandles() - releasedBefore;
        *release = true;
        ASSERT_EQ(released, 1U) << "round " << round;
        EXPECT_EQ(probe->getResult(), TimedOut);
    }
}

// The dialog may switch the mode between its Test and its Close: stop()
// lets go of the worker that was started, not of the slot the setting
// names now.
TEST(Probe, StopReleasesTheWorkerItStartedWhateverTheModeSaysNow) {
    for (const int remote : {0, 1}) {
        localProbe(1);
        option::setRemote(remote);
        auto release = std::make_shared<std::atomic<bool>>(false);
        ProbeHooks hooks;
        hooks.connector = [release](netprocess&) {
            while (!release->load()) std::this_thread::sleep_for(1ms);
        };
        hooks.listener = hooks.connector;
        auto probe = netprocess::create(hooks);
        ASSERT_EQ(probe->start(), 0);
        option::setRemote(1 - remote);
        const std::uint64_t releasedBefore = test::releasedThreadHandles();
        probe->stop();
        const std::uint64_t released = test::releasedThreadHandles() - releasedBefore;
        *release = true;
        EXPECT_EQ(released, 1U) << "started with remote " << remote;
    }
}

// The worker reports at the very moment the wait times out: whoever wins,
// the result the wait reads after its own finish() is the one that stays,
// so a completion that lost cannot overwrite it.
TEST(Probe, FinishRacingTheTimeOutKeepsStateAndResultTogether) {
    for (int round = 0; round < 500; ++round) {
        localProbe(1);
        auto probe = netprocess::create(ProbeHooks{neverFinishes, neverFinishes, {}, {}, {}, {}});
        std::atomic<int> ready{0};
        std::thread worker([&] {
            bothRunning(ready);
            probe->finish(Established);
        });
        bothRunning(ready);
        probe->finish(TimedOut);
        const int reported = probe->getResult();  // as the wait reports it
        worker.join();
        EXPECT_TRUE(reported == Established || reported == TimedOut);
        EXPECT_EQ(probe->getResult(), reported) << "round " << round;
        probe->finish(HostNotFound);
        EXPECT_EQ(probe->getResult(), reported);
    }
}

#ifdef __SANITIZE_THREAD__
// The worker stores its result and then the finished state; the waiting
// thread reads them lock-free in the other order. Unless the state's store
// releases and its load acquires, a weakly ordered processor (arm64) may
// show the waiter the finished state before what the worker did first, the
// result among it. x86 never reorders so, nor arm64 emulated on it, so no
// number of rounds can show it there; the thread sanitizer sees the missing
// order on any processor. Before each finish the worker writes a plain value
// that the waiter reads once it sees the finished state: with the order,
// the write happens before the read; without it, the two are a data race,
// which the sanitizer reports and fails the test program for.
TEST(Probe, WhatTheWorkerDidBeforeFinishingIsSeenWithTheFinishedState) {
    static_assert(std::atomic<std::int32_t>::is_always_lock_free);
    const std::int32_t codes[] = {TimedOut, PortInUse, HostNotFound, NotIPv4, SocketError, Failure};
    constexpr std::size_t rounds = 50;
    for (const std::int32_t code : codes) {
        localProbe(1);
        std::vector<std::shared_ptr<netprocess>> probes;
        for (std::size_t i = 0; i < rounds; ++i) {
            probes.push_back(netprocess::create(ProbeHooks{neverFinishes, neverFinishes, {}, {}, {}, {}}));
        }
        std::vector<std::int32_t> written(rounds, 0);  // plain memory, no atomics
        std::thread worker([&] {
            for (std::size_t i = 0; i < rounds; ++i) {
                written[i] = code;
                probes[i]->finish(code);
            }
        });
        int stale = 0;
        const auto deadline = Clock::now() + 20s;
        for (std::size_t i = 0; i < rounds; ++i) {
            while (probes[i]->getState() != netprocess::Finished && Clock::now() < deadline) {
            }
            if (written[i] != code || probes[i]->getResult() != code) ++stale;
        }
        worker.join();
        EXPECT_EQ(stale, 0) << "code " << code << ": rounds that read another result";
    }
}
#endif

// The object stays alive for a worker that outlives everybody else's
// reference and reports late; the sanitizers see a use after free otherwise.
TEST(Probe, AbandonedWorkerOutlivesTheWaitSafely) {
    localProbe(1);
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    ScriptedClock clock;
    auto hooks = clock.hooks([&](netprocess& p) {
        while (!release.load()) std::this_thread::sleep_for(1ms);
        p.finish(Established);
        done = true;
    });
    {
        auto probe = netprocess::create(hooks);
        EXPECT_EQ(probe->waitResult(), TimedOut);
    }
    release = true;
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace porvanta
