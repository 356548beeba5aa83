// Entry point of every test program: a private home, data and config folder per process, so tests
// never read or write the user's settings, Trash or catalog; as root, a private mount namespace for
// test drives; Qt runs without a display.
#include "core/LastingPools.h"
#include "support/EnvironmentWatch.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    // Before anything can start a thread: a new mount namespace covers only the calling thread.
    TestDrives::enterPrivateMountNamespace();
    // A test process started by a test (a death test's child, a child killed on purpose) may end
    // without removing anything: its home goes inside the home of the process that started it,
    // which removes it with its own.
    const QString parentHome = qEnvironmentVariable("BRINDLOW_TEST_HOME");
    QTemporaryDir home((parentHome.isEmpty() ? QDir::tempPath() : parentHome) +
                       QStringLiteral("/brindlow-test-XXXXXX"));
    home.setAutoRemove(false); // removed below by the bytes of its names, which Qt cannot always spell
    const QString root = home.path();
    for (const char* folder : {"data", "config", "cache", "tmp"})
        QDir(root).mkpath(QString::fromLatin1(folder));
    // Qt otherwise makes a runtime folder of its own in the temporary folder and leaves it there.
    const QString runtime = root + QStringLiteral("/runtime");
    QDir(root).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
    setenv("BRINDLOW_TEST_HOME", root.toLocal8Bit().constData(), 1);
    // A death test's child runs the test from its start, temporary folders included, and ends
    // where the test says: those folders go in its home too.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0)
            setenv("TMPDIR", (root + QStringLiteral("/tmp")).toLocal8Bit().constData(), 1);
    setenv("HOME", root.toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    setenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Variables tests point elsewhere while other threads run. They exist from here on, before any
    // thread starts, and tests only replace their values: adding or removing a variable later may
    // move the environment's array and free it under a thread reading it (getenv takes no lock);
    // EnvironmentWatch fails a test that does. Each starts with a value that means the same as
    // unset. The program's own settings start so in every test program; the others keep a value
    // the caller gave, and a process started by a test keeps what it inherits.
    for (const char* setting : {"BRINDLOW_PHOTOS_LIBRARY", "BRINDLOW_TEST_REMOVABLE_MOUNTS"})
        setenv(setting, "", parentHome.isEmpty() ? 1 : 0);
    const struct {
        const char* name;
        const char* asIfUnset;
    } kept[] = {
        {"TZ", ":/etc/localtime"}, // the C library and Qt both read it as the system's own zone
        {"BRINDLOW_MODELS_DIR", ""},
        {"DBUS_SESSION_BUS_ADDRESS", ""}, // D-Bus clients take empty for unset
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket"},
    };
    for (const auto& variable : kept)
        setenv(variable.name, variable.asIfUnset, 0);

    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        EnvironmentWatch::failTestsThatAddOrRemoveVariables();
        status = RUN_ALL_TESTS();
        // Work still queued on the shared pools may write into the home folder, and a task still
        // running while static objects are torn down reads objects already gone: done before both.
        using namespace std::chrono_literals;
        QThreadPool::globalInstance()->waitForDone(60'000);
        if (!LastingPools::waitForAll(60s)) std::fprintf(stderr, "Background work still running at exit.\n");
        QThreadPool::globalInstance()->waitForDone(60'000);
    }
    removeTree(root);
    return status;
}
