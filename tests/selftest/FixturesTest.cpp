// The harness's shared routines: folder listings, digest sets, file text and the removal hooks.
#include "selftest/Fixtures.h"

#include "core/Url.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

// These tests run the shared helpers on real temporary folders, with url turning each path into
// the QUrl they take. The reading helpers answer a missing path with an empty result instead of an
// error. The removal hooks report into a shared TestBox, which gathers the URLs of successive
// calls and remembers an unproven one until it is reset.
QUrl url(const QString& path) {
    return Url::fromPath(path);
}

} // namespace

TEST(SelfTestFixtures, MediaListsDirectEntriesWithoutManifestsOrBackup) {
    TempFolder drive;
    drive.write("B.jpg", "b");
    drive.write(".hidden.jpg", "h");
    drive.write("A.jpg", "a");
    drive.write("Brindlow Manifest 2026-05-01.csv", "status\n");
    drive.write("Brindlow Library Backup/Catalog.sqlite", "db");
    drive.write("2026/nested.jpg", "n");
    // The order is by character code, not by writing order: '.' comes before '2', and '2' before
    // 'A'. The folder 2026 is listed as an entry of its own, but nested.jpg inside it is not.
    EXPECT_EQ(SelfTest::media(url(drive.path())), QStringList({".hidden.jpg", "2026", "A.jpg", "B.jpg"}));
    EXPECT_EQ(SelfTest::media(url(drive.path() + "/missing")), QStringList());
}

TEST(SelfTestFixtures, ShaSetHoldsOneDigestPerDistinctContentBelowTheFolder) {
    TempFolder drive;
    drive.write("one.jpg", "same");
    drive.write("deep/er/two.jpg", "same");
    drive.write(".hidden", "other");
    ASSERT_TRUE(QFile::link(drive.path() + "/elsewhere", drive.path() + "/link")); // dangling: not a file
    // Three regular files give two digests: the two holding "same" collapse into one although one
    // lies two folders deep, and the hidden file counts.
    EXPECT_EQ(SelfTest::shaSet(url(drive.path())),
              (std::set<QString>{
                  // sha256("same"), sha256("other")
                  "0967115f2813a3541eaef77de9d9d5773f1c0c04314b0bbfe4ff3b3b1c55b5d5",
                  "d9298a10d1b0735837dc4bd85dac641b0f3cef27a47e5d53a54f2f3f5b2fcffa",
              }));
    EXPECT_TRUE(SelfTest::shaSet(url(drive.path() + "/missing")).empty());
}

TEST(SelfTestFixtures, TextIsEmptyForUnreadableOrNonUtf8Files) {
    TempFolder folder;
    EXPECT_EQ(SelfTest::text(url(folder.write("ok.xmp", "Rating=\"4\" \xC3\x97"))),
              QString::fromUtf8("Rating=\"4\" ×"));
    // A lone E9 byte opens a multi-byte UTF-8 sequence that never continues. The whole text is
    // then dropped, not cut back to "caf".
    EXPECT_EQ(SelfTest::text(url(folder.write("latin1.xmp", "caf\xE9"))), QString());
    EXPECT_EQ(SelfTest::text(url(folder.path() + "/missing.xmp")), QString());
}

TEST(SelfTestFixtures, HooksRecordOriginalsAndJudgeThemAsTheirFamiliesNeed) {
    TempFolder folder;
    const QString drive = folder.path() + "/Drive";
    const QUrl copied = url(folder.write("Source/copied.jpg", "copied"));
    const QUrl lost = url(folder.write("Source/lost.jpg", "lost"));
    const QUrl unreadable = url(folder.path() + "/Source/gone.jpg");

    struct Case {
        const char* name;
        bool driveHoldsCopy;
        std::vector<QUrl> originals;
        bool proven;
    };
    const Case cases[] = {
        {"every original has a copy", true, {copied}, true},
        {"one original has none", true, {copied, lost}, false},
        {"an original cannot be read", true, {unreadable}, false},
        {"the drive holds no files", false, {copied}, false},
        {"nothing to remove", false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The drive starts empty for each case; a copy left by an earlier one would prove the
        // original in "the drive holds no files".
        QDir(drive).removeRecursively();
        QDir().mkpath(drive);
        if (c.driveHoldsCopy) {
            QDir().mkpath(drive + "/2026");
            // The copy gets another name and a subfolder, so only a match by content can prove the
            // original.
            ASSERT_TRUE(QFile::copy(Url::path(copied), drive + "/2026/renamed.jpg"));
        }

        auto box = std::make_shared<SelfTest::TestBox>();
        SelfTest::provingHook(box, url(drive))(c.originals);
        EXPECT_EQ(box->allProven(), c.proven);
        EXPECT_EQ(box->urls(), c.originals);
    }

    auto box = std::make_shared<SelfTest::TestBox>();
    // Two separate recording hooks share one box, so their URLs add up in call order, and
    // recording alone never marks the box unproven.
    SelfTest::recordingHook(box)({copied});
    SelfTest::recordingHook(box)({lost});
    EXPECT_TRUE(box->allProven());
    EXPECT_EQ(box->urls(), (std::vector<QUrl>{copied, lost}));
    SelfTest::refusingHook(box)({});
    EXPECT_FALSE(box->allProven()) << "any call at all marks the box";
    // Resetting clears both the mark and the recorded URLs.
    box->reset();
    EXPECT_TRUE(box->allProven());
    EXPECT_TRUE(box->urls().empty());
}
