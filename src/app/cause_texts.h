// SPDX-License-Identifier: MIT
#pragma once

#include <initializer_list>
#include <string_view>

#include "settings/reason.h"

namespace porvanta {

// The pieces of the cause lines and the live line, which cause_line.cpp
// puts together from what the probe's report recorded; each names its
// words. Kept short, lower-case and free of a final full stop, as the
// reasons are.
enum class CauseText {
    // Local mode, time-out: the attempts' ends, counted and explained.
    CauseTarget,             // {} host, {} its address
    CauseStreamTimedOut,     // {} target, {} port, {} outcomes, {} seconds, {} meaning
    CauseDatagramTimedOut,   // {} target, {} port, {} datagrams, {} seconds, {} outcomes, {} meaning
    CauseStillLookingUp,     // {} host, {} seconds
    CauseNoAttempt,          // {} target, {} protocol, {} port, {} seconds
    CauseNotStarted,         // {} host, {} protocol, {} port, {} seconds
    CauseNeverBegan,         // {} seconds
    CauseOutcomeThen,        // between two kinds of outcome
    CountTimes,              // {} count
    CountOnce,
    CountAttempts,           // {} count
    CountAttempt,
    CountDatagrams,          // {} count
    CountDatagram,
    CountAnswers,            // {} count
    CountAnswer,
    OutcomeRefused,          // {} times
    OutcomePortUnreachable,  // {} times
    OutcomeNoAnswer,         // {} attempts or datagrams
    OutcomeHostUnreachable,  // {} times
    OutcomeNetworkUnreachable,  // {} times
    OutcomeProhibited,       // {} times
    OutcomeRefusedHere,      // {} times
    OutcomeFailed,           // {} times, {} the system's message
    OutcomeWrongAnswer,      // {} answers
    OutcomeProtocolUnreachable,  // {} times
    OutcomeTimeExceeded,     // {} times
    OutcomeOtherReport,      // {} ICMP type, {} code, {} times
    OutcomeFrom,             // {} the router's address
    MeaningRefused,
    MeaningNoAnswer,
    MeaningSilence,
    MeaningHostUnreachable,
    MeaningNetworkUnreachable,
    MeaningHostUnreachableOrProhibited,
    MeaningNetworkUnreachableOrProhibited,
    MeaningProhibited,
    MeaningRefusedHere,
    MeaningFailed,
    MeaningWrongAnswer,
    MeaningRejectsRateLimited,
    MeaningPortRejected,
    MeaningRejectedOnTheWay,
    MeaningProhibitedByHost,
    MeaningProtocolUnreachable,
    MeaningTimeExceeded,
    MeaningOtherReport,
    MeaningRouterCannotReachHost,
    MeaningRouterHasNoRoute,
    // Remote mode, time-out.
    CauseNoProbe,            // {} protocol, {} port, {} seconds
    CauseNoDatagram,         // {} port, {} seconds
    CauseNotListening,       // {} protocol, {} port, {} seconds
    // Host not found, and not IPv4.
    CauseNoSuchName,         // {} host
    CauseNoAddress,          // {} host
    CauseOnlyIPv6,           // {} host
    CauseResolverSilent,     // {} host
    CauseNotAName,           // {} host
    CauseUnresolvable,       // {} host
    CauseIPv6Literal,        // {} host
    // Port in use: who holds it.
    CauseHeldBy,             // {} protocol, {} port, {} name, {} pid, {} use
    CauseHeldUnseen,         // {} protocol, {} port, {} use
    CauseHeldUnknown,        // {} protocol, {} port
    CauseHeldClosing,        // {} protocol, {} port, {} state, {} address, {} peer
    HolderFreesSoon,
    HolderFreesOnClose,
    HolderListening,         // {} address
    HolderBound,             // {} address
    HolderBoundNotListening,  // {} address
    HolderConnected,         // {} address, {} peer
    HolderMore,              // {} count
    // Failure and socket creation: the call and the system's message.
    CauseCallFailed,         // {} call, {} protocol, {} port, {} message
    CauseSocketsUnavailable,  // {} call, {} message
    CauseEmptyDatagram,      // {} sender
    HintPrivilegedPort,
    HintTooManyFiles,
    HintLocalFirewall,
    HintAddressUnavailable,
    HintReservedPort,
    // The live line on a terminal.
    LiveLeft,                // {} seconds left, {} seconds in all
    LiveLookingUp,           // {} host
    LiveProbing,             // {} target, {} protocol, {} port
    LiveListening,           // {} protocol, {} port
    LiveOutcomes,            // {} outcomes so far
};

// The text; "{}" marks where a word given with it goes.
const char* causeText(CauseText text);

// Adds the text to the line, each "{}" replaced by the next word.
inline void put(ReasonLine& line, CauseText text, std::initializer_list<std::string_view> words = {}) {
    line.addPattern(causeText(text), words);
}

}  // namespace porvanta
