// SPDX-License-Identifier: MIT
#include "dialog/dialog_template.h"

#include <array>
#include <cstddef>

#include "dialog/dialog_ids.h"
#include "settings/option.h"
#include "settings/title.h"

namespace porvanta::dialog {

namespace {

using K = ControlKind;
constexpr int hostLimit = static_cast<int>(option::hostMaxLength);

// Creation order is tab order, so the rows stay in the template's order
// even where that scatters them over the window. A field without a text of
// its own (the edits, the list) comes right after its label: that is how
// Windows names it for a screen reader, and the Qt window sets its buddies
// the same way. Labels take no focus, so where they stand leaves the tab
// order alone.
constexpr std::array<ControlTemplate, 16> controls{{
    {idTest, K::DefaultButton, "&Test", 41, 145, 50, 14, true, 0},
    {idStatic, K::GroupBox, PORVANTA_TITLE, 7, 7, 209, 119, false, 0},
    {idClose, K::Button, "&Close", 113, 145, 50, 14, true, 0},
    {idStatic, K::Label, "Type:", 20, 52, 20, 8, false, 0},
    // The pair is one stop of the tab order, as radio groups are: Tcp
    // while neither is checked, then whichever one is (the toolkits move
    // the stop with the check), and the arrow keys between the two.
    {idTcp, K::RadioButton, "Tcp", 23, 64, 27, 10, true, 0},
    {idUdp, K::RadioButton, "Udp", 53, 64, 29, 10, false, 0},
    {idStatic, K::Label, "Port:", 20, 79, 17, 8, false, 0},
    {idPort, K::Edit, "", 44, 77, 43, 13, true, 0},
    {idStatic, K::Label, "Target Host/IP:", 20, 36, 51, 8, false, 0},
    // The host setting holds 1023 characters; the field takes no more, so
    // what the user sees is exactly what gets probed.
    {idHost, K::Edit, "", 81, 33, 106, 14, true, hostLimit},
    {idStatic, K::Label, "Timeout(s):", 20, 91, 38, 8, false, 0},
    {idTimeout, K::Edit, "", 25, 103, 56, 13, true, 0},
    {idRemote, K::CheckBox, "Remote mode", 22, 19, 60, 10, true, 0},
    {idStatic, K::Label, "Service List:", 95, 52, 40, 8, false, 0},
    {idServices, K::ListBox, "", 99, 66, 89, 53, true, 0},
    {idStatic, K::Label, makerNotice, 16, 128, 189, 8, false, 0},
}};

}  // namespace

const DialogTemplate& testDialogTemplate() {
    static const DialogTemplate dialog{"Porvanta", 223, 166, "MS Shell Dlg", 8, controls};
    return dialog;
}

const char* fieldLabel(const DialogTemplate& layout, int id) {
    const auto rows = layout.controls;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto kind = rows[i].kind;
        if (rows[i].id == id && (kind == ControlKind::Edit || kind == ControlKind::ListBox) &&
            rows[i - 1].kind == ControlKind::Label) {
            return rows[i - 1].text;
        }
    }
    return nullptr;
}

}  // namespace porvanta::dialog
