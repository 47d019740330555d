// SPDX-License-Identifier: MIT
#include "dialog/program_name.h"

namespace porvanta::dialog {

// Cuts after the last slash of either kind, then at the last dot.
std::string programName(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    const auto dot = name.find_last_of('.');
    // A leading dot stays, so ".tool" is kept whole.
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    // A path such as "dir/" leaves nothing.
    return name.empty() ? "porvanta" : name;
}

}  // namespace porvanta::dialog
