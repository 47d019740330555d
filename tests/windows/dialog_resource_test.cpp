// SPDX-License-Identifier: MIT
// Template 101 as windres compiled it, read back from this program's own
// resources and held against the layout every other backend builds from.
// A control moved, restyled or reordered in test_dialog.rc shows up here.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dialog/dialog_template.h"
#include "dialog/win32/win32_facility.h"

namespace porvanta::dialog {
namespace {

// Reads a DLGTEMPLATEEX: the header, then DWORD-aligned items.
class TemplateReader {
public:
    explicit TemplateReader(const std::uint8_t* data) : at_(data), start_(data) {}

    template <typename T>
    T take() {
        T value;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // A string or an ordinal (0xFFFF then the number); ordinals come back
    // as "#number".
    std::string nameOrOrdinal() {
        const auto first = take<std::uint16_t>();
        if (first == 0xFFFF) {
            return "#" + std::to_string(take<std::uint16_t>());
        }
        std::string text;
        for (std::uint16_t c = first; c != 0; c = take<std::uint16_t>()) {
            text += static_cast<char>(c);  // the template is plain ASCII
        }
        return text;
    }
    void alignTo4() {
        while ((at_ - start_) % 4 != 0) ++at_;
    }
    void skip(std::size_t bytes) { at_ += bytes; }

private:
    const std::uint8_t* at_;
    const std::uint8_t* start_;
};

// The predefined classes by name, whether windres wrote the name or the
// ordinal that stands for it.
std::string className(const std::string& written) {
    if (written == "#128") return "button";
    if (written == "#129") return "edit";
    if (written == "#130") return "static";
    if (written == "#131") return "listbox";
    std::string lower = written;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

struct Item {
    DWORD style;
    int x, y, width, height;
    int id;
    std::string windowClass;
    std::string text;
};

struct Dialog {
    DWORD style;
    int width, height;
    std::string caption;
    int pointSize;
    std::string font;
    std::vector<Item> items;
};

Dialog loadTemplate() {
    const HMODULE self = GetModuleHandleA(nullptr);
    const HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(testDialogResource), MAKEINTRESOURCEA(5));
    if (found == nullptr) return {};
    const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, found)));
    TemplateReader r(data);
    Dialog d;
    EXPECT_EQ(r.take<std::uint16_t>(), 1);       // dlgVer
    EXPECT_EQ(r.take<std::uint16_t>(), 0xFFFF);  // signature: the extended form
    r.take<DWORD>();                            // helpID
    r.take<DWORD>();                            // exStyle
    d.style = r.take<DWORD>();
    const int count = r.take<std::uint16_t>();
    r.take<std::int16_t>();
    r.take<std::int16_t>();
    d.width = r.take<std::int16_t>();
    d.height = r.take<std::int16_t>();
    EXPECT_EQ(r.nameOrOrdinal(), "");  // no menu
    EXPECT_EQ(r.nameOrOrdinal(), "");  // the standard dialog class
    d.caption = r.nameOrOrdinal();
    d.pointSize = r.take<std::uint16_t>();
    r.take<std::uint16_t>();  // weight
    r.take<std::uint8_t>();   // italic
    r.take<std::uint8_t>();   // charset
    d.font = r.nameOrOrdinal();
    for (int i = 0; i < count; ++i) {
        r.alignTo4();
        Item item;
        r.take<DWORD>();  // helpID
        r.take<DWORD>();  // exStyle
        item.style = r.take<DWORD>();
        item.x = r.take<std::int16_t>();
        item.y = r.take<std::int16_t>();
        item.width = r.take<std::int16_t>();
        item.height = r.take<std::int16_t>();
        item.id = static_cast<std::int16_t>(r.take<DWORD>() & 0xFFFF);
        item.windowClass = className(r.nameOrOrdinal());
        item.text = r.nameOrOrdinal();
        r.skip(r.take<std::uint16_t>());  // creation data
        d.items.push_back(item);
    }
    return d;
}

// The window class and the style bits each kind of control must carry.
struct KindStyle {
    const char* windowClass;
    DWORD typeMask;
    DWORD type;
    DWORD required;
};

KindStyle styleOf(ControlKind kind) {
    switch (kind) {
    case ControlKind::DefaultButton: return {"button", 0xF, BS_DEFPUSHBUTTON, 0};
    case ControlKind::Button: return {"button", 0xF, BS_PUSHBUTTON, 0};
    case ControlKind::GroupBox: return {"button", 0xF, BS_GROUPBOX, 0};
    case ControlKind::RadioButton: return {"button", 0xF, BS_AUTORADIOBUTTON, 0};
    case ControlKind::CheckBox: return {"button", 0xF, BS_AUTOCHECKBOX, 0};
    case ControlKind::Label: return {"static", 0x1F, SS_LEFT, 0};
    case ControlKind::Edit: return {"edit", 0, 0, WS_BORDER | ES_AUTOHSCROLL};
    case ControlKind::ListBox:
        return {"listbox", 0, 0,
                WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT};
    }
    return {};
}

TEST(DialogResource, MatchesTheSharedLayout) {
    const Dialog d = loadTemplate();
    const DialogTemplate& expected = testDialogTemplate();
    EXPECT_EQ(d.caption, expected.caption);
    EXPECT_EQ(d.width, expected.width);
    EXPECT_EQ(d.height, expected.height);
    EXPECT_EQ(d.font, expected.fontFamily);
    EXPECT_EQ(d.pointSize, expected.fontPointSize);
    const DWORD frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    EXPECT_EQ(d.style & frame, frame);
    EXPECT_EQ(d.style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX), 0u) << "resizable";

    ASSERT_EQ(d.items.size(), expected.controls.size());
    for (std::size_t i = 0; i < d.items.size(); ++i) {
        const Item& item = d.items[i];
        const ControlTemplate& row = expected.controls[i];
        const std::string what = "control " + std::to_string(i) + " (" + row.text + ")";
        EXPECT_EQ(item.id, row.id) << what;
        EXPECT_EQ(item.x, row.x) << what;
        EXPECT_EQ(item.y, row.y) << what;
        EXPECT_EQ(item.width, row.width) << what;
        EXPECT_EQ(item.height, row.height) << what;
        EXPECT_EQ((item.style & WS_TABSTOP) != 0, row.tabStop) << what;
        EXPECT_NE(item.style & WS_VISIBLE, 0u) << what;
        const KindStyle kind = styleOf(row.kind);
        EXPECT_EQ(item.windowClass, kind.windowClass) << what;
        EXPECT_EQ(item.style & kind.typeMask, kind.type) << what;
        EXPECT_EQ(item.style & kind.required, kind.required) << what;
        if (row.kind != ControlKind::Edit && row.kind != ControlKind::ListBox) {
            EXPECT_EQ(item.text, row.text) << what;
        } else {
            // Windows names a field after the label just before it.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(d.items[i - 1].windowClass, "static") << what;
            EXPECT_STREQ(fieldLabel(expected, row.id), expected.controls[i - 1].text) << what;
        }
    }
    // The radio pair is a group of its own, entered by Tab at one stop.
    for (std::size_t i = 0; i < d.items.size(); ++i) {
        if (d.items[i].id == 1003) {
            EXPECT_NE(d.items[i].style & WS_GROUP, 0u);
            EXPECT_EQ(d.items[i + 1].style & WS_GROUP, 0u);
            EXPECT_NE(d.items[i + 2].style & WS_GROUP, 0u);
        }
    }
}

}  // namespace
}  // namespace porvanta::dialog
