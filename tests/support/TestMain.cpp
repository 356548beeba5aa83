// Entry point of every test program: a private home, data and config folder per process, so tests
// never read or write the user's settings, Trash or catalog; as root, a private mount namespace for
// test drives; Qt runs without a display.
#include "support/TestDrives.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Before anything can start a thread: a new mount namespace covers only the calling thread.
    TestDrives::enterPrivateMountNamespace();
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/brindlow-test-XXXXXX"));
    const QString root = home.path();
    for (const char* folder : {"data", "config", "cache"})
        QDir(root).mkpath(QString::fromLatin1(folder));
    setenv("HOME", root.toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    setenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
