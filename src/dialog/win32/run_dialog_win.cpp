// SPDX-License-Identifier: MIT
// The dialog front end on Windows: the Win32 backend is linked into the
// program (there is no module to load), and its template is a resource of
// porvanta.exe.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>

#include "dialog/gui_dialog.h"
#include "dialog/run_dialog.h"
#include "dialog/program_name.h"
#include "dialog/win32/win32_facility.h"
#include "platform/confine/confine.h"

namespace porvanta {

bool initialiseToolkit() { return true; }

int runDialog() {
    // The dialog starts no program and makes no code; from here on the
    // system refuses both, whatever a DLL loaded into it would try.
    platform::confineDialogProcess();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    dialog::Win32Facility facility(dialog::programName(path), GetModuleHandleA(nullptr));
    dialog::GuiDialog testDialog(facility);
    if (testDialog.DoModal() == -1) {
        std::fputs(toolkitErrorText, stdout);
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

}  // namespace porvanta
