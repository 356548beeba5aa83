// The saved-cull family against the real Sessions folder: a cull saved, loaded and resumed prints
// its two rows; a Sessions folder that cannot be written prints "session load" in their place; and
// neither leaves a saved cull behind.
#include "selftest/LaterChecks.h"

#include "core/Url.h"
#include "cull/SessionStore.h"
#include "selftest/Fixtures.h"
#include "selftest/Shoot.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

struct Printed {
    QStringList lines;
    QStringList failures;
};

// Runs the family over the shoot in `scratch`, its items analysed (no prints), and answers what it
// printed.
Printed runFamily(const QString& scratch) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    SelfTest::RunState run(scratch, out.get());
    EXPECT_EQ(SelfTest::buildShoot(Url::fromPath(run.shoot)), 0);
    run.items = SelfTest::scanMeta(Url::fromPath(run.shoot));
    for (MediaItem& item : run.items)
        item.analyzed = true;

    SelfTest::savedCullChecks(run);

    std::fflush(out.get());
    std::rewind(out.get());
    QByteArray printed;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out.get())) > 0;)
        printed.append(buffer, qsizetype(n));
    return {QString::fromUtf8(printed).split(u'\n', Qt::SkipEmptyParts), run.report.failures()};
}

QStringList savedCulls() {
    return QDir(SessionStore::directory()).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

TEST(SavedCullFamily, SavesLoadsResumesAndLeavesNothingBehind) {
    const TempFolder scratch;
    const QStringList before = savedCulls();

    const Printed printed = runFamily(scratch.path());

    EXPECT_TRUE(printed.lines.contains("  PASS  session saved and loaded with feature prints"))
        << printed.lines.join('\n').toStdString();
    EXPECT_TRUE(printed.lines.contains("  PASS  resume reuses analysis and flags (9 reused, 0 to redo)"))
        << printed.lines.join('\n').toStdString();
    EXPECT_FALSE(printed.failures.contains("session load"));
    EXPECT_EQ(savedCulls(), before);
}

TEST(SavedCullFamily, ASessionsFolderThatCannotBeWrittenFailsSessionLoadAlone) {
    const TempFolder scratch;
    // A file where the folder should be: nothing can be saved into it, even by root.
    const QString sessions = SessionStore::directory();
    ASSERT_TRUE(QDir(sessions).removeRecursively());
    ASSERT_TRUE(QFile(sessions).open(QIODevice::WriteOnly));
    struct Restore {
        QString path;
        ~Restore() {
            QFile::remove(path);
            QDir().mkpath(path);
        }
    } restore{sessions};

    const Printed printed = runFamily(scratch.path());

    EXPECT_TRUE(printed.lines.contains("  FAIL  session load")) << printed.lines.join('\n').toStdString();
    EXPECT_TRUE(printed.failures.contains("session load"));
    for (const QString& line : printed.lines) {
        EXPECT_FALSE(line.contains("session saved and loaded")) << line.toStdString();
        EXPECT_FALSE(line.contains("resume reuses")) << line.toStdString();
    }
}

} // namespace
