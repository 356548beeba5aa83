// The walk under the scanner: depth-first order, hidden entries, links, skipping and stopping.
#include "platform/files/DirectoryWalker.h"

#include "support/QtPrint.h"
#include "support/TempFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Records enter/visit/leave as text, paths relative to the root.
class Recorder : public DirectoryWalker::Visitor {
public:
    Recorder(QByteArray root, QByteArray skip, QByteArray stopAt)
        : root_(std::move(root)), skip_(std::move(skip)), stopAt_(std::move(stopAt)) {}
    QStringList events;

    void enter(const DirectoryWalker::Folder& folder) override { events << "enter " + relative(folder.path); }
    void leave(const DirectoryWalker::Folder& folder) override { events << "leave " + relative(folder.path); }
    DirectoryWalker::Next visit(const DirectoryWalker::Entry& entry) override {
        const QByteArray name = entry.name().toByteArray();
        const char* kinds[] = {"file", "folder", "link", "other"};
        events << QStringLiteral("%1 %2").arg(kinds[int(entry.kind())], QString::fromUtf8(name));
        if (entry.kind() == DirectoryWalker::Kind::regular) {
            const auto status = entry.status();
            if (!status || status->size != 1) events << "bad status of " + QString::fromUtf8(name);
        }
        if (name == stopAt_) return DirectoryWalker::Next::stop;
        return name == skip_ ? DirectoryWalker::Next::skipDescendants : DirectoryWalker::Next::proceed;
    }

private:
    QString relative(const QByteArray& path) const {
        return path == root_ ? QStringLiteral(".") : QString::fromUtf8(path.mid(root_.size() + 1));
    }
    QByteArray root_, skip_, stopAt_;
};

} // namespace

TEST(DirectoryWalker, DepthFirstWithoutHiddenOrLinkedEntries) {
    TempFolder folder;
    folder.write("a/deep/x.jpg", "x");
    folder.write("a/.hidden.jpg", "x");
    folder.write(".cache/y.jpg", "x");
    folder.write("skip/z.jpg", "x");
    ASSERT_EQ(::symlink(QFile::encodeName(folder.path() + "/a").constData(),
                        QFile::encodeName(folder.path() + "/link").constData()),
              0);
    const QByteArray root = QFile::encodeName(folder.path());

    Recorder all(root, "skip", "");
    ASSERT_TRUE(DirectoryWalker::walk(folder.path(), all));
    // Listing order within a folder is the file system's, so compare the events per folder.
    QStringList sorted = all.events;
    sorted.sort();
    EXPECT_EQ(sorted,
              (QStringList{"enter .", "enter a", "enter a/deep", "file x.jpg", "folder a", "folder deep",
                           "folder skip", "leave .", "leave a", "leave a/deep", "link link"}));
    // A folder's contents follow it at once and are left before its parent goes on.
    const qsizetype deep = all.events.indexOf("folder deep");
    EXPECT_EQ(all.events.mid(deep, 4),
              (QStringList{"folder deep", "enter a/deep", "file x.jpg", "leave a/deep"}));

    // Stopping still leaves every open folder, innermost first.
    Recorder stopping(root, "", "x.jpg");
    DirectoryWalker::walk(folder.path(), stopping);
    EXPECT_EQ(stopping.events.mid(stopping.events.size() - 3),
              (QStringList{"leave a/deep", "leave a", "leave ."}));

    Recorder none(root, "", "");
    EXPECT_FALSE(DirectoryWalker::walk(folder.path() + "/missing", none));
    EXPECT_TRUE(none.events.isEmpty());
}
