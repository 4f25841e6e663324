// The main of every test of the windows: GoogleTest inside a QApplication.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/qt/DialogFont.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A private runtime folder keeps Qt from warning about a missing one.
    QTemporaryDir runtimeFolder;
    QFile::setPermissions(
        runtimeFolder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder.path()));
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(DialogFont());
    return RUN_ALL_TESTS();
}
