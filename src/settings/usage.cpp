// SPDX-License-Identifier: MIT
#include "settings/usage.h"

#include <cstdio>

#include "settings/title.h"

namespace porvanta {

// Keeps the usage text as one constant and writes it to standard output on request; the compiler
// joins the adjacent literals, so PORVANTA_TITLE must stay a string literal. The extern
// declaration in usage.h gives this const pointer external linkage, which other files need to link
// to it.
const char* const usageText =
    "\n"
    PORVANTA_TITLE " - Network Port Testing Utility\n"
    "Written by the Porvanta developers\n"
    "Free software: reports and patches are welcome\n"
    "\n"
    "Porvanta will test the network connectivity between two PC's on any given\n"
    "TCP or UDP port\n"
    "\n"
    "Usage: porvanta [host|IP address] [tcp|udp] [port] [arguments]\n"
    "   arguments:\n"
    "     -t = Seconds to Timeout (Default is -t60 for 60 seconds)\n"
    "     -i = Load GUI\n"
    "     -r = Run in remote host mode (Default in running in local host mode)\n"
    "\n"
    "Error Codes:\n"
    "              0 = Connection Established\n"
    "              1 = Connection Timed Out\n"
    "              2 = Failed:Port in Use\n"
    "              3 = Hostname is not found\n"
    "              4 = Not a IPv4 address\n"
    "              5 = Create socket error\n";

void printUsage(const char* /*argv0*/) {
    // Unlike puts, fputs adds no line feed, so the output is exactly usageText, as the program
    // tests expect after a refused line.
    std::fputs(usageText, stdout);
}

}  // namespace porvanta
