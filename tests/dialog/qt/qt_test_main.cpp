#include <gtest/gtest.h>

#include <QApplication>

// Every Qt test runs against the real widgets off screen; a test program
// must never reach for whatever display the developer happens to have.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
