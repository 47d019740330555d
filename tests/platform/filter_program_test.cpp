// SPDX-License-Identifier: MIT
// The system-call filter the program embeds is the one libseccomp makes of
// the allow-list now: the build's compiler, run again, writes the programs
// and the names of the calls as text, and this test writes the embedded
// ones the same way. A rule changed without a rebuild of the header, a
// header edited by hand or picked for another architecture shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/confine/syscall_filter_linux.h"
#include "support/process.h"

namespace porvanta {
namespace {

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string embeddedText() {
    std::string text = "architecture " + hex(platform::filterArchitecture()) + "\n";
    const char* names[] = {"localStream", "localDatagram", "remoteStream", "remoteDatagram"};
    for (int scope = 0; scope < 4; ++scope) {
        platform::ProbeScope probe;
        probe.remote = scope >= 2;
        probe.kind = scope % 2 == 0 ? platform::SocketKind::Stream : platform::SocketKind::Datagram;
        const platform::FilterInstruction* program = nullptr;
        const std::size_t length = platform::embeddedFilter(probe, program);
        text += std::string(names[scope]) + " " + std::to_string(length) + "\n";
        for (std::size_t at = 0; at < length; ++at) {
            text += "{" + hex(program[at].code) + ", " + std::to_string(program[at].jt) + ", " +
                    std::to_string(program[at].jf) + ", " + hex(program[at].k) + "}\n";
        }
    }
    return text;
}

TEST(FilterProgram, EmbeddedIsWhatLibseccompMakesOfTheRulesNow) {
    // The compiler is a program of the build machine: it runs as it is,
    // also in a cross build whose tests run under an emulator.
    const auto made = test::run({PORVANTA_FILTER_COMPILER, PORVANTA_FILTER_ARCH, "text"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::size_t namesStart = made.out.find("\nname ");
    ASSERT_NE(namesStart, std::string::npos);
    EXPECT_EQ(embeddedText(), made.out.substr(0, namesStart + 1));
    // And the trap names each call as the table of that architecture does.
    std::size_t at = namesStart + 1;
    int checked = 0;
    while (at < made.out.size()) {
        const std::size_t end = made.out.find('\n', at);
        const std::string line = made.out.substr(at, end - at);
        const std::size_t space = line.find(' ', 5);
        const int number = std::stoi(line.substr(5, space - 5));
        const char* name = platform::systemCallName(number);
        EXPECT_EQ(name != nullptr ? std::string(name) : "(none)", line.substr(space + 1)) << line;
        ++checked;
        at = end + 1;
    }
    EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace porvanta
