#include "selftest/Shoot.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileOps.h"
#include "selftest/Pictures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <utility>

namespace SelfTest {

namespace {

constexpr int width = 1600;
constexpr int height = 1200;
constexpr int fileCount = 11; // every file of the shoot, the duplicate, video and sidecar among them

class ShootWriter {
public:
    explicit ShootWriter(QString folder) : folder_(std::move(folder)) {}

    int failed() const { return failed_; }
    QString path(const QString& name) const { return folder_ + u'/' + name; }

    void picture(const QImage& picture, const QString& name, const QString& date, const QString& sub) {
        count(SelfTest::write(picture, Url::fromPath(path(name)), date, sub), name);
    }

    void screenshot(const QImage& picture, const QString& name, const QDateTime& named) {
        const QString file = path(name);
        if (!SelfTest::write(picture, Url::fromPath(file), std::nullopt, std::nullopt, Png::Yes))
            return count(false, name);
        // A screenshot has no capture date, so its own file date is its date; the one its name
        // states keeps the shoot on the same day whenever it is written.
        try {
            FileOps::setModificationDate(file, named);
        } catch (const FileSystemError& error) {
            count(false, name, QString::fromUtf8(error.what()));
        }
    }

    // A copy that refuses to replace: a duplicate left by an earlier shoot keeps its bytes.
    void duplicate(const QString& source, const QString& name) {
        try {
            FileOps::copyAndFlush(path(source), path(name));
        } catch (const FileSystemError& error) {
            if (error.errorNumber() != EEXIST) count(false, name, QString::fromUtf8(error.what()));
        }
    }

    // Written in place rather than atomically: a stand-in video whose content nothing reads.
    void bytes(const QByteArray& content, const QString& name) {
        QFile file(path(name));
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                             file.write(content) == content.size() && file.flush();
        count(written, name, file.errorString());
    }

    void text(const QString& content, const QString& name) {
        try {
            AtomicFile::write(path(name), content.toUtf8());
        } catch (const AppError& error) {
            count(false, name, QString::fromUtf8(error.what()));
        }
    }

private:
    void count(bool written, const QString& name, const QString& reason = QStringLiteral("not written")) {
        if (written) return;
        ++failed_;
        qWarning("%s: %s", qUtf8Printable(name), qUtf8Printable(reason));
    }

    QString folder_;
    int failed_ = 0;
};

} // namespace

QString xmp(int rating) {
    return QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                          "xmp:Rating=\"%1\"/></rdf:RDF></x:xmpmeta>")
        .arg(rating);
}

int buildShoot(const QUrl& folder) {
    const QString root = Url::path(folder);
    if (root.isEmpty()) {
        qWarning("The demonstration shoot needs a local folder, not %s", qUtf8Printable(folder.toString()));
        return fileCount;
    }
    // A folder that cannot be made shows as the files that could not be written into it.
    QDir().mkpath(root + QStringLiteral("/Imported Twice"));
    ShootWriter shoot(root);

    shoot.picture(scene(11, 0, width, height), QStringLiteral("DSC_0001.jpg"),
                  QStringLiteral("2026:05:01 09:50:00"), QStringLiteral("00"));
    shoot.duplicate(QStringLiteral("DSC_0001.jpg"), QStringLiteral("Imported Twice/DSC_0001.jpg"));

    // The burst: one scene moved by (4, 2) and (8, 4) pixels, 0.4 s apart, the middle frame blurred.
    const QString burstTime = QStringLiteral("2026:05:01 10:00:00");
    shoot.picture(scene(42, 0, width, height), QStringLiteral("DSC_0101.jpg"), burstTime,
                  QStringLiteral("00"));
    shoot.picture(blurred(scene(42, 4, width, height)), QStringLiteral("DSC_0102.jpg"), burstTime,
                  QStringLiteral("40"));
    shoot.picture(scene(42, 8, width, height), QStringLiteral("DSC_0103.jpg"), burstTime,
                  QStringLiteral("80"));

    const QImage separate = scene(99, 0, width, height);
    shoot.picture(separate, QStringLiteral("DSC_0200.jpg"), QStringLiteral("2026:05:01 11:30:00"),
                  QStringLiteral("00"));
    shoot.picture(dark(separate), QStringLiteral("DSC_0300.jpg"), QStringLiteral("2026:05:01 12:30:00"),
                  QStringLiteral("00"));

    shoot.screenshot(scene(7, 0, width, height), QStringLiteral("Screenshot 2026-05-02 at 8.00.00 AM.png"),
                     QDateTime(QDate(2026, 5, 2), QTime(8, 0), Qt::LocalTime));

    shoot.picture(scene(5, 0, width, height), QStringLiteral("IMG_0001.jpg"),
                  QStringLiteral("2026:05:03 15:00:00"), QStringLiteral("00"));
    shoot.bytes(QByteArray(4096, '\x07'), QStringLiteral("IMG_0001.MOV"));
    shoot.text(xmp(0), QStringLiteral("IMG_0001.xmp"));
    return shoot.failed();
}

} // namespace SelfTest
