// SPDX-License-Identifier: MIT
// The console's cause lines and live line, put together from the texts of
// cause_texts.cpp and what the probe's report recorded.
#include "app/cause_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/cause_texts.h"
#include "app/console_output.h"
#include "platform/process/diagnostic.h"
#include "probe/netprocess.h"
#include "settings/option.h"
#include "settings/reason.h"

namespace porvanta {

namespace {

using Outcome = ProbeReport::Outcome;

// One row of the words for an outcome. addOutcome takes tcp or udp for what was met. addTimedOut
// takes one of the three meanings for the end of the line: onTheWay if a router's address was
// recorded for the outcome, otherwise the one for the protocol. The table below is indexed by the
// outcome's number, so a new outcome needs its row at the same position.
struct OutcomeWords {
    CauseText tcp;
    CauseText udp;
    CauseText tcpMeaning;
    CauseText udpMeaning;
    CauseText onTheWay;  // the meaning where a router reported it
};

// In the order of ProbeReport::Outcome.
constexpr OutcomeWords outcomeWords[ProbeReport::outcomeCount] = {
    {CauseText::OutcomeRefused, CauseText::OutcomePortUnreachable, CauseText::MeaningRefused,
     CauseText::MeaningRefused, CauseText::MeaningRefused},
    {CauseText::OutcomeNoAnswer, CauseText::OutcomeNoAnswer, CauseText::MeaningNoAnswer,
     CauseText::MeaningSilence, CauseText::MeaningNoAnswer},
    {CauseText::OutcomeHostUnreachable, CauseText::OutcomeHostUnreachable,
     CauseText::MeaningHostUnreachable, CauseText::MeaningHostUnreachable,
     CauseText::MeaningRouterCannotReachHost},
    {CauseText::OutcomeNetworkUnreachable, CauseText::OutcomeNetworkUnreachable,
     CauseText::MeaningNetworkUnreachable, CauseText::MeaningNetworkUnreachable,
     CauseText::MeaningRouterHasNoRoute},
    {CauseText::OutcomeProhibited, CauseText::OutcomeProhibited, CauseText::MeaningProhibitedByHost,
     CauseText::MeaningProhibitedByHost, CauseText::MeaningProhibited},
    {CauseText::OutcomeRefusedHere, CauseText::OutcomeRefusedHere, CauseText::MeaningRefusedHere,
     CauseText::MeaningRefusedHere, CauseText::MeaningRefusedHere},
    {CauseText::OutcomeFailed, CauseText::OutcomeFailed, CauseText::MeaningFailed, CauseText::MeaningFailed,
     CauseText::MeaningFailed},
    {CauseText::OutcomeWrongAnswer, CauseText::OutcomeWrongAnswer, CauseText::MeaningWrongAnswer,
     CauseText::MeaningWrongAnswer, CauseText::MeaningWrongAnswer},
    {CauseText::OutcomePortUnreachable, CauseText::OutcomePortUnreachable, CauseText::MeaningPortRejected,
     CauseText::MeaningPortRejected, CauseText::MeaningPortRejected},
    {CauseText::OutcomePortUnreachable, CauseText::OutcomePortUnreachable,
     CauseText::MeaningRejectedOnTheWay, CauseText::MeaningRejectedOnTheWay,
     CauseText::MeaningRejectedOnTheWay},
    {CauseText::OutcomeProtocolUnreachable, CauseText::OutcomeProtocolUnreachable,
     CauseText::MeaningProtocolUnreachable, CauseText::MeaningProtocolUnreachable,
     CauseText::MeaningRejectedOnTheWay},
    {CauseText::OutcomeTimeExceeded, CauseText::OutcomeTimeExceeded, CauseText::MeaningTimeExceeded,
     CauseText::MeaningTimeExceeded, CauseText::MeaningTimeExceeded},
    {CauseText::OutcomeOtherReport, CauseText::OutcomeOtherReport, CauseText::MeaningOtherReport,
     CauseText::MeaningOtherReport, CauseText::MeaningOtherReport},
    {CauseText::OutcomeHostUnreachable, CauseText::OutcomeHostUnreachable,
     CauseText::MeaningHostUnreachableOrProhibited, CauseText::MeaningHostUnreachableOrProhibited,
     CauseText::MeaningHostUnreachableOrProhibited},
    {CauseText::OutcomeNetworkUnreachable, CauseText::OutcomeNetworkUnreachable,
     CauseText::MeaningNetworkUnreachableOrProhibited, CauseText::MeaningNetworkUnreachableOrProhibited,
     CauseText::MeaningNetworkUnreachableOrProhibited},
};

// An IPv4 address in host byte order as dotted text, into `text`.
std::string_view dottedText(std::uint32_t address, char (&text)[16]) {
    const int length = std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xff,
                                     (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
    // snprintf returns the length without the terminating zero. The view points into the caller's
    // array, which must outlive it.
    return {text, static_cast<std::size_t>(length)};
}

// A number as text, for a word of a line.
class Number {
public:
    // text_ comes from a call that is given digits_ as its buffer, so a copy could be left viewing
    // the array of the original. That is why copying is deleted below.
    explicit Number(long long number) : text_(decimalText(number, digits_)) {}
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    operator std::string_view() const { return text_; }

private:
    // The longest long long, -9223372036854775808, takes 20 characters, so 24 leave room to spare.
    char digits_[24];
    std::string_view text_;
};

std::string_view protocolName(const ProbeReport& report) { return report.datagram() ? "udp" : "tcp"; }

// A count with its noun: "once", "3 times", "1 attempt", "5 datagrams".
void addCount(ReasonLine& line, CauseText one, CauseText many, int count) {
    // The texts for one have no blank ("once", "1 attempt") and so take no argument. The texts for
    // many take the number: 3 with CountTimes gives "3 times".
    if (count == 1) {
        put(line, one);
    } else {
        put(line, many, {Number(count)});
    }
}

// The count words that go with an outcome's text.
void addOutcome(ReasonLine& line, const ProbeReport& report, Outcome outcome, int count) {
    const auto index = static_cast<int>(outcome);
    // The count is put together first, on a line of its own, because it fills a blank inside the
    // outcome's text: "3 times" in "refused {}" gives "refused 3 times".
    ReasonLine counted;
    // "no answer to {}" needs a noun after it, so silence is counted in datagrams or attempts
    // instead of times: "no answer to 3 attempts".
    if (outcome == Outcome::NoAnswer) {
        if (report.datagram()) {
            addCount(counted, CauseText::CountDatagram, CauseText::CountDatagrams, count);
        } else {
            addCount(counted, CauseText::CountAttempt, CauseText::CountAttempts, count);
        }
    } else if (outcome == Outcome::WrongAnswer) {
        // Here the count opens the text and is its subject: "2 answers with another byte".
        addCount(counted, CauseText::CountAnswer, CauseText::CountAnswers, count);
    } else {
        addCount(counted, CauseText::CountOnce, CauseText::CountTimes, count);
    }
    // The two columns differ only for Refused, which reads "refused" over TCP and "port
    // unreachable" over UDP.
    const CauseText text = report.datagram() ? outcomeWords[index].udp : outcomeWords[index].tcp;
    if (outcome == Outcome::Failed) {
        char buffer[256];
        // The text for Failed has a second blank for the system's message. The buffer is declared
        // in this block so that it is still there while put reads the message.
        put(line, text, {counted.text(), platform::systemMessage(report.lastError(), buffer)});
    } else if (outcome == Outcome::OtherReport) {
        // One number carries the ICMP type and code as type * 256 + code: 3073 gives type 12 and
        // code 1, since 12 * 256 = 3072.
        const int kind = report.otherReport();
        put(line, text, {Number(kind / 256), Number(kind % 256), counted.text()});
    } else {
        put(line, text, {counted.text()});
    }
    if (const std::uint32_t router = report.reportedBy(outcome); router != 0) {
        char dotted[16];
        put(line, CauseText::OutcomeFrom, {dottedText(router, dotted)});
    }
}

// Kinds that a report back from the way or the host tells: silence beside
// them is most likely their reports rate-limited, not a drop. Not host
// unreachable, which is as often a neighbour that never answered ARP, with
// attempts still waiting on it.
bool isReject(Outcome outcome) {
    switch (outcome) {
    case Outcome::Refused:
    case Outcome::NetworkUnreachable:
    case Outcome::Prohibited:
    case Outcome::PortRejected:
    case Outcome::RejectedOnTheWay:
    case Outcome::ProtocolUnreachable:
    case Outcome::NetworkUnreachableOrProhibited:
        return true;
    // Host unreachable, time exceeded and the other kinds not listed end here, and so would a new
    // outcome: silence beside them gets no remark about rate-limited reports until they are added
    // above.
    default:
        return false;
    }
}

// What the attempts met, each kind with its count in the order first met;
// attempts still under way at the end count as unanswered. Returns, in
// `most`, the kind whose meaning the line ends with: the kind met most
// often, silence only where nothing else was met, so that the meaning never
// contradicts a kind that was met; `rejectsThenSilence` where silence came
// beside rejects. False when nothing was met at all.
bool addOutcomes(ReasonLine& line, const ProbeReport& report, bool withPending, Outcome& most,
                 bool& rejectsThenSilence) {
    // A local copy of the report's counts, because the attempts still under way may be added to it
    // below.
    int counts[ProbeReport::outcomeCount];
    int ended = 0;
    for (int index = 0; index < ProbeReport::outcomeCount; ++index) {
        counts[index] = report.count(static_cast<Outcome>(index));
        ended += counts[index];
    }
    // Attempts made less attempts ended: with 5 made and 3 ended, 2 are pending. The sum must be
    // taken before pending is added to the counts.
    const int pending = report.attempts() - ended;
    const auto noAnswer = static_cast<int>(Outcome::NoAnswer);
    // addTimedOut passes true, since at the end of the run a pending attempt can no longer be
    // answered. drawLiveLine passes false, since an answer may still come.
    if (withPending && pending > 0) {
        counts[noAnswer] += pending;
    }
    // This stays as it is when the loop finds nothing but silence, so that the meaning of silence
    // is used only then.
    most = Outcome::NoAnswer;
    int mostCount = 0;
    bool rejected = false;
    for (int index = 0; index < ProbeReport::outcomeCount; ++index) {
        rejected = rejected || (counts[index] > 0 && isReject(static_cast<Outcome>(index)));
        // Silence is left out however often it was met: 1 refusal beside 5 unanswered attempts
        // still gives Refused. On a tie the kind that comes first in Outcome stays, because a
        // later one must be met more often to replace it.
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
        // firstMet gives 0 for a kind that no attempt ended with. If such a kind still has a
        // count, it comes from pending attempts alone and is ranked after every kind that was met.
        // Pending attempts added to a silence already met share its place.
        order[index] = met != 0 ? met : (counts[index] > 0 ? ProbeReport::outcomeCount + 1 : 0);
    }
    bool any = false;
    // Ranks start at 1, so kinds left at 0 are never written. The last round, outcomeCount + 1, is
    // for silence made up of pending attempts alone.
    for (int rank = 1; rank <= ProbeReport::outcomeCount + 1; ++rank) {
        for (int index = 0; index < ProbeReport::outcomeCount; ++index) {
            if (order[index] != rank || counts[index] == 0) {
                continue;
            }
            // The separator goes before each kind but the first, giving "refused 2 times, then no
            // answer to 1 attempt".
            if (any) {
                put(line, CauseText::CauseOutcomeThen);
            }
            addOutcome(line, report, static_cast<Outcome>(index), counts[index]);
            any = true;
        }
    }
    return any;
}

// The host as given, and its address where the host is a name.
void addTarget(ReasonLine& line, const ProbeReport& report) {
    const char* host = report.host();
    // Without a finished lookup there is no address to show, so the host stands alone.
    if (!report.isResolved()) {
        line.add(host);
        return;
    }
    char text[16];
    const std::string_view dotted = dottedText(report.address(), text);
    if (dotted == host) {
        line.add(host);
    } else {
        put(line, CauseText::CauseTarget, {host, dotted});
    }
}

// Goes from the earliest stop to the latest: a listening end first, then a prober that never
// reached its attempts, and last the full line of target, outcomes and meaning. The smaller parts
// are built on lines of their own, because each fills one blank of the final text.
void addTimedOut(ReasonLine& line, const ProbeReport& report, int waited) {
    const Number port(report.port());
    const Number seconds(waited);
    if (report.remote()) {
        if (report.phase() != ProbeReport::Phase::Listening) {
            // The port was never taken: what happened instead is not known.
            put(line, CauseText::CauseNotListening, {protocolName(report), port, seconds});
        } else if (report.datagram()) {
            put(line, CauseText::CauseNoDatagram, {port, seconds});
        } else {
            put(line, CauseText::CauseNoProbe, {protocolName(report), port, seconds});
        }
        return;
    }
    // Before Probing there are no outcomes to tell, so the phase alone picks the text. Only
    // Probing goes on below.
    switch (report.phase()) {
    case ProbeReport::Phase::Starting:
    case ProbeReport::Phase::Listening:
        put(line, CauseText::CauseNotStarted, {report.host(), protocolName(report), port, seconds});
        return;
    case ProbeReport::Phase::LookingUp:
        put(line, CauseText::CauseStillLookingUp, {report.host(), seconds});
        return;
    case ProbeReport::Phase::Probing:
        break;
    }
    ReasonLine target;
    addTarget(target, report);
    ReasonLine outcomes;
    Outcome most = Outcome::NoAnswer;
    bool rejectsThenSilence = false;
    // Pending attempts are counted here, so false means that no attempt was counted at all,
    // neither ended nor under way.
    if (!addOutcomes(outcomes, report, true, most, rejectsThenSilence)) {
        put(line, CauseText::CauseNoAttempt, {target.text(), protocolName(report), port, seconds});
        return;
    }
    const auto index = static_cast<int>(most);
    ReasonLine meaning;
    // A report from a router rules out some causes. Host unreachable then reads "a router on the
    // way cannot reach the host" instead of also naming ARP on the host's own network.
    if (report.reportedBy(most) != 0) {
        put(meaning, outcomeWords[index].onTheWay);
    } else {
        put(meaning, report.datagram() ? outcomeWords[index].udpMeaning : outcomeWords[index].tcpMeaning);
    }
    // This text opens with a semicolon, so it must come after the meaning it continues.
    if (rejectsThenSilence) {
        put(meaning, CauseText::MeaningRejectsRateLimited);
    }
    if (report.datagram()) {
        ReasonLine sent;
        addCount(sent, CauseText::CountDatagram, CauseText::CountDatagrams, report.attempts());
        put(line, CauseText::CauseDatagramTimedOut,
                 {target.text(), port, sent.text(), seconds, outcomes.text(), meaning.text()});
    } else {
        put(line, CauseText::CauseStreamTimedOut,
                 {target.text(), port, outcomes.text(), seconds, meaning.text()});
    }
}

// Each kind of failed lookup has one text, and the host as given is its only blank. The switch has
// no default, so a compiler that checks enum switches can point out a new kind that lacks a text.
void addHostNotFound(ReasonLine& line, const ProbeReport& report) {
    const char* host = report.host();
    switch (report.lookupFailure()) {
    case platform::LookupFailure::NoSuchName:
        return put(line, CauseText::CauseNoSuchName, {host});
    case platform::LookupFailure::NoIPv4:
        return put(line, CauseText::CauseNoAddress, {host});
    case platform::LookupFailure::OnlyIPv6:
        return put(line, CauseText::CauseOnlyIPv6, {host});
    case platform::LookupFailure::NoAnswer:
        return put(line, CauseText::CauseResolverSilent, {host});
    case platform::LookupFailure::NotAName:
        return put(line, CauseText::CauseNotAName, {host});
    // With no kind recorded, the line says only that the name did not resolve.
    case platform::LookupFailure::None:
    case platform::LookupFailure::Unresolvable:
        return put(line, CauseText::CauseUnresolvable, {host});
    }
}

// Names what holds the port, from the most that is known to the least: a process with its pid, a
// holder whose process is not known, or no entry at all.
void addHolder(ReasonLine& line, const ProbeReport& report) {
    const Number port(report.port());
    if (!report.holderFound()) {
        return put(line, CauseText::CauseHeldUnknown, {protocolName(report), port});
    }
    const platform::PortHolder& holder = report.holder();
    // A closing connection is handled apart, as its text names no process and instead tells its
    // state and both ends, and then when the port frees.
    if (holder.use == platform::PortHolder::Use::Closing) {
        put(line, CauseText::CauseHeldClosing,
                 {protocolName(report), port, holder.closingState, holder.address, holder.peer});
        if (holder.others > 0) {
            put(line, CauseText::HolderMore, {Number(holder.others)});
        }
        return put(line, holder.minuteAtMost ? CauseText::HolderFreesSoon : CauseText::HolderFreesOnClose);
    }
    // What the holder does with the port is the last blank of both texts below, so it is put
    // together before the pid decides between them.
    ReasonLine use;
    switch (holder.use) {
    case platform::PortHolder::Use::Listening:
        put(use, CauseText::HolderListening, {holder.address});
        break;
    case platform::PortHolder::Use::Bound:
        // A UDP socket has no listening state, so being bound is all there is to say of it. For
        // TCP the text adds that nothing listens.
        put(use, report.datagram() ? CauseText::HolderBound : CauseText::HolderBoundNotListening,
                {holder.address});
        break;
    case platform::PortHolder::Use::Connected:
    // Closing has already returned above; its case here keeps the switch complete without a
    // default.
    case platform::PortHolder::Use::Closing:
        put(use, CauseText::HolderConnected, {holder.address, holder.peer});
        break;
    }
    // A pid of 0 means that the owner is not known, so the text without name and pid is used.
    if (holder.pid != 0) {
        put(line, CauseText::CauseHeldBy,
                 {protocolName(report), port, holder.name, Number(holder.pid), use.text()});
    } else {
        put(line, CauseText::CauseHeldUnseen, {protocolName(report), port, use.text()});
    }
    if (holder.others > 0) {
        put(line, CauseText::HolderMore, {Number(holder.others)});
    }
}

// The hints open with a semicolon and continue the system's message, so this is called after that
// message is on the line. An error without a hint leaves the line as it was.
void addHint(ReasonLine& line, int error) {
    switch (platform::errorHint(error)) {
    case platform::ErrorHint::None:
        return;
    case platform::ErrorHint::PrivilegedPort:
        return put(line, CauseText::HintPrivilegedPort);
    case platform::ErrorHint::TooManyFiles:
        return put(line, CauseText::HintTooManyFiles);
    case platform::ErrorHint::LocalFirewall:
        return put(line, CauseText::HintLocalFirewall);
    case platform::ErrorHint::AddressUnavailable:
        return put(line, CauseText::HintAddressUnavailable);
    case platform::ErrorHint::ReservedPort:
        return put(line, CauseText::HintReservedPort);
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
        put(line, CauseText::CauseEmptyDatagram, {sender});
        return true;
    }
    // With no failed call recorded there is nothing to name. False makes sayCause write no line at
    // all.
    const char* call = report.failedCall();
    if (call == nullptr) {
        return false;
    }
    char buffer[256];
    const std::string_view message = platform::systemMessage(report.failedError(), buffer);
    // WSAStartup readies the Windows socket library before any socket exists, so its text has no
    // protocol and no port.
    if (std::strcmp(call, "WSAStartup") == 0) {
        put(line, CauseText::CauseSocketsUnavailable, {call, message});
    } else {
        put(line, CauseText::CauseCallFailed,
                 {call, protocolName(report), Number(report.port()), message});
    }
    addHint(line, report.failedError());
    return true;
}

}  // namespace

// Picks the builder for the result and writes the line once, at the end, when it is complete. The
// paths that return early write nothing.
void sayCause(int code, const netprocess& probe, int waited) {
    const ProbeReport& report = probe.report();
    ReasonLine line;
    // This check must stay ahead of every other read of the report, since the functions below take
    // its fields as recorded.
    if (!report.hasBegun()) {
        // The worker never read what to do: there is nothing to name.
        if (code == TimedOut) {
            put(line, CauseText::CauseNeverBegan, {Number(waited)});
            console_output::writeCause(line.text());
        }
        return;
    }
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
        put(line, CauseText::CauseIPv6Literal, {report.host()});
        break;
    // Every other result is told by what the report holds, an empty datagram or a failed call, and
    // not by the code itself.
    default:
        if (!addFailure(line, report)) {
            return;
        }
        break;
    }
    console_output::writeCause(line.text());
}

void drawLiveLine(const netprocess& probe, int secondsLeft, int secondsInAll) {
    // Checked first, so that no line is put together where none would be drawn.
    if (!console_output::errorIsTerminal()) {
        return;
    }
    const ProbeReport& report = probe.report();
    ReasonLine line;
    put(line, CauseText::LiveLeft, {Number(secondsLeft), Number(secondsInAll)});
    // What the worker recorded is read only once it says it has begun:
    // before that it may be writing it.
    if (!report.hasBegun()) {
        // The first drawing comes before the worker has started, and so
        // before it recorded what it works on: what it is about to read.
        const std::string_view protocol = option::getProtocol() == 1 ? "udp" : "tcp";
        // The settings stand in for the report only in this branch; the branches below read the
        // report alone.
        const Number asked(option::getPort());
        if (option::getRemote() == 1) {
            put(line, CauseText::LiveListening, {protocol, asked});
        } else {
            put(line, CauseText::LiveProbing, {option::getHost(), protocol, asked});
        }
    } else if (report.remote()) {
        put(line, CauseText::LiveListening, {protocolName(report), Number(report.port())});
    } else if (report.phase() == ProbeReport::Phase::LookingUp) {
        put(line, CauseText::LiveLookingUp, {report.host()});
    } else {
        ReasonLine outcomes;
        Outcome most = Outcome::NoAnswer;
        bool rejectsThenSilence = false;
        if (addOutcomes(outcomes, report, false, most, rejectsThenSilence)) {
            put(line, CauseText::LiveOutcomes, {outcomes.text()});
        }
        ReasonLine target;
        addTarget(target, report);
        put(line, CauseText::LiveProbing, {target.text(), protocolName(report), Number(report.port())});
    }
    console_output::drawLive(line.text());
}

}  // namespace porvanta
