// SPDX-License-Identifier: MIT
#pragma once

#include <span>

namespace porvanta::dialog {

enum class ControlKind {
    DefaultButton,
    Button,
    GroupBox,
    Label,
    RadioButton,
    CheckBox,
    Edit,
    ListBox,
};

// One control of the dialog, placed in dialog units (see DialogTemplate).
struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;  // "&" marks the mnemonic; empty for edits and lists
    int x, y, width, height;
    bool tabStop;
    int maxLength;  // edit fields: longest text accepted, 0 for no limit
};

// The test dialog's layout. Units are dialog units of the dialog font: a
// horizontal unit is a quarter of the font's average character width and a
// vertical unit an eighth of its height, so the layout scales with the font.
struct DialogTemplate {
    const char* caption;
    int width, height;
    const char* fontFamily;
    int fontPointSize;
    std::span<const ControlTemplate> controls;  // in tab order
};

const DialogTemplate& testDialogTemplate();

// The text of the label that names a field (an edit or the list): the label
// right before it in the template. nullptr for any other control.
const char* fieldLabel(const DialogTemplate& layout, int id);

// The maker's notice shown along the dialog's bottom edge.
inline constexpr const char* makerNotice = "Written by the Porvanta developers - free software";

}  // namespace porvanta::dialog
