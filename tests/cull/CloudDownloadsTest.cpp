// Downloading a cull's cloud-only files: real sparse placeholders that another thread fills as a
// cloud mount would, time-outs, cancelling and a cull closed while it waits.
#include "cull/SessionRun.h"

#include "media/CloudFiles.h"
#include "support/GeneratedMedia.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

using namespace SessionRun;
using Phase = CullSession::Phase;

namespace {

// A cull folder whose pictures can be placeholders: a file of the picture's size with no data,
// filled with the picture's bytes when the content "arrives".
class CloudFolder {
public:
    QString local(const QString& name, int seed) {
        return GeneratedMedia::writeJpeg(folder.file(name), QSize(160, 120), seed);
    }
    QString placeholder(const QString& name, int seed) {
        const QString path = staging.file(name);
        GeneratedMedia::writeJpeg(path, QSize(160, 120), seed);
        return sparse(name, contentOf(path));
    }
    // A placeholder whose content never arrives.
    QString stuck(const QString& name) { return sparse(name, QByteArray(4096, 'x')); }
    void arrive(const QString& name) {
        QFile file(folder.file(name));
        if (!file.open(QIODevice::ReadWrite) || file.write(content.at(name)) != file.size())
            throw std::runtime_error("cannot fill the placeholder");
    }
    QString path() const { return folder.path(); }

private:
    static QByteArray contentOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString sparse(const QString& name, const QByteArray& bytes) {
        const QString path = folder.file(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, bytes.size()) != 0)
            throw std::runtime_error("cannot make a sparse file");
        ::close(fd);
        content[name] = bytes;
        return path;
    }

    TempFolder folder, staging;
    std::map<QString, QByteArray> content;
};

bool cloudOnly(const MediaItem& item) {
    return item.issues.contains(MediaIssues::cloudOnly);
}

class CloudDownloadsTest : public ::testing::Test {
protected:
    void TearDown() override { drain(); }
    CloudFolder cloud;
    CullSession session;
};

} // namespace

// Three cloud items: two arrive while the loop waits, the third's sidecar never does, so that
// item stays in the cloud although its picture came down. A decision made meanwhile stays.
TEST_F(CloudDownloadsTest, ItemsComeDownWholeOrStayInTheCloud) {
    cloud.placeholder("A.JPG", 1);
    cloud.placeholder("B.JPG", 2);
    cloud.placeholder("C.JPG", 3);
    cloud.stuck("C.xmp");
    cloud.local("D.JPG", 4);
    ASSERT_TRUE(openToReady(session, cloud.path()));
    ASSERT_EQ(session.items().size(), 4u);
    ASSERT_EQ(session.count(CullFilter::cloudOnly), 3);

    session.setDownloadTimeout(1.5);
    std::thread mount([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (const char* name : {"A.JPG", "B.JPG", "C.JPG"})
            cloud.arrive(name);
    });
    QFuture<void> done = session.downloadCloudOnly();
    EXPECT_EQ(session.phase(), Phase::applying);
    EXPECT_EQ(session.statusText(), "Downloading 3 files from iCloud…");
    EXPECT_EQ(session.progressTotal(), 3);
    edit(session, [](MediaItem& item) {
        if (nameOf(item) == "A.JPG") item.flag = CullFlag::pick, item.rating = 3;
        if (nameOf(item) == "B.JPG") item.archivedOn = {"Shelf 1"}, item.contentHash = QString(64, '0');
    });
    const bool finished = finish(done);
    mount.join();
    ASSERT_TRUE(finished);

    EXPECT_EQ(session.lastMessage(), "Downloaded 2 of 3 files from iCloud.");
    EXPECT_EQ(session.phase(), Phase::ready);
    EXPECT_EQ(session.statusText(), QString());
    EXPECT_EQ(session.progressDone(), 3);
    const MediaItem a = named(session, "A.JPG"), b = named(session, "B.JPG"), c = named(session, "C.JPG");
    EXPECT_FALSE(cloudOnly(a));
    EXPECT_FALSE(a.isCloudOnly);
    EXPECT_TRUE(a.analyzed);
    EXPECT_EQ(a.analysisError, std::nullopt);
    EXPECT_EQ(a.pixelWidth, 160);
    EXPECT_EQ(a.flag, CullFlag::pick);
    EXPECT_EQ(a.rating, 3);
    EXPECT_FALSE(cloudOnly(b));
    EXPECT_EQ(b.archivedOn, std::vector<QString>{"Shelf 1"});
    EXPECT_EQ(b.contentHash, QString(64, '0'));
    EXPECT_TRUE(cloudOnly(c));
    EXPECT_TRUE(c.isCloudOnly);
    EXPECT_EQ(session.count(CullFilter::cloudOnly), 1);
}

// Cancelling stops before the next item; what came down before is still read and analysed (more
// items than the parallel passes start at once, so a cancelled pass would leave some untouched), and
// a later run takes a token of its own.
TEST_F(CloudDownloadsTest, AfterACancelTheNextRunStillDownloads) {
    constexpr int count = 12;
    for (int i = 1; i <= count; ++i)
        cloud.placeholder(QStringLiteral("P%1.JPG").arg(i, 2, 10, QLatin1Char('0')), i);
    ASSERT_TRUE(openToReady(session, cloud.path()));
    ASSERT_EQ(session.count(CullFilter::cloudOnly), count);
    // Items are fetched in the cull's order: all but the last are here already, the last never comes.
    const QString last = nameOf(session.items().back());
    for (const MediaItem& item : session.items())
        if (nameOf(item) != last) cloud.arrive(nameOf(item));
    session.setDownloadTimeout(60); // a test that fails does not wait the full ten minutes

    QFuture<void> done = session.downloadCloudOnly();
    ASSERT_TRUE(waitUntil([&] { return session.progressDone() >= count - 1; }, 30));
    session.cancel();
    // The download is still on its last file: the cull stays busy until the work has ended.
    EXPECT_EQ(session.phase(), Phase::applying);
    ASSERT_TRUE(finish(done));
    EXPECT_EQ(session.phase(), Phase::ready);
    EXPECT_EQ(session.lastMessage(),
              QStringLiteral("Downloaded %1 of %2 files from iCloud.").arg(count - 1).arg(count));
    for (const MediaItem& item : session.items()) {
        if (nameOf(item) == last) continue;
        EXPECT_FALSE(cloudOnly(item)) << nameOf(item);
        EXPECT_EQ(item.analysisError, std::nullopt) << nameOf(item);
        EXPECT_EQ(item.pixelWidth, 160) << nameOf(item);
    }
    EXPECT_TRUE(cloudOnly(named(session, last)));

    cloud.arrive(last);
    ASSERT_TRUE(finish(session.downloadCloudOnly()));
    EXPECT_EQ(session.lastMessage(), "Downloaded 1 of 1 file from iCloud.");
    EXPECT_EQ(session.count(CullFilter::cloudOnly), 0);

    // Nothing left in the cloud: nothing happens, not even a message.
    session.setLastMessage(std::nullopt);
    EXPECT_TRUE(session.downloadCloudOnly().isFinished());
    EXPECT_EQ(session.phase(), Phase::ready);
    EXPECT_EQ(session.lastMessage(), std::nullopt);
}

// Closing the cull stops the wait, and the late result leaves the closed cull alone.
TEST_F(CloudDownloadsTest, ACullClosedDuringTheDownloadsIsLeftAlone) {
    cloud.placeholder("Z.JPG", 7);
    cloud.local("W.JPG", 8);
    ASSERT_TRUE(openToReady(session, cloud.path()));
    QFuture<void> done = session.downloadCloudOnly();
    session.close();
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, 5)) << "the wait did not stop";
    drain();
    EXPECT_EQ(session.phase(), Phase::idle);
    EXPECT_TRUE(session.items().empty());
    EXPECT_EQ(session.lastMessage(), std::nullopt);
    EXPECT_TRUE(CloudFiles::isPlaceholder(Url::fromPath(cloud.path() + "/Z.JPG")));
}
