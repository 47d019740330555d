// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace porvanta {

// The parameters of a probe. They are process-wide: the parser writes them
// once at start-up, the dialog may rewrite them between tests, and the probe
// workers only read them. No instance is needed; the accessors are static.
// Nothing here validates: the writers keep the invariants.
class option {
public:
    static constexpr std::size_t hostCapacity = 1024;  // including the terminator
    static constexpr std::size_t hostMaxLength = hostCapacity - 1;

    static constexpr int protocolUnset = -1;
    static constexpr int protocolTcp = 0;
    static constexpr int protocolUdp = 1;

    virtual ~option();

    static const char* getHost();
    // Clears the whole buffer, then copies at most hostMaxLength bytes, so a
    // longer text is cut rather than written past the end.
    static void setHost(const char* text);

    static int getProtocol();
    static void setProtocol(int value);
    static int getPort();
    static void setPort(int value);
    static int getTimeout();
    static void setTimeout(int value);
    static int getRemote();
    static void setRemote(int value);
    static int getDialog();
    static void setDialog(int value);

    // Back to the start-up values; the tests use it between cases.
    static void reset();
};

}  // namespace porvanta
