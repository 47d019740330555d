// SPDX-License-Identifier: MIT
// The dialog's Test with whatever a user may type: the first byte sets the
// check box, the protocol and possibly a service pick, the rest is split at
// zero bytes into the host, port and time-out fields. No thread is ever
// started, so a passed Test only locks the inputs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dialog/dialog_ids.h"
#include "dialog/gui_dialog.h"
#include "dialog/service_table.h"
#include "fuzz_check.h"
#include "support/faults.h"
#include "scripted_facility.h"
#include "settings/option.h"

namespace {

using porvanta::option;
using namespace porvanta::dialog;

const char* const complaints[] = {
    "Hostname/IP should not be empty in local mode",
    "Port type(Tcp/Udp) should be set",
    "Port should be between 1 and 65525",
    "timeout should be larger than 0 ",
};

// A complaint, on its own or followed by the console's reason on a line of
// its own.
bool isComplaint(const std::string& text) {
    const std::string first = text.substr(0, text.find('\n'));
    for (const char* complaint : complaints) {
        if (first == complaint) return true;
    }
    return false;
}

// The next field, up to a zero byte or the end.
std::string field(const std::string& input, std::size_t& at) {
    if (at > input.size()) return {};
    std::size_t end = input.find('\0', at);
    if (end == std::string::npos) end = input.size();
    std::string text = input.substr(at, end - at);
    at = end + 1;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    porvanta::test::failThreadCreation(true);
    option::reset();
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const unsigned flags = data[0];

    porvanta::test::ScriptedFacility facility;
    GuiDialog dialog(facility);
    facility.open(dialog);
    std::size_t at = 0;
    facility.type(idHost, field(input, at));
    facility.type(idPort, field(input, at));
    facility.type(idTimeout, field(input, at));
    if (flags & 1U) facility.click(idRemote);
    if (flags & 2U) facility.click((flags & 4U) ? idUdp : idTcp);
    if (flags & 8U) {
        const auto& services = serviceTable();
        facility.pick(std::string(services[(flags >> 4) % services.size()].label));
    }
    facility.click(idTest);

    const bool started = !facility.control(idTest).enabled;
    if (started) {
        FUZZ_REQUIRE(facility.messages().empty());
        FUZZ_REQUIRE(option::getProtocol() == option::protocolTcp ||
                     option::getProtocol() == option::protocolUdp);
        FUZZ_REQUIRE(option::getPort() >= 1 && option::getPort() <= 65535);
        FUZZ_REQUIRE(option::getTimeout() >= 1);
        FUZZ_REQUIRE(std::strlen(option::getHost()) <= option::hostMaxLength);
        FUZZ_REQUIRE(option::getRemote() == 1 || option::getHost()[0] != '\0');
    } else {
        FUZZ_REQUIRE(facility.messages().size() == 1);
        FUZZ_REQUIRE(isComplaint(facility.messages().front()));
    }
    facility.cancel();
    FUZZ_REQUIRE(facility.endResult().has_value());
    return 0;
}
