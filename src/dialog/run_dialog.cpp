// SPDX-License-Identifier: MIT
#include "dialog/run_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog/dialog_module.h"
#include "dialog/program_name.h"
#include "platform/process/display.h"
#include "platform/process/module.h"
#include "settings/option.h"
#include "settings/reason.h"

namespace porvanta {

namespace {

int cannotShow() {
    std::fputs(toolkitErrorText, stdout);
    std::fflush(stdout);
    return -1;
}

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Says why no window can be shown, if none can.
bool sayWhyNoPlatform(const platform::PlatformChoice& choice) {
    using Outcome = platform::PlatformChoice::Outcome;
    switch (choice.outcome) {
    case Outcome::Usable:
        return false;
    case Outcome::NoDisplay:
        sayReason(Reason::DialogNoDisplay, environment("DISPLAY"), environment("WAYLAND_DISPLAY"));
        break;
    case Outcome::NoXServer:
        sayReason(Reason::DialogNoXServer, environment("DISPLAY"));
        break;
    case Outcome::NoCompositor:
        sayReason(Reason::DialogNoCompositor, environment("WAYLAND_DISPLAY"));
        break;
    case Outcome::UnknownPlatform:
        sayReason(Reason::DialogUnknownPlatform, choice.name);
        break;
    case Outcome::PluginMissing:
        sayReason(Reason::DialogPluginMissing, choice.name);
        break;
    }
    return true;
}

// Next to the program in a build tree; under the prefix once installed.
// Says why, and gives nullptr, when neither loads.
void* loadDialogModule(const std::string& programDirectory) {
    const std::string paths[] = {
        programDirectory + "/" PORVANTA_DIALOG_MODULE,
        programDirectory + "/" PORVANTA_INSTALLED_MODULE_DIR "/" PORVANTA_DIALOG_MODULE};
    std::string firstError;
    for (const std::string& path : paths) {
        const platform::LoadedModule loaded = platform::loadModule(path);
        if (loaded.handle != nullptr) {
            return loaded.handle;
        }
        // A module that is there and does not load says more than one
        // that is missing somewhere else.
        if (loaded.present && firstError.empty()) {
            firstError = loaded.error;
        }
    }
    if (firstError.empty()) {
        sayReason(Reason::DialogModuleMissing, paths[0], paths[1]);
    } else {
        sayReason(Reason::DialogModuleUnloadable, firstError);
    }
    return nullptr;
}

}  // namespace

bool initialiseToolkit() { return true; }

int runDialog() {
    // The toolkit lives in a module loaded only here, so a console run never
    // maps it. Each way the window cannot show says why on standard error
    // and ends the same way on standard output.
    const std::string program = platform::executablePath();
    if (program.empty()) {
        sayReason(Reason::DialogProgramUnplaced);
        return cannotShow();
    }
    void* module = loadDialogModule(program.substr(0, program.find_last_of('/')));
    if (module == nullptr) {
        return cannotShow();
    }
    std::string missingSymbol;
    auto entry = reinterpret_cast<porvanta_dialog_entry>(
        platform::moduleSymbol(module, PORVANTA_DIALOG_ENTRY_NAME, missingSymbol));
    auto pluginLoads = reinterpret_cast<porvanta_dialog_plugin_check>(
        platform::moduleSymbol(module, PORVANTA_DIALOG_PLUGIN_CHECK_NAME, missingSymbol));
    if (entry == nullptr || pluginLoads == nullptr) {
        sayReason(Reason::DialogModuleUnloadable, missingSymbol);
        return cannotShow();
    }
    // Only the module knows where its toolkit keeps its plugins.
    const auto choice = platform::usablePlatform([pluginLoads](std::string_view name) {
        return pluginLoads(std::string(name).c_str()) != 0;
    });
    if (sayWhyNoPlatform(choice)) {
        return cannotShow();
    }
    if (!choice.name.empty()) {
        ::setenv("QT_QPA_PLATFORM", choice.name.c_str(), 1);
    }
    const std::string name = dialog::programName(program);
    const porvanta_dialog_request request{
        sizeof(porvanta_dialog_request), name.c_str(),        option::getHost(),
        option::getProtocol(),           option::getPort(),   option::getTimeout(),
        option::getRemote(),
    };
    // The module has said why when it could not show the dialog.
    if (entry(&request) != 0) {
        return cannotShow();
    }
    return 0;
}

}  // namespace porvanta
