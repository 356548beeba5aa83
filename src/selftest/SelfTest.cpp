#include "selftest/SelfTest.h"

#include "core/Url.h"
#include "selftest/FinalChecks.h"
#include "selftest/LaterChecks.h"
#include "selftest/RunState.h"
#include "selftest/Shoot.h"

#include <QDir>
#include <QUuid>

#include <exception>
#include <utility>

namespace SelfTest {

RunState::RunState(QString scratchFolder, std::FILE* out)
    : report(out), scratch(std::move(scratchFolder)), shoot(scratch + QStringLiteral("/Shoot")),
      fakeDrive(scratch + QStringLiteral("/FakeDrive")) {}

namespace {

QString newScratchFolder() {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6);
    return QDir::tempPath() + QStringLiteral("/BrindlowSelfTest-") + tag;
}

// Removes the scratch folder however the run ends, after the summary is printed.
class ScratchGuard {
public:
    explicit ScratchGuard(QString path) : path_(std::move(path)) {}
    ~ScratchGuard() {
        if (!QDir(path_).removeRecursively())
            qWarning("Could not remove the self-test folder %s", qUtf8Printable(path_));
    }
    ScratchGuard(const ScratchGuard&) = delete;
    ScratchGuard& operator=(const ScratchGuard&) = delete;

private:
    QString path_;
};

bool runChecks(RunState& run) {
    // Folders that cannot be made show as the checks that need them failing.
    QDir().mkpath(run.shoot + QStringLiteral("/Imported Twice"));
    QDir().mkpath(run.fakeDrive);
    run.report.line(QStringLiteral("Brindlow self-test in ") + run.scratch);

    // A file the shoot could not write is named on the log and fails the checks that read it.
    buildShoot(Url::fromPath(run.shoot));
    run.started = std::chrono::steady_clock::now();

    openingChecks(run);
    analysisChecks(run);
    // The only early end: without its catalog no later family has anything to work on.
    if (!archiveChecks(run)) return finish(run.report.failures(), run.report.out());
    archiveMoreChecks(run);
    savedCullChecks(run);
    scenarioFChecks(run);
    bookkeepingChecks(run);
    const G3Outcome g3 = extrasChecks(run);
    livePhotoChecks(run, g3);
    lastChecks(run);
    return finish(run.report.failures(), run.report.out());
}

} // namespace

bool run() {
    RunState state(newScratchFolder());
    const ScratchGuard removal(state.scratch);
    try {
        return runChecks(state);
    } catch (const std::exception& error) {
        // Nothing in the families is meant to throw; one that does still ends in a verdict.
        state.report.check(
            false,
            QStringLiteral("self-test ran to its end (stopped by: %1)").arg(QString::fromUtf8(error.what())));
        return finish(state.report.failures(), state.report.out());
    }
}

} // namespace SelfTest
