// SPDX-License-Identifier: MIT
#include "dialog/run_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog/dialog_module.h"
#include "dialog/program_name.h"
#include "platform/display.h"
#include "platform/module.h"
#include "settings/option.h"

namespace porvanta {

namespace {

int cannotShow() {
    std::fputs(toolkitErrorText, stdout);
    std::fflush(stdout);
    return -1;
}

// Next to the program in a build tree; under the prefix once installed.
void* loadDialogModule(const std::string& programDirectory) {
    for (const std::string& path :
         {programDirectory + "/" PORVANTA_DIALOG_MODULE,
          programDirectory + "/" PORVANTA_INSTALLED_MODULE_DIR "/" PORVANTA_DIALOG_MODULE}) {
        if (void* module = platform::loadModule(path)) {
            return module;
        }
    }
    return nullptr;
}

}  // namespace

bool initialiseToolkit() { return true; }

int runDialog() {
    // The toolkit lives in a module loaded only here, so a console run never
    // maps it. Anything that keeps the window from showing ends the same way.
    const std::string program = platform::executablePath();
    if (program.empty()) {
        return cannotShow();
    }
    void* module = loadDialogModule(program.substr(0, program.find_last_of('/')));
    if (module == nullptr) {
        return cannotShow();
    }
    auto entry = reinterpret_cast<porvanta_dialog_entry>(
        platform::moduleSymbol(module, PORVANTA_DIALOG_ENTRY_NAME));
    auto pluginLoads = reinterpret_cast<porvanta_dialog_plugin_check>(
        platform::moduleSymbol(module, PORVANTA_DIALOG_PLUGIN_CHECK_NAME));
    if (entry == nullptr || pluginLoads == nullptr) {
        return cannotShow();
    }
    // Only the module knows where its toolkit keeps its plugins.
    const auto platformName = platform::usablePlatform([pluginLoads](std::string_view name) {
        return pluginLoads(std::string(name).c_str()) != 0;
    });
    if (!platformName) {
        return cannotShow();
    }
    if (!platformName->empty()) {
        ::setenv("QT_QPA_PLATFORM", platformName->c_str(), 1);
    }
    const std::string name = dialog::programName(program);
    const porvanta_dialog_request request{
        sizeof(porvanta_dialog_request), name.c_str(),        option::getHost(),
        option::getProtocol(),           option::getPort(),   option::getTimeout(),
        option::getRemote(),
    };
    if (entry(&request) != 0) {
        return cannotShow();
    }
    return 0;
}

}  // namespace porvanta
