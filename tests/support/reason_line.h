// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "settings/reason.h"

namespace porvanta::test {

// The line the program writes to standard error for a reason with its
// words, each "{}" of the text filled in turn.
inline std::string reasonLine(Reason reason, const std::string& first = {},
                              const std::string& second = {}, const std::string& third = {}) {
    std::string text = reasonText(reason);
    for (const std::string* word : {&first, &second, &third}) {
        const auto at = text.find("{}");
        if (at != std::string::npos) text.replace(at, 2, *word);
    }
    return "porvanta: " + text + "\n";
}

}  // namespace porvanta::test
