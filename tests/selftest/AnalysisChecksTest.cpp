// The analysis family's printed lines and its checks on item lists other than the shoot's.
#include "selftest/RunState.h"

#include "Output.h"
#include "core/Url.h"
#include "support/TempFiles.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Pins the exact text that the analysis self-test prints, using photo items built in memory with
// no files behind them. One test compares single item lines character for character. The other
// runs the analysis checks on a hand-made list, then looks at the captured output, the failures
// kept in the run's report and the scratch folder.
MediaItem item(const QString& folder, const QString& name, qint64 size, const QDateTime& date) {
    return MediaItem(Url::fromPath(folder + u'/' + name), {}, MediaKind::photo, size, 0, date, date,
                     Url::fromPath(folder));
}

} // namespace

TEST(SelfTestAnalysisLines, ItemLinesKeepTheirColumns) {
    const QDateTime date(QDate(2026, 5, 1), QTime(10, 0));
    // The name column is 44 characters wide: this name is cut after "past th", while the short one
    // below is padded to the same width. Unmeasured values print as -1 and a zero hash.
    MediaItem bare = item("/shoot", "An imported file whose name runs far past the column.jpg", 1, date);
    EXPECT_EQ(SelfTest::itemLine(bare).toStdString(),
              "    An imported file whose name runs far past th sharp    -1.0  luma -1.00  "
              "hash 0000000000000000  issues ");

    MediaItem measured = item("/shoot", "DSC_0102.jpg", 1, date);
    measured.sharpness = 5.66;
    measured.meanLuma = 0.464;
    measured.dHash = 0xb6a54636712e33e5;
    // Burst is given first but Blurry is expected first, so the printed order does not follow the
    // order given here.
    measured.issues = MediaIssues::of({MediaIssues::burst, MediaIssues::blurry});
    EXPECT_EQ(SelfTest::itemLine(measured).toStdString(),
              "    DSC_0102.jpg                                 sharp     5.7  luma 0.46  "
              "hash b6a54636712e33e5  issues Blurry,Burst");
}

// Without the shoot's burst and Live Photo: the burst check fails with its count, the best-frame
// check has nothing to object to, the feature-print line shows the missing prints as -1, and the
// sidecar step prints nothing and writes nothing.
TEST(SelfTestAnalysisLines, ChecksOnAListWithoutBurstOrLivePhoto) {
    TempFolder scratch;
    CapturedOutput output;
    SelfTest::RunState run(scratch.path(), output.stream());
    QDir().mkpath(run.shoot);
    run.started = std::chrono::steady_clock::now();
    const QDateTime start(QDate(2026, 5, 1), QTime(9, 0));
    run.items = {item(run.shoot, "DSC_0101.jpg", 101, start),
                 item(run.shoot, "DSC_0103.jpg", 103, start.addSecs(3600)),
                 item(run.shoot, "DSC_0200.jpg", 200, start.addSecs(7200))};
    // Against the first hash, 0xFF differs in 8 bits and 0xFFFF in 16, hence "hamming 8 / 16"
    // below.
    run.items[0].dHash = 0;
    run.items[1].dHash = 0xFF;
    run.items[2].dHash = 0xFFFF;

    SelfTest::analysisChecks(run);
    const QString text = QString::fromUtf8(output.text());
    // The newlines at both ends make the match cover a whole line, so extra text on it fails the
    // test.
    EXPECT_TRUE(text.contains(
        "\n    featureprint distance  burst-pair -1.000   different-scene -1.000   hamming 8 / 16\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("\n  FAIL  3-frame burst grouped (got 0, groups: [])\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n  PASS  best frame of burst is not the blurred one\n"));
    EXPECT_TRUE(text.contains("\n  PASS  a different scene is not grouped\n"));
    EXPECT_TRUE(text.contains("\n  FAIL  keep-best leaves 2 keepers, 3 rejects (got 0/0)\n"));
    EXPECT_FALSE(text.contains("XMP sidecar")) << "no Live Photo, no sidecar check";
    // The listed photos were never created, so any entry here would come from the checks.
    EXPECT_TRUE(QDir(run.shoot).isEmpty());
    EXPECT_TRUE(run.report.failures().contains("3-frame burst grouped (got 0, groups: [])"));
}
