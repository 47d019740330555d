// SPDX-License-Identifier: MIT
#include "settings/reason.h"

#include "platform/diagnostic.h"

namespace porvanta {

const char* reasonText(Reason reason) {
    switch (reason) {
    case Reason::DialogNotBuilt:
        return "this program was built without the dialog; -i is not available";
    case Reason::ConfinementTrapped:
        return "stopped: system call {} is not allowed once the probe is set up";
    }
    return "";
}

void sayReason(Reason reason, std::string_view first, std::string_view second) {
    // Up to three pieces of text around the two places for words.
    std::string_view pieces[3];
    std::string_view rest = reasonText(reason);
    int places = 0;
    for (; places < 2; ++places) {
        const std::size_t at = rest.find("{}");
        if (at == std::string_view::npos) {
            break;
        }
        pieces[places] = rest.substr(0, at);
        rest.remove_prefix(at + 2);
    }
    pieces[places] = rest;
    switch (places) {
    case 0:
        platform::writeDiagnostic({pieces[0]});
        break;
    case 1:
        platform::writeDiagnostic({pieces[0], first, pieces[1]});
        break;
    default:
        platform::writeDiagnostic({pieces[0], first, pieces[1], second, pieces[2]});
        break;
    }
}

}  // namespace porvanta
