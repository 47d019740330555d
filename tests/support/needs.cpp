// SPDX-License-Identifier: MIT
#include "support/needs.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "support/process.h"

namespace porvanta::test {

bool requireAll() {
    const char* value = std::getenv("PORVANTA_REQUIRE_ALL");
    return value != nullptr && std::string_view(value) == "1";
}

std::string missingTool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (!haveTool(tool)) return tool;
    }
    return "";
}

bool machineRoot() {
    // The first user namespace maps every id to itself; one made by
    // unshare -r maps root to the user who made it.
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 1, outside = 1, count = 0;
    map >> inside >> outside >> count;
    return ::geteuid() == 0 && inside == 0 && outside == 0 && count == 4294967295UL;
}

}  // namespace porvanta::test
