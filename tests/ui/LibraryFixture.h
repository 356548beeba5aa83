// A real library for the library screen's tests and screenshots: the demonstration shoot archived
// by the real engine onto two mounted ext4 drives, with helpers to add rows and age the drives.
#pragma once

#include "catalog/Catalog.h"
#include "support/TestDrives.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Builds, in its constructor, on the caller's thread (the drives' thread):
// - two loop ext4 drives labelled "Archive A" and "Archive B", mounted and counted as removable;
// - the demonstration shoot written into `scratch`/Shoot, scanned with its capture metadata and
//   archived in one run onto "Archive A" with a second copy on "Archive B" (the default folder
//   "Brindlow Archive", previews, text and faces on), recorded in a catalog at `catalogPath` (made
//   when missing), which also writes each drive's catalog backup.
// So both drives hold complete copies of every item, and every item has a preview.
//
// The fixture owns the catalog connection. The drives are unmounted and removed when the fixture
// goes. Every helper writes through the catalog's own interface, except the dates a health check
// and an archive run record, which the catalog only ever sets to "now": those are set back in its
// database file directly, and are read afresh by the catalog's next drive listing.
//
// The constructor throws std::runtime_error when a drive cannot be made or the run does not copy
// the whole shoot; check whyUnavailable() first.
class LibraryFixture {
public:
    // Why the drives cannot be made here (not root, no loop devices …); empty when they can.
    static QString whyUnavailable();

    LibraryFixture(const QString& catalogPath, const QString& scratch);
    LibraryFixture(const LibraryFixture&) = delete;
    LibraryFixture& operator=(const LibraryFixture&) = delete;

    Catalog& catalog() const { return *catalog_; }
    const QString& catalogPath() const { return catalogPath_; }
    TestDrive& driveA() { return a_; }
    TestDrive& driveB() { return b_; }
    const QString& uuidA() const { return uuidA_; }
    const QString& uuidB() const { return uuidB_; }
    // Items the run recorded on each drive (the shoot's exact duplicate is skipped as archived).
    int shootItems() const { return shootItems_; }
    // Where the shoot's originals are.
    const QString& shootFolder() const { return shoot_; }

    // Records `count` photos on the drive `volume` (a known drive, or a new one of that identity
    // named `name`), one catalog insert each, under "Bulk/IMG_<n>.JPG" with capture dates one
    // minute apart. Answers their ids. Throws what the catalog throws.
    std::vector<qint64> addRows(const QString& volume, int count, const QString& name = {});
    // The same on any catalog.
    static std::vector<qint64> addRows(Catalog& catalog, const QString& volume, int count,
                                       const QString& name = {});

    // Lets the library model's pool work, and the main-thread steps it hands back (which may start
    // more), run to their end.
    static void settle();

    // Sets the drive's last health check `daysAgo` days back with `bad` problems, or, with none,
    // records it as never checked.
    void setLastChecked(const QString& volume, std::optional<int> daysAgo, qint64 bad = 0);
    // Sets the archive date of every item on the drive `daysAgo` days back.
    void setArchived(const QString& volume, int daysAgo);

    // The first file of the shoot as recorded on drive A, relative to the drive's root.
    QString firstPathOnA() const;

private:
    void write(const QString& sql, const std::vector<Catalog::SQLValue>& values);

    QString catalogPath_;
    std::unique_ptr<Catalog> catalog_;
    QString shoot_;
    TestDrive a_;
    TestDrive b_;
    QString uuidA_;
    QString uuidB_;
    int shootItems_ = 0;
};
