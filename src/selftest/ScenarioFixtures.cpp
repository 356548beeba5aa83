/*
 * Prepares files and options for self-test scenarios. The writers create pictures, raw bytes and
 * text and answer success as a Boolean, while the two routines that age or damage existing files
 * answer nothing, so their failures surface only in later checks. Apart from the option and filter
 * helpers, the effects are all on disk.
 */
#include "selftest/ScenarioFixtures.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/FileTimes.h"
#include "selftest/Pictures.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace SelfTest {

ArchiveOptions quiet(const QUrl& root) {
    ArchiveOptions options(root);
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.writeDriveIndex = false;
    return options;
}

std::vector<MediaItem> keepers(const std::vector<MediaItem>& items) {
    std::vector<MediaItem> kept;
    std::copy_if(items.begin(), items.end(), std::back_inserter(kept),
                 [](const MediaItem& item) { return item.flag != CullFlag::reject; });
    return kept;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool writeScene(const QString& path, std::uint64_t seed, const QString& date) {
    return write(scene(seed, 0, 1600, 1200), Url::fromPath(path), date, QStringLiteral("00"));
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

bool writeText(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The result needs no test here: QSaveFile remembers a failed write, and commit() then answers
    // false and leaves the old file in place.
    file.write(text.toUtf8());
    return file.commit();
}

void bump(const QUrl& file, double seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Rounding down keeps the fraction non-negative even for a negative shift: -1.5 splits into -2
    // whole seconds and +0.5.
    const double whole = std::floor(seconds);
    long long sec = static_cast<long long>(now.tv_sec) + static_cast<long long>(whole);
    long long nsec = now.tv_nsec + std::llround((seconds - whole) * 1e9);
    // Carries a full second over, since a timestamp's nanoseconds must stay below one billion.
    // Shifting 10.7 s by -1.5 gives 8 s and 1,200,000,000 ns, which becomes 9.2 s.
    sec += nsec / 1000000000;
    nsec %= 1000000000;
    // Access time stays; only the modification time moves.
    const QString path = Url::path(file);
    try {
        FileTimes times = FileTimes::read(path);
        times.modifiedSeconds = sec;
        times.modifiedNanoseconds = nsec;
        times.applyTo(path);
    } catch (const FileSystemError& error) {
        qWarning("Could not set the date of %s: %s", qUtf8Printable(path), qUtf8Printable(error.message()));
    }
}

void makeStale(const QUrl& archive) {
    const QString root = Url::path(archive);
    QFile::remove(root + QStringLiteral("/B_0001.jpg"));
    // ReadWrite does not truncate, and ExistingOnly keeps a missing file from being created. In a
    // file of at least 3016 bytes the size stays the same, so only its content gives the damage
    // away.
    QFile damaged(root + QStringLiteral("/B_0002.jpg"));
    if (damaged.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) && damaged.seek(3000))
        damaged.write(QByteArray(16, 'Z'));
    damaged.close();
    QFile::remove(root + QStringLiteral("/B_0003.MOV"));
}

} // namespace SelfTest
