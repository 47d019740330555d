// SPDX-License-Identifier: MIT
#pragma once

#include <span>

namespace porvanta::dialog {

// A row of the service list: a positive value is a TCP port, a negative one
// a UDP port with its sign turned.
struct Service {
    const char* label;
    int value;
};

// The 25 well-known services, in the list's sorted order.
std::span<const Service> serviceTable();

}  // namespace porvanta::dialog
