// MHL receipts: one uncached read per file for both digests, refusals that leave the receipt as it
// was, and written files that pass the published MHL 1.1 schema and the stricter rules of ours.
#include "archive/MHLReceipt.h"
#include "ReceiptSchema.h"
#include "archive/InternetDate.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/files/FileOps.h"
#include "support/ReadFile.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
QString sha1(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

struct ReadEntry {
    QString file, size, lastModified, sha1, hashed;
};
struct ReadReceipt {
    QStringList creator; // "name=text" in document order
    std::vector<ReadEntry> entries;
};

// Reads a receipt back with Qt's reader, element by element.
ReadReceipt parse(const QString& path) {
    ReadReceipt out;
    QXmlStreamReader xml(readFile(path));
    QString parent;
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (!xml.isStartElement()) continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("hashlist")) continue;
        if (name == QLatin1String("creatorinfo") || name == QLatin1String("hash")) {
            parent = name;
            if (name == QLatin1String("hash")) out.entries.emplace_back();
            continue;
        }
        const QString text = xml.readElementText();
        if (parent == QLatin1String("creatorinfo")) {
            out.creator << name + QLatin1Char('=') + text;
            continue;
        }
        ReadEntry& entry = out.entries.back();
        QString* field = name == QLatin1String("file")                   ? &entry.file
                         : name == QLatin1String("size")                 ? &entry.size
                         : name == QLatin1String("lastmodificationdate") ? &entry.lastModified
                         : name == QLatin1String("sha1")                 ? &entry.sha1
                                                                         : &entry.hashed;
        *field = text;
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

// What the schema lets pass and ours must not: digests in upper case, dates without their zone or
// with fractions, entries out of code-point order.
void expectStricterThanSchema(const ReadReceipt& receipt) {
    static const QRegularExpression date(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    for (const QString& line : receipt.creator) {
        if (!line.contains(QLatin1String("date="))) continue;
        EXPECT_TRUE(date.match(line.section(QLatin1Char('='), 1)).hasMatch()) << line.toStdString();
    }
    QByteArray previous;
    for (const ReadEntry& entry : receipt.entries) {
        EXPECT_TRUE(hex.match(entry.sha1).hasMatch()) << entry.sha1.toStdString();
        EXPECT_TRUE(date.match(entry.lastModified).hasMatch()) << entry.lastModified.toStdString();
        EXPECT_TRUE(date.match(entry.hashed).hasMatch()) << entry.hashed.toStdString();
        EXPECT_GT(entry.file.toUtf8(), previous) << entry.file.toStdString();
        EXPECT_FALSE(entry.file.startsWith(QLatin1Char('/')));
        previous = entry.file.toUtf8();
    }
}

QString loginNameOfId() {
    QProcess id;
    id.start(QStringLiteral("id"), {"-un"});
    id.waitForFinished(-1);
    return QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
}

class ReceiptTest : public ::testing::Test {
protected:
    QUrl root() const { return Url::fromPath(folder_.file("Archive")); }
    // Writes `bytes` at `relative` under the archive root with a fixed modification date.
    QUrl put(const QString& relative, const QByteArray& bytes,
             const QDateTime& modified = QDateTime::fromSecsSinceEpoch(1714572309, Qt::UTC)) const {
        const QString path = folder_.write(QStringLiteral("Archive/") + relative, bytes);
        FileOps::setModificationDate(path, modified);
        return Url::fromPath(path);
    }
    QString receiptsFolder() const {
        const QString folder = folder_.file("Receipts");
        QDir().mkpath(folder);
        return folder;
    }
    QStringList receipts() const {
        return QDir(receiptsFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    TempFolder folder_;
};

const std::function<bool()> never = [] { return false; };

} // namespace

// Names with XML's special characters and characters on both sides of U+FFFF, verified out of
// order and one of them twice: the file passes the schema, lists each path once with the later
// call's values, in code-point order, and every name reads back as it was.
TEST_F(ReceiptTest, WrittenReceiptsPassTheSchemaAndListEachFileOnceInCodePointOrder) {
    const QString fullwidth = QStringLiteral("z/\uFF5E.jpg");
    const QString emoji = QStringLiteral("z/") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(".jpg");
    const QString expectedOrder[] = {QStringLiteral("2024/2024-05-01/IMG_0042.JPG"),
                                     QStringLiteral("A & B <1>.jpg"), QStringLiteral("b.xmp"), fullwidth,
                                     emoji};
    std::map<QString, QByteArray> content;
    MHLReceipt receipt;
    for (int i = 4; i >= 0; --i) {
        content[expectedOrder[i]] = patternBytes(1000 + i, i + 1);
        receipt.verify(put(expectedOrder[i], content[expectedOrder[i]]), root(),
                       sha256(content[expectedOrder[i]]), never);
    }
    // The same path again, now with other bytes and date: the later call's entry stands alone.
    const QDateTime later = QDateTime::fromSecsSinceEpoch(1717243200, Qt::UTC);
    content[QStringLiteral("b.xmp")] = "<x:xmpmeta/> rewritten";
    receipt.verify(put(QStringLiteral("b.xmp"), content[QStringLiteral("b.xmp")], later), root(),
                   sha256(content[QStringLiteral("b.xmp")]), never);
    ASSERT_EQ(receipt.entries.size(), 5u);

    const QString path = Url::path(receipt.write(Url::fromPath(receiptsFolder())));
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Brindlow_") +
                                              internetDate(receipt.started).remove(QLatin1Char(':')) +
                                              QStringLiteral(".mhl"));
    EXPECT_EQ(schemaErrors(path), QString());
    const QByteArray text = readFile(path);
    EXPECT_TRUE(text.startsWith(R"(<?xml version="1.0" encoding="UTF-8"?>)")) << text.left(60).toStdString();
    EXPECT_TRUE(text.contains("<file>A &amp; B &lt;1&gt;.jpg</file>"));

    const ReadReceipt read = parse(path);
    expectStricterThanSchema(read);
    ASSERT_EQ(read.creator.size(), 5);
    EXPECT_EQ(read.creator[0], QStringLiteral("username=") + loginNameOfId());
    EXPECT_EQ(read.creator[1], QStringLiteral("hostname=") + QSysInfo::machineHostName());
    EXPECT_EQ(read.creator[2], QStringLiteral("tool=Brindlow"));
    EXPECT_EQ(read.creator[3], QStringLiteral("startdate=") + internetDate(receipt.started));
    ASSERT_EQ(read.entries.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const ReadEntry& entry = read.entries[i];
        const QByteArray& bytes = content[expectedOrder[i]];
        EXPECT_EQ(entry.file, expectedOrder[i]);
        EXPECT_EQ(entry.size, QString::number(bytes.size()));
        EXPECT_EQ(entry.sha1, sha1(bytes));
        EXPECT_EQ(entry.lastModified,
                  i == 2 ? QStringLiteral("2024-06-01T12:00:00Z") : QStringLiteral("2024-05-01T14:05:09Z"));
    }
}

// Every refusal names its reason and leaves the receipt exactly as it was; the digest is compared
// before the size, so an empty file with a wrong digest is reported as not matching.
TEST_F(ReceiptTest, RefusalsLeaveTheReceiptUnchanged) {
    const QByteArray photo = patternBytes(5000, 3);
    MHLReceipt receipt;
    receipt.verify(put(QStringLiteral("kept.jpg"), photo), root(), sha256(photo), never);
    const MHLReceipt before = receipt;

    const QUrl altered = put(QStringLiteral("altered.jpg"), photo);
    QByteArray changed = photo;
    changed[2500] = char(changed[2500] ^ 1);
    folder_.write(QStringLiteral("Archive/altered.jpg"), changed);
    const QString outside = folder_.write(QStringLiteral("Archive2/a.jpg"), photo);
    const QUrl empty = put(QStringLiteral("empty.jpg"), {});

    struct Case {
        const char* what;
        QUrl file;
        QString expected;
        QString message; // empty: a FileSystemError
    };
    const Case cases[] = {
        {"beside the root, sharing its prefix", Url::fromPath(outside), sha256(photo),
         QStringLiteral("Receipt path is outside the archive.")},
        {"leaving the root by ..", Url::fromPath(folder_.file("Archive/../Archive2/a.jpg")), sha256(photo),
         QStringLiteral("Receipt path is outside the archive.")},
        {"the root itself", root(), sha256(photo), QStringLiteral("Receipt path is outside the archive.")},
        {"one altered byte", altered, sha256(photo),
         QStringLiteral("Receipt verification failed for altered.jpg.")},
        {"empty, wrong digest", empty, sha256(photo),
         QStringLiteral("Receipt verification failed for empty.jpg.")},
        {"empty, right digest", empty, sha256({}),
         QStringLiteral("MHL 1.1 requires a positive file size for empty.jpg.")},
        {"missing", Url::fromPath(folder_.file("Archive/gone.jpg")), sha256(photo), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString message;
        try {
            receipt.verify(c.file, root(), c.expected, never);
            ADD_FAILURE() << "accepted";
        } catch (const RecoveryError& error) {
            message = error.message();
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.errorNumber(), ENOENT);
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(receipt, before);
    }
}

// Relative paths come from standardised paths: a root given with "/" at its end or with "." and
// ".." in it, and the root "/" itself, whose paths lose only their leading "/".
TEST_F(ReceiptTest, RelativePathsAreTakenUnderTheStandardisedRoot) {
    const QByteArray bytes = "raw data";
    const QUrl file = put(QStringLiteral("2024/IMG_1.CR2"), bytes);
    const QString rootPath = Url::path(root());
    const std::pair<QString, QString> cases[] = {
        {rootPath, QStringLiteral("2024/IMG_1.CR2")},
        {rootPath + QLatin1Char('/'), QStringLiteral("2024/IMG_1.CR2")},
        {rootPath + QStringLiteral("/./2024/../2024"), QStringLiteral("IMG_1.CR2")},
        {QStringLiteral("/"), Url::path(file).mid(1)},
    };
    for (const auto& [givenRoot, relative] : cases) {
        MHLReceipt receipt;
        receipt.verify(file, Url::fromPath(givenRoot), sha256(bytes), never);
        ASSERT_EQ(receipt.entries.size(), 1u) << givenRoot.toStdString();
        EXPECT_EQ(receipt.entries.begin()->first, relative);
        EXPECT_EQ(receipt.entries.begin()->second.file, relative);
    }
}

// Receipts never replace one another: two started in the same second, and one written twice, give
// complete files under free names; an empty receipt writes nothing; a missing folder is an error.
TEST_F(ReceiptTest, ReceiptsNeverReplaceOneAnother) {
    const QByteArray bytes = patternBytes(300, 9);
    MHLReceipt first;
    first.started = QDateTime::fromSecsSinceEpoch(1714572309, Qt::UTC);
    first.verify(put(QStringLiteral("a.jpg"), bytes), root(), sha256(bytes), never);
    MHLReceipt second = first;
    second.started = first.started.addMSecs(700);

    const QUrl folder = Url::fromPath(receiptsFolder());
    EXPECT_EQ(MHLReceipt().write(folder), QUrl());
    EXPECT_TRUE(receipts().isEmpty());
    first.write(folder);
    second.write(folder);
    first.write(folder);
    EXPECT_EQ(receipts(),
              (QStringList{"Brindlow_2024-05-01T140509Z (2).mhl", "Brindlow_2024-05-01T140509Z (3).mhl",
                           "Brindlow_2024-05-01T140509Z.mhl"}));
    for (const QString& name : receipts()) {
        const QString path = receiptsFolder() + QLatin1Char('/') + name;
        EXPECT_EQ(schemaErrors(path), QString()) << name.toStdString();
        const ReadReceipt read = parse(path);
        expectStricterThanSchema(read);
        ASSERT_EQ(read.entries.size(), 1u);
        EXPECT_EQ(read.entries[0].sha1, sha1(bytes));
    }

    EXPECT_THROW(first.write(Url::fromPath(folder_.file("missing/folder"))), FileSystemError);
}

// A cancellation is seen after the chunk under way, not at the end of a large file, and adds no
// entry.
TEST_F(ReceiptTest, CancellingStopsWithinOneChunkAndAddsNothing) {
    const QByteArray bytes = patternBytes(3 * ContentHasher::chunk + 1, 5);
    const QUrl file = put(QStringLiteral("clip.mov"), bytes);
    MHLReceipt receipt;
    int asks = 0;
    EXPECT_THROW(receipt.verify(file, root(), sha256(bytes), [&] { return ++asks >= 2; }), CancellationError);
    EXPECT_EQ(asks, 2);
    EXPECT_TRUE(receipt.entries.empty());
}

// A carriage return in a name is written as a character reference, so the name reads back as it
// is; a name XML 1.0 cannot hold at all gets no entry (and nothing is read), leaving a receipt
// that still passes the schema.
TEST_F(ReceiptTest, NamesWithReturnsReadBackAndNamesXmlCannotHoldAreLeftOut) {
    const QString withReturn = QStringLiteral("a\rb.jpg");
    const QString withReturnAndFeed = QStringLiteral("c\r\nd.jpg");
    MHLReceipt receipt;
    for (const QString& name : {withReturn, withReturnAndFeed}) {
        const QByteArray bytes = patternBytes(500, name.size());
        EXPECT_TRUE(receipt.verify(put(name, bytes), root(), sha256(bytes), never));
    }
    struct Refused {
        const char* what;
        QString name;
    };
    const Refused refused[] = {
        {"U+0001", QStringLiteral("e\u0001f.jpg")},
        {"U+001F in a folder", QStringLiteral("g\u001F/h.jpg")},
        {"U+FFFF", QStringLiteral("i\uFFFF.jpg")},
    };
    for (const Refused& r : refused) {
        const QByteArray bytes = patternBytes(300, 9);
        EXPECT_FALSE(receipt.verify(put(r.name, bytes), root(), sha256("not even read"), never)) << r.what;
        EXPECT_FALSE(MHLReceipt::canHold(r.name)) << r.what;
    }
    EXPECT_FALSE(MHLReceipt::canHold(QString(QChar(0xD800)) + "x"));
    EXPECT_TRUE(MHLReceipt::canHold(QStringLiteral("tab\there.jpg")));
    ASSERT_EQ(receipt.entries.size(), 2u);

    const QString path = Url::path(receipt.write(Url::fromPath(receiptsFolder())));
    EXPECT_EQ(schemaErrors(path), QString());
    EXPECT_TRUE(readFile(path).contains("<file>a&#13;b.jpg</file>"));
    const ReadReceipt read = parse(path);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].file, withReturn);
    EXPECT_EQ(read.entries[1].file, withReturnAndFeed);
}

// A file system can date a file outside the years 1 to 9999 (tmpfs keeps any 64-bit time; ext4
// would clamp it). Such a date is written in the schema's own form of it, years of more digits or
// with a minus sign before year 1, and the receipt still passes the schema.
TEST_F(ReceiptTest, DatesOutsideTheFourDigitYearsAreWrittenInTheSchemasForm) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Far"), 8);
    struct Case {
        const char* name;
        qint64 seconds;
        QString written;
    };
    const Case cases[] = {
        {"last.jpg", 253402300799, QStringLiteral("9999-12-31T23:59:59Z")},
        {"after.jpg", 253402300800, QStringLiteral("10000-01-01T00:00:00Z")},
        {"much later.jpg", QDateTime(QDate(300000, 6, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch(),
         QStringLiteral("300000-06-01T12:00:00Z")},
        {"first.jpg", -62135596800, QStringLiteral("0001-01-01T00:00:00Z")},
        {"before.jpg", -62135596801, QStringLiteral("-0001-12-31T23:59:59Z")},
    };
    MHLReceipt receipt;
    const QUrl root = drive.url();
    for (const Case& c : cases) {
        const QByteArray bytes = patternBytes(700, int(std::strlen(c.name)));
        const QString path = drive.path(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        FileOps::setModificationDate(path, QDateTime::fromSecsSinceEpoch(c.seconds, Qt::UTC));
        ASSERT_TRUE(receipt.verify(Url::fromPath(path), root, sha256(bytes), never)) << c.name;
    }
    const QString path = Url::path(receipt.write(Url::fromPath(receiptsFolder())));
    EXPECT_EQ(schemaErrors(path).toStdString(), "");
    const ReadReceipt read = parse(path);
    ASSERT_EQ(read.entries.size(), std::size(cases));
    for (const Case& c : cases) {
        const auto entry = std::find_if(read.entries.begin(), read.entries.end(),
                                        [&](const ReadEntry& e) { return e.file == QLatin1String(c.name); });
        ASSERT_NE(entry, read.entries.end()) << c.name;
        EXPECT_EQ(entry->lastModified.toStdString(), c.written.toStdString()) << c.name;
    }
}
