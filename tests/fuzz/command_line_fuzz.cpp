// SPDX-License-Identifier: MIT
// The command line as anybody may type it: the input is split at its zero
// bytes into arguments, each in a buffer of exactly its own size, so that a
// read or write past one is caught by the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "settings/decimal.h"
#include "settings/option.h"
#include "settings/parse.h"

namespace {

using porvanta::option;

constexpr std::size_t mostArguments = 64;

// The number reader against the C library's own reading in the "C" locale,
// saturated to 32 bits instead of 64.
void checkDecimal(const std::string& text) {
    const long long wide = std::strtoll(text.c_str(), nullptr, 10);
    const long long low = std::numeric_limits<std::int32_t>::min();
    const long long high = std::numeric_limits<std::int32_t>::max();
    const long long expected = wide < low ? low : (wide > high ? high : wide);
    FUZZ_REQUIRE(porvanta::readDecimal(text.c_str()) == expected);
}

bool isHostNote(porvanta::Reason reason) {
    using porvanta::Reason;
    return reason == Reason::HostReplaced || reason == Reason::HostLooksLikeOption ||
           reason == Reason::HostLooksLikeOptionReplaced ||
           reason == Reason::HostUnusedInRemoteMode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkDecimal(input);

    std::vector<std::vector<char>> arguments;
    arguments.push_back({'p', 'o', 'r', 'v', 'a', 'n', 't', 'a', '\0'});
    std::size_t start = 0;
    while (start <= input.size() && arguments.size() < mostArguments) {
        std::size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        arguments.emplace_back(input.begin() + static_cast<std::ptrdiff_t>(start),
                               input.begin() + static_cast<std::ptrdiff_t>(end));
        arguments.back().push_back('\0');
        start = end + 1;
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    option::reset();
    porvanta::CommandLineNote note;
    const int verdict = porvanta::parse(static_cast<int>(arguments.size()), argv.data(), note);
    FUZZ_REQUIRE(verdict == porvanta::parseUsable || verdict == porvanta::parseRefused);
    FUZZ_REQUIRE(std::strlen(option::getHost()) <= option::hostMaxLength);
    if (verdict != porvanta::parseUsable) {
        // Every refusal says why, but that of an empty line, which asks
        // for the usage text alone.
        FUZZ_REQUIRE(note.reason.has_value() || arguments.size() == 1);
        FUZZ_REQUIRE(!note.reason || !isHostNote(*note.reason));
        return 0;
    }
    // A usable line says at most which word it took as the host, quoted as
    // typed: the host setting is that word with A-Z lower-cased.
    std::string typedHost = note.first;
    for (char& c : typedHost) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A URL or host:port host gets the hint of the line it meant instead.
    const bool hostNote = note.reason && (isHostNote(*note.reason) ||
                                          *note.reason == porvanta::Reason::PortAfterColon);
    FUZZ_REQUIRE(!note.reason || (hostNote && typedHost == option::getHost()));
    // A refused time-out stops the walk even with -i.
    FUZZ_REQUIRE(option::getTimeout() >= 1);
    if (option::getDialog() == 1) {
        return 0;  // the dialog checks the rest before any probe
    }
    FUZZ_REQUIRE(option::getProtocol() == option::protocolTcp ||
                 option::getProtocol() == option::protocolUdp);
    // A usable line names a port that can be probed.
    FUZZ_REQUIRE(option::getPort() >= 1 && option::getPort() <= 65535);
    FUZZ_REQUIRE(option::getRemote() == 1 || option::getHost()[0] != '\0');
    return 0;
}
