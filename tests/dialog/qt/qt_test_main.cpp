// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>

#include "support/session_bus.h"

// Read by the thread sanitizer at start-up. Qt's libraries are not built
// with it, so their own synchronisation is invisible and memory that Qt
// hands between its threads looks raced. Calls made from inside Qt are
// ignored; our code, and every call it makes into Qt, is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}

// Every Qt test runs against the real widgets off screen; a test program
// must never reach for whatever display the developer happens to have, nor
// for a session bus or its desktop portal: none of these tests needs one,
// and the processes they start inherit that.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv(porvanta::test::sessionBusVariable, porvanta::test::noSessionBus);
    qputenv(porvanta::test::portalVariable, porvanta::test::noPortal);
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
