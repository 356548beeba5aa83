// The state one self-test run shares between its check families, and the families in run order.
#pragma once

#include "analysis/FeaturePrintMap.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "media/CullSettings.h"
#include "media/MediaItem.h"
#include "selftest/Report.h"

#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace SelfTest {

struct RunState {
    explicit RunState(QString scratch, std::FILE* out = stdout);

    Report report;
    QString scratch;   // the scratch folder, removed when the run ends
    QString shoot;     // "Shoot": the demonstration shoot
    QString fakeDrive; // "FakeDrive": the drive of the first archive checks
    // Taken right after the shoot is written: the analysis timing covers scanning onwards.
    std::chrono::steady_clock::time_point started;
    // Built here with its defaults and never read from the user's settings: every grouping of the
    // run must give the same answer on every machine.
    CullSettings settings;

    std::vector<MediaItem> items; // analysed, then grouped and flagged by the analysis checks
    FeaturePrintMap prints;
    std::vector<MediaGroup> groups;

    // The first test catalog and the engine over it, kept for the rest of the run.
    std::unique_ptr<Catalog> catalog;
    std::unique_ptr<Archiver> archiver;
};

// Scanning and metadata, then the analysis with the vision requests; fills `items` and `prints`.
void openingChecks(RunState& run);
// One item's diagnostic line: its name padded or cut to 44 characters, sharpness, luminance and
// hash (-1, -1 and 0 when missing), then its issues.
QString itemLine(const MediaItem& item);
// Grouping, the diagnostic lines, the grouping checks, the keep-best simulation and the sidecar.
void analysisChecks(RunState& run);
// The first catalog, two archive runs of the keepers and the library searches. False when the
// catalog cannot be opened: the run ends there.
bool archiveChecks(RunState& run);

} // namespace SelfTest
