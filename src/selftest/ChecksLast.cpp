// The last checks of the run: card mode and a sidecar rewritten at the same size and time, one
// single verified copy, and the recovery self-test whose error becomes one failed check.
#include "selftest/FinalChecks.h"

#include "archive/ArchiveProgress.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/FileTimes.h"
#include "selftest/Fixtures.h"
#include "selftest/RecoverySelfTest.h"
#include "selftest/ScenarioFixtures.h"

#include <QDir>
#include <QFile>

#include <exception>
#include <memory>
#include <optional>

namespace SelfTest {

namespace {

// The modification time to the nanosecond, so that putting it back leaves nothing but the content
// changed; a second-precision date would let a change test that compares nanoseconds see it.
std::optional<FileTimes> modificationTime(const QString& path) {
    try {
        return FileTimes::read(path);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

void setModificationTime(const QString& path, const FileTimes& times) {
    try {
        times.applyTo(path);
    } catch (const FileSystemError& error) {
        qWarning("Could not set the date of %s: %s", qUtf8Printable(path), qUtf8Printable(error.message()));
    }
}

void h5(RunState& run) {
    const QString card = run.scratch + QStringLiteral("/H5-Card");
    const QString drive = run.scratch + QStringLiteral("/H5-Drive/Archive");
    const QString sidecar = card + QStringLiteral("/N_1.xmp");
    QDir().mkpath(card);
    writeScene(card + QStringLiteral("/N_1.jpg"), 641, QStringLiteral("2026:08:05 09:00:00"));
    writeSidecar(sidecar, 1);
    const std::optional<FileTimes> saved = modificationTime(sidecar);

    ArchiveOptions options = quiet(Url::fromPath(drive));
    options.debugTreatSourceAsCard = true;
    const std::unique_ptr<Catalog> catalog = openCatalog(run.scratch + QStringLiteral("/H5.sqlite"));
    if (!catalog) {
        // The run goes on with the verified copy and the recovery checks.
        run.report.check(false, QStringLiteral("H5: setup"));
        return;
    }
    Archiver archiver(*catalog);
    const auto ignore = [](const ArchiveProgress&) {};

    archiver.run(scanMeta(Url::fromPath(card)), options, ignore);
    const ArchiveProgress unchanged = archiver.run(scanMeta(Url::fromPath(card)), options, ignore);
    // The same length and, put back, the same time: only the content tells the new rating apart.
    writeSidecar(sidecar, 4);
    if (saved) setModificationTime(sidecar, *saved);
    const ArchiveProgress rewritten = archiver.run(scanMeta(Url::fromPath(card)), options, ignore);

    const QStringList onDrive = media(Url::fromPath(drive));
    const bool passed =
        saved && unchanged.skippedFromCard == 1 && rewritten.skippedFromCard == 0 &&
        text(Url::fromPath(drive + QStringLiteral("/N_1.xmp"))).contains(QStringLiteral("Rating=\"4\"")) &&
        onDrive.size() == 2;
    run.report.check(passed,
                     QStringLiteral("H5: card mode picks up a new rating saved at the same size and time "
                                    "(card-skipped %1 then %2, drive has %3)")
                         .arg(unchanged.skippedFromCard)
                         .arg(rewritten.skippedFromCard)
                         .arg(arrayText(onDrive)));
}

void singleVerifiedCopy(RunState& run) {
    bool verified = false;
    try {
        if (run.archiver)
            verified = run.archiver
                           ->copyVerified(Url::fromPath(run.shoot + QStringLiteral("/DSC_0200.jpg")),
                                          Url::fromPath(run.scratch), [](qint64) {})
                           .verified;
    } catch (const std::exception& error) {
        qWarning("The verified copy failed: %s", error.what());
    }
    run.report.check(verified, QStringLiteral("copyVerified round-trip"));
}

void recovery(RunState& run) {
    try {
        RecoverySelfTest::run(Url::fromPath(run.scratch),
                              [&](bool passed, const QString& label) { run.report.check(passed, label); });
    } catch (const std::exception&) {
        run.report.check(false,
                         QStringLiteral("Recovery integration: ") + errorMessage(std::current_exception()));
    }
}

} // namespace

void lastChecks(RunState& run) {
    h5(run);
    singleVerifiedCopy(run);
    recovery(run);
}

} // namespace SelfTest
