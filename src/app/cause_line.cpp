// SPDX-License-Identifier: MIT
// The console's cause lines and live line, put together from the texts of
// reason.cpp and what the probe's report counted.
#include "app/cause_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/console_output.h"
#include "platform/process/diagnostic.h"
#include "probe/netprocess.h"
#include "settings/option.h"
#include "settings/reason.h"

namespace porvanta {

namespace {

using Outcome = ProbeReport::Outcome;

struct OutcomeWords {
    Reason tcp;
    Reason udp;
    Reason tcpMeaning;
    Reason udpMeaning;
};

// In the order of ProbeReport::Outcome.
constexpr OutcomeWords outcomeWords[ProbeReport::outcomeCount] = {
    {Reason::OutcomeRefused, Reason::OutcomePortUnreachable, Reason::MeaningRefused,
     Reason::MeaningRefused},
    {Reason::OutcomeNoAnswer, Reason::OutcomeNoAnswer, Reason::MeaningNoAnswer,
     Reason::MeaningSilence},
    {Reason::OutcomeHostUnreachable, Reason::OutcomeHostUnreachable,
     Reason::MeaningHostUnreachable, Reason::MeaningHostUnreachable},
    {Reason::OutcomeNetworkUnreachable, Reason::OutcomeNetworkUnreachable,
     Reason::MeaningNetworkUnreachable, Reason::MeaningNetworkUnreachable},
    {Reason::OutcomeProhibited, Reason::OutcomeProhibited, Reason::MeaningProhibited,
     Reason::MeaningProhibited},
    {Reason::OutcomeRefusedHere, Reason::OutcomeRefusedHere, Reason::MeaningRefusedHere,
     Reason::MeaningRefusedHere},
    {Reason::OutcomeFailed, Reason::OutcomeFailed, Reason::MeaningFailed, Reason::MeaningFailed},
    {Reason::OutcomeWrongAnswer, Reason::OutcomeWrongAnswer, Reason::MeaningWrongAnswer,
     Reason::MeaningWrongAnswer},
};

// A number as text, for a word of a line.
class Number {
public:
    explicit Number(long long number) : text_(decimalText(number, digits_)) {}
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    operator std::string_view() const { return text_; }

private:
    char digits_[24];
    std::string_view text_;
};

bool datagram() { return option::getProtocol() == 1; }
std::string_view protocolName() { return datagram() ? "udp" : "tcp"; }

// A count with its noun: "once", "3 times", "1 attempt", "5 datagrams".
void addCount(ReasonLine& line, Reason one, Reason many, int count) {
    if (count == 1) {
        line.add(one);
    } else {
        line.add(many, {Number(count)});
    }
}

// The count words that go with an outcome's text.
void addOutcome(ReasonLine& line, const ProbeReport& report, Outcome outcome, int count) {
    const auto index = static_cast<int>(outcome);
    ReasonLine counted;
    if (outcome == Outcome::NoAnswer) {
        if (datagram()) {
            addCount(counted, Reason::CountDatagram, Reason::CountDatagrams, count);
        } else {
            addCount(counted, Reason::CountAttempt, Reason::CountAttempts, count);
        }
    } else if (outcome == Outcome::WrongAnswer) {
        addCount(counted, Reason::CountAnswer, Reason::CountAnswers, count);
    } else {
        addCount(counted, Reason::CountOnce, Reason::CountTimes, count);
    }
    const Reason text = datagram() ? outcomeWords[index].udp : outcomeWords[index].tcp;
    if (outcome == Outcome::Failed) {
        char buffer[256];
        line.add(text, {counted.text(), platform::systemMessage(report.lastError(), buffer)});
    } else {
        line.add(text, {counted.text()});
    }
}

// Kinds that a report back from the way or the host tells: silence beside
// them is most likely their reports rate-limited, not a drop. Not host
// unreachable, which is as often a neighbour that never answered ARP, with
// attempts still waiting on it.
bool isReject(Outcome outcome) {
    return outcome == Outcome::Refused || outcome == Outcome::NetworkUnreachable ||
           outcome == Outcome::Prohibited;
}

// What the attempts met, each kind with its count in the order first met;
// attempts still under way at the end count as unanswered. Returns, in
// `most`, the kind whose meaning the line ends with: the kind met most
// often, silence only where nothing else was met, so that the meaning never
// contradicts a kind that was met; `rejectsThenSilence` where silence came
// beside rejects. False when nothing was met at all.
bool addOutcomes(ReasonLine& line, const ProbeReport& report, bool withPending, Outcome& most,
                 bool& rejectsThenSilence) {
    int counts[ProbeReport::outcomeCount];
    int ended = 0;
    for (int index = 0; index < ProbeReport::outcomeCount; ++index) {
        counts[index] = report.count(static_cast<Outcome>(index));
        ended += counts[index];
    }
    const int pending = report.attempts() - ended;
    const auto noAnswer = static_cast<int>(Outcome::NoAnswer);
    if (withPending && pending > 0) {
        counts[noAnswer] += pending;
    }
    most = Outcome::NoAnswer;
    int mostCount = 0;
    bool rejected = false;
    for (int index = 0; index < ProbeReport::outcomeCount; ++index) {
        rejected = rejected || (counts[index] > 0 && isReject(static_cast<Outcome>(index)));
        if (index != noAnswer && counts[index] > mostCount) {
            mostCount = counts[index];
            most = static_cast<Outcome>(index);
        }
    }
    rejectsThenSilence = rejected && counts[noAnswer] > 0;
    // Kinds in the order first met; unanswered attempts that never ended
    // come where nothing else was met before them.
    int order[ProbeReport::outcomeCount];
    for (int index = 0; index < ProbeReport::outcomeCount; ++index) {
        const int met = report.firstMet(static_cast<Outcome>(index));
        order[index] = met != 0 ? met : (counts[index] > 0 ? ProbeReport::outcomeCount + 1 : 0);
    }
    bool any = false;
    for (int rank = 1; rank <= ProbeReport::outcomeCount + 1; ++rank) {
        for (int index = 0; index < ProbeReport::outcomeCount; ++index) {
            if (order[index] != rank || counts[index] == 0) {
                continue;
            }
            if (any) {
                line.add(Reason::CauseOutcomeThen);
            }
            addOutcome(line, report, static_cast<Outcome>(index), counts[index]);
            any = true;
        }
    }
    return any;
}

// The host as given, and its address where the host is a name.
void addTarget(ReasonLine& line, const ProbeReport& report) {
    const char* host = option::getHost();
    if (!report.isResolved()) {
        line.add(host);
        return;
    }
    const std::uint32_t address = report.address();
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", (address >> 24) & 0xff,
                  (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
    if (std::strcmp(host, dotted) == 0) {
        line.add(host);
    } else {
        line.add(Reason::CauseTarget, {host, dotted});
    }
}

void addTimedOut(ReasonLine& line, const ProbeReport& report, int waited) {
    const Number port(option::getPort());
    const Number seconds(waited);
    if (option::getRemote() == 1) {
        if (report.phase() != ProbeReport::Phase::Listening) {
            line.add(Reason::CausePortZero, {protocolName()});
        } else if (datagram()) {
            line.add(Reason::CauseNoDatagram, {port, seconds});
        } else {
            line.add(Reason::CauseNoProbe, {protocolName(), port, seconds});
        }
        return;
    }
    switch (report.phase()) {
    case ProbeReport::Phase::Starting:
    case ProbeReport::Phase::Listening:
        line.add(Reason::CausePortZero, {protocolName()});
        return;
    case ProbeReport::Phase::LookingUp:
        line.add(Reason::CauseStillLookingUp, {option::getHost(), seconds});
        return;
    case ProbeReport::Phase::Probing:
        break;
    }
    ReasonLine target;
    addTarget(target, report);
    ReasonLine outcomes;
    Outcome most = Outcome::NoAnswer;
    bool rejectsThenSilence = false;
    if (!addOutcomes(outcomes, report, true, most, rejectsThenSilence)) {
        line.add(Reason::CauseNoAttempt, {target.text(), protocolName(), port, seconds});
        return;
    }
    const auto index = static_cast<int>(most);
    ReasonLine meaning;
    meaning.add(datagram() ? outcomeWords[index].udpMeaning : outcomeWords[index].tcpMeaning);
    if (rejectsThenSilence) {
        meaning.add(Reason::MeaningRejectsRateLimited);
    }
    if (datagram()) {
        ReasonLine sent;
        addCount(sent, Reason::CountDatagram, Reason::CountDatagrams, report.attempts());
        line.add(Reason::CauseDatagramTimedOut,
                 {target.text(), port, sent.text(), seconds, outcomes.text(), meaning.text()});
    } else {
        line.add(Reason::CauseStreamTimedOut,
                 {target.text(), port, outcomes.text(), seconds, meaning.text()});
    }
}

void addHostNotFound(ReasonLine& line, const ProbeReport& report) {
    const char* host = option::getHost();
    switch (report.lookupFailure()) {
    case platform::LookupFailure::NoSuchName:
        return line.add(Reason::CauseNoSuchName, {host});
    case platform::LookupFailure::NoIPv4:
        return line.add(Reason::CauseNoAddress, {host});
    case platform::LookupFailure::OnlyIPv6:
        return line.add(Reason::CauseOnlyIPv6, {host});
    case platform::LookupFailure::NoAnswer:
        return line.add(Reason::CauseResolverSilent, {host});
    case platform::LookupFailure::NotAName:
        return line.add(Reason::CauseNotAName, {host});
    case platform::LookupFailure::None:
    case platform::LookupFailure::Unresolvable:
        return line.add(Reason::CauseUnresolvable, {host});
    }
}

void addHolder(ReasonLine& line, const ProbeReport& report) {
    const Number port(option::getPort());
    if (!report.holderFound()) {
        return line.add(Reason::CauseHeldUnknown, {protocolName(), port});
    }
    const platform::PortHolder& holder = report.holder();
    if (holder.use == platform::PortHolder::Use::Closing) {
        line.add(Reason::CauseHeldClosing,
                 {protocolName(), port, holder.closingState, holder.address, holder.peer});
        if (holder.others > 0) {
            line.add(Reason::HolderMore, {Number(holder.others)});
        }
        return line.add(holder.minuteAtMost ? Reason::HolderFreesSoon : Reason::HolderFreesOnClose);
    }
    ReasonLine use;
    switch (holder.use) {
    case platform::PortHolder::Use::Listening:
        use.add(Reason::HolderListening, {holder.address});
        break;
    case platform::PortHolder::Use::Bound:
        use.add(datagram() ? Reason::HolderBound : Reason::HolderBoundNotListening,
                {holder.address});
        break;
    case platform::PortHolder::Use::Connected:
    case platform::PortHolder::Use::Closing:
        use.add(Reason::HolderConnected, {holder.address, holder.peer});
        break;
    }
    if (holder.pid != 0) {
        line.add(Reason::CauseHeldBy,
                 {protocolName(), port, holder.name, Number(holder.pid), use.text()});
    } else {
        line.add(Reason::CauseHeldUnseen, {protocolName(), port, use.text()});
    }
    if (holder.others > 0) {
        line.add(Reason::HolderMore, {Number(holder.others)});
    }
}

void addHint(ReasonLine& line, int error) {
    switch (platform::errorHint(error)) {
    case platform::ErrorHint::None:
        return;
    case platform::ErrorHint::PrivilegedPort:
        return line.add(Reason::HintPrivilegedPort);
    case platform::ErrorHint::TooManyFiles:
        return line.add(Reason::HintTooManyFiles);
    case platform::ErrorHint::LocalFirewall:
        return line.add(Reason::HintLocalFirewall);
    case platform::ErrorHint::AddressUnavailable:
        return line.add(Reason::HintAddressUnavailable);
    case platform::ErrorHint::ReservedPort:
        return line.add(Reason::HintReservedPort);
    }
}

// Failure and socket creation: the call that failed and the system's words.
bool addFailure(ReasonLine& line, const ProbeReport& report) {
    if (report.emptyDatagramCame()) {
        const platform::Ipv4Endpoint& from = report.emptyDatagramSender();
        char sender[32];
        std::snprintf(sender, sizeof sender, "%u.%u.%u.%u:%u", (from.address >> 24) & 0xff,
                      (from.address >> 16) & 0xff, (from.address >> 8) & 0xff, from.address & 0xff,
                      static_cast<unsigned>(from.port));
        line.add(Reason::CauseEmptyDatagram, {sender});
        return true;
    }
    const char* call = report.failedCall();
    if (call == nullptr) {
        return false;
    }
    char buffer[256];
    const std::string_view message = platform::systemMessage(report.failedError(), buffer);
    if (std::strcmp(call, "WSAStartup") == 0) {
        line.add(Reason::CauseSocketsUnavailable, {call, message});
    } else {
        line.add(Reason::CauseCallFailed,
                 {call, protocolName(), Number(option::getPort()), message});
    }
    addHint(line, report.failedError());
    return true;
}

}  // namespace

void sayCause(int code, const netprocess& probe, int waited) {
    const ProbeReport& report = probe.report();
    ReasonLine line;
    switch (code) {
    case Established:
        return;
    case TimedOut:
        addTimedOut(line, report, waited);
        break;
    case PortInUse:
        addHolder(line, report);
        break;
    case HostNotFound:
        addHostNotFound(line, report);
        break;
    case NotIPv4:
        line.add(Reason::CauseIPv6Literal, {option::getHost()});
        break;
    default:
        if (!addFailure(line, report)) {
            return;
        }
        break;
    }
    console_output::writeCause(line.text());
}

void drawLiveLine(const netprocess& probe, int secondsLeft) {
    if (!console_output::errorIsTerminal()) {
        return;
    }
    const ProbeReport& report = probe.report();
    const Number port(option::getPort());
    ReasonLine line;
    line.add(Reason::LiveLeft, {Number(secondsLeft), Number(option::getTimeout())});
    if (option::getRemote() == 1) {
        line.add(Reason::LiveListening, {protocolName(), port});
    } else if (report.phase() == ProbeReport::Phase::LookingUp) {
        line.add(Reason::LiveLookingUp, {option::getHost()});
    } else {
        ReasonLine outcomes;
        Outcome most = Outcome::NoAnswer;
        bool rejectsThenSilence = false;
        if (addOutcomes(outcomes, report, false, most, rejectsThenSilence)) {
            line.add(Reason::LiveOutcomes, {outcomes.text()});
        }
        ReasonLine target;
        addTarget(target, report);
        line.add(Reason::LiveProbing, {target.text(), protocolName(), port});
    }
    console_output::drawLive(line.text());
}

}  // namespace porvanta
