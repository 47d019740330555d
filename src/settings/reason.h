// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace porvanta {

// Why the program refused something or could not do it. Each reason has one
// text, held in reason.cpp and nowhere else, and goes to standard error as
// one line (platform/process/diagnostic.h); standard output never carries one.
enum class Reason {
    // Filled in by each front end as it learns a new way to fail; keep the
    // texts short, lower-case and free of a final full stop, as other
    // command-line tools print theirs.
    DialogNotBuilt,     // a program built without the dialog was given -i
    ConfinementTrapped,  // {}: the system call the filter refused
    ThreadRefused,       // {}: the system's error number

    // A refused command line; each names the word at fault.
    TimeoutNotPositive,      // {}: the -t word
    TimeoutInNextWord,       // {} {}: the word after a bare -t, twice
    HostTooLong,             // {}: its length; {}: its start
    HostMissing,
    PortAfterColon,          // {}: the host:port or URL word; {}: the line it meant
    OptionUnknown,           // {}: a word that begins with "-"
    ProtocolUnknown,         // {}: the word where tcp or udp would be
    ProtocolMissingForPort,  // {}: the word that reads as the port
    ProtocolMissing,
    PortMissing,             // {}: tcp or udp
    PortBeforeProtocol,      // {}: the port; {}: tcp or udp; {}: the order
    PortOutOfRange,          // {}: tcp or udp; {}: the port as typed
    PortLooksLikeOption,     // {}: tcp or udp; {}: the word after it, which begins with "-"

    // A usable command line whose host may not be the one meant.
    HostReplaced,                 // {}: the host; {}: the words it replaced
    HostLooksLikeOption,          // {}: the host
    HostLooksLikeOptionReplaced,  // {}: the host; {}: the words it replaced
    HostUnusedInRemoteMode,       // {}: the host

    // Why -i shows no dialog; "init: MFC error" on standard output follows.
    DialogNoDisplay,          // {} DISPLAY, {} WAYLAND_DISPLAY
    DialogNoXServer,          // {} DISPLAY; QT_QPA_PLATFORM asks for X
    DialogNoCompositor,       // {} WAYLAND_DISPLAY; QT_QPA_PLATFORM asks for Wayland
    DialogUnknownPlatform,    // {} the platform QT_QPA_PLATFORM names
    DialogPluginMissing,      // {} the platform whose plugin does not load
    DialogModuleMissing,      // {} {} the paths where the module was looked for
    DialogModuleUnloadable,   // {} the loader's words
    DialogProgramUnplaced,    // the program cannot tell its own path
    DialogModuleMismatch,     // from the module: the request is not the one it knows
};

// The reason's text; "{}" marks where a word given with it goes.
const char* reasonText(Reason reason);

// A line put together on the stack from reason texts and words, for one
// write through the diagnostic place. Nothing allocates.
class ReasonLine {
public:
    // The reason's text, each "{}" replaced by the next word (none left:
    // nothing).
    void add(Reason reason, std::initializer_list<std::string_view> words = {});
    void add(std::string_view text);
    // A text of another table, each "{}" replaced as above.
    void addPattern(std::string_view pattern, std::initializer_list<std::string_view> words = {});
    void addNumber(long long number);
    std::string_view text() const { return {text_, used_}; }

private:
    static constexpr std::size_t capacity = 3072;
    char text_[capacity];
    std::size_t used_ = 0;
};

// The decimal digits of a number, into a buffer of the caller's.
std::string_view decimalText(long long number, char (&buffer)[24]);

// Writes "porvanta: " and the reason's text to standard error, each "{}" in
// it replaced by the next word given. Safe in a signal handler.
void sayReason(Reason reason, std::string_view first = {}, std::string_view second = {},
               std::string_view third = {});

}  // namespace porvanta
