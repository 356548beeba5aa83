// The recovery self-test on a real catalog and real folders: its check lines with and without the
// schema validator, the errors that end it, and the receipt reader that check 12 relies on.
#include "selftest/RecoverySelfTest.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Each run gets its own temporary folder, and runIn gathers the reported checks and any
// RecoveryError into an Outcome. The first two tests compare the reported labels with this list,
// whole or as a prefix, so its order must match the order in which the run reports. The remaining
// tests give hand-written files to receiptFiles and findReceipt, the two receipt helpers, without
// a full run.
const QStringList twelveLabels = {
    QStringLiteral("Second verified drive clears at-risk on the whole Live Photo"),
    QStringLiteral("Day and trip restore select a single online edition of a mirrored asset"),
    QStringLiteral("Restore uses online alternate and brings back the matching motion clip"),
    QStringLiteral("Retry reuses a verified complete restore"),
    QStringLiteral("Health check finds a damaged companion"),
    QStringLiteral("Repair preserves target if the alternate is also damaged"),
    QStringLiteral("Repair replaces damaged companion with verified bytes"),
    QStringLiteral("Rebuilt library restores people search, copy counts and drive labels"),
    QStringLiteral("Rebuilt library restores offline previews"),
    QStringLiteral("Rebuild retains a recoverable snapshot of the previous catalog"),
    QStringLiteral("Normal archive writes the MHL receipt and recoverable catalog backup"),
    QStringLiteral("MHL receipt lists both verified resources and preserves special characters"),
};
// Reported as a thirteenth line, and only when the run is given a schema.
const QString schemaLabel = QStringLiteral("Receipt validates against the MHL 1.1 schema");

// What one run reported. Each label lands in labels and in either passed or failed; error is set
// only if the run ended by throwing.
struct Outcome {
    QStringList passed;
    QStringList failed;
    QStringList labels; // in the order reported
    std::optional<QString> error;
};

// A run in `base`, its receipt validated against `schema` when one is given.
Outcome runIn(const QString& base, const std::optional<QString>& schema = std::nullopt) {
    Outcome outcome;
    try {
        RecoverySelfTest::run(
            Url::fromPath(base),
            [&](bool passed, const QString& label) {
                outcome.labels << label;
                (passed ? outcome.passed : outcome.failed) << label;
            },
            schema);
    } catch (const RecoveryError& error) {
        // The checks reported before the throw stay in the outcome, which is how a test sees how
        // far the run got. Any other exception type escapes and fails the test.
        outcome.error = error.message();
    }
    return outcome;
}

QString sharedSchema() {
    return sharedPath(QStringLiteral("mhl/MediaHashList_v1_1.xsd"));
}

} // namespace

TEST(RecoverySelfTest, ReportsItsChecksInOrderWithAndWithoutTheValidator) {
    // Both the schema file and xmllint are needed for the case that expects validation to pass, so
    // the whole test is skipped without either.
    if (!QFile::exists(sharedSchema())) GTEST_SKIP() << "no MHL 1.1 schema at " << qPrintable(sharedSchema());
    if (!QFile::exists(QStringLiteral("/usr/bin/xmllint"))) GTEST_SKIP() << "xmllint is not installed";
    const struct {
        const char* what;
        // No value means that no validation is asked for. A null QString is still a value, so that
        // case expects the schema line, and expects it to fail.
        std::optional<QString> schema;
        QStringList failed;
    } cases[] = {
        {"no schema: no validator, twelve lines", std::nullopt, {}},
        {"the published schema", sharedSchema(), {}},
        {"a schema path that does not exist",
         QStringLiteral("/nonexistent/MediaHashList.xsd"),
         {schemaLabel}},
        {"an empty schema path", QString(), {schemaLabel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh base for each case, since a run leaves its "Recovery cases" folder behind and
        // the next would meet its files.
        const TempFolder base;
        const Outcome outcome = runIn(base.path(), c.schema);
        ASSERT_FALSE(outcome.error) << qPrintable(*outcome.error);
        QStringList expected = twelveLabels;
        if (c.schema) expected << schemaLabel;
        EXPECT_EQ(outcome.labels, expected);
        EXPECT_EQ(outcome.failed, c.failed);
    }
}

TEST(RecoverySelfTest, SetUpErrorsEndTheRunNamingTheirStep) {
    const struct {
        const char* what;
        std::function<void(const TempFolder&)> spoil; // makes the base hostile before the run
        const char* messagePart;
        // How many checks are reported before the error, used as the length of a prefix of
        // twelveLabels. With 7 the run must get through "Repair replaces damaged companion with
        // verified bytes" and stop before the first rebuilt-library check.
        qsizetype checksBefore;
    } cases[] = {
        {"the recovery folder is a file",
         [](const TempFolder& base) { base.write(QStringLiteral("Recovery cases"), "not a folder"); },
         "Couldn't create the folder", 0},
        {"the catalog's place is a folder",
         [](const TempFolder& base) {
             // A directory at the database's path exists but can't be opened as a file, so opening
             // the catalog fails.
             QDir().mkpath(base.file(QStringLiteral("Recovery cases/First.sqlite")));
         },
         "Could not open catalog", 0},
        {"the still can't be written",
         [](const TempFolder& base) {
             // The same trick one step later: a directory already holds the photo's name, so no
             // file can be written there.
             QDir().mkpath(base.file(QStringLiteral("Recovery cases/A/Family & Beach.jpg")));
         },
         "Family & Beach.jpg", 0},
        // A failure after the first half leaves the checks made so far standing.
        {"the fresh computer's folder is a file",
         [](const TempFolder& base) {
             base.write(QStringLiteral("Recovery cases/Fresh Mac"), "not a folder");
         },
         "", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder base;
        c.spoil(base);
        const Outcome outcome = runIn(base.path());
        // Stops the test here if the run didn't fail, because the next line dereferences the
        // error.
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->contains(QString::fromUtf8(c.messagePart))) << qPrintable(*outcome.error);
        EXPECT_EQ(outcome.labels, twelveLabels.first(c.checksBefore));
        // A set-up error must surface as the exception alone, not also as a failed check.
        EXPECT_TRUE(outcome.failed.isEmpty()) << qPrintable(outcome.failed.join(u'\n'));
    }
}

TEST(RecoverySelfTest, ReceiptReaderGivesPlainNamesInDocumentOrder) {
    const TempFolder folder;
    const struct {
        const char* what;
        QByteArray xml;
        QStringList files;
    } cases[] = {
        {"escaped ampersand and blanks",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hashlist version=\"1.1\">"
         "<hash><file>Family &amp; Beach.mov</file><size>11</size></hash>"
         "<hash><file>a/Family &amp; Beach.jpg</file></hash></hashlist>",
         {QStringLiteral("Family & Beach.mov"), QStringLiteral("a/Family & Beach.jpg")}},
        {"non-ASCII names",
         "<hashlist><hash><file>\xc3\xa9t\xc3\xa9.jpg</file></hash></hashlist>",
         {QString::fromUtf8("\xc3\xa9t\xc3\xa9.jpg")}},
        {"no hash elements", "<hashlist version=\"1.1\"><creatorinfo/></hashlist>", {}},
        {"file elements elsewhere are not receipt entries",
         "<hashlist><file>stray.jpg</file><hash><file>kept.jpg</file></hash></hashlist>",
         {QStringLiteral("kept.jpg")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same receipt.mhl, so each must be read before the next one is
        // written.
        const QString path = folder.write(QStringLiteral("receipt.mhl"), c.xml);
        // Names come back with entities decoded, &amp; as a plain ampersand, and with any folder
        // part kept, as in "a/Family & Beach.jpg". Only file elements inside a hash count.
        EXPECT_EQ(RecoverySelfTest::receiptFiles(Url::fromPath(path)), c.files);
    }
}

TEST(RecoverySelfTest, ReceiptReaderRefusesWhatIsNoXml) {
    const TempFolder folder;
    const std::pair<const char*, QString> cases[] = {
        {"not XML", folder.write(QStringLiteral("bad.mhl"), "hashlist <file>")},
        {"cut short", folder.write(QStringLiteral("short.mhl"), "<hashlist><hash><file>a.jpg</fi")},
        {"empty", folder.write(QStringLiteral("empty.mhl"), "")},
        {"missing", folder.file(QStringLiteral("missing.mhl"))},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(RecoverySelfTest::receiptFiles(Url::fromPath(path)), RecoveryError);
    }
}

TEST(RecoverySelfTest, FindsTheReceiptByItsExactExtension) {
    const TempFolder folder;
    // Near misses: one has .mhl in the middle of its name, the next differs only in case. With
    // these and a folder alone, the search must throw and not settle for the closest name.
    folder.write(QStringLiteral("a.mhl.partial"), "x");
    folder.write(QStringLiteral("b.MHL"), "x");
    QDir().mkpath(folder.file(QStringLiteral("Brindlow Library Backup")));
    EXPECT_THROW(RecoverySelfTest::findReceipt(Url::fromPath(folder.path())), RecoveryError);

    const QString receipt = folder.write(QStringLiteral("Brindlow_2026.mhl"), "x");
    // The near misses are still in the folder, so this also shows that they don't hide or replace
    // the real receipt.
    EXPECT_EQ(RecoverySelfTest::findReceipt(Url::fromPath(folder.path())), Url::fromPath(receipt));
}
