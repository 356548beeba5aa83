// Entry point of every test program: a private home, data and config folder per process, so tests
// never read or write the user's settings, Trash or catalog; Qt runs without a display.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/brindlow-test-XXXXXX"));
    const QString root = home.path();
    for (const char* folder : {"data", "config", "cache"}) QDir(root).mkpath(QString::fromLatin1(folder));
    setenv("HOME", root.toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    setenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
