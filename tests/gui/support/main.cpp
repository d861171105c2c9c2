// The GUI tests run inside one QApplication (offscreen unless told otherwise).

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "app/gui/ErrDlg.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    gui::InstallErrorDisplays();
    return RUN_ALL_TESTS();
}
