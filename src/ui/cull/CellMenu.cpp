/*
 * Builds a menu suited to one item, adding group, shrink and file entries only where they apply;
 * each entry runs a lambda that reads the menu's own copy of the item and calls the session or the
 * desktop.
 */
#include "ui/cull/CellMenu.h"

#include "platform/desktop/Workspace.h"
#include "ui/common/PlatformWords.h"

#include <QStringList>

CellMenu::CellMenu(CullSession& session, MediaItem item, QWidget* parent)
    : QMenu(parent), session_(session), item_(std::move(item)) {
    // Given ids never toggle, so choosing the flag the item carries keeps it; nothing moves on.
    addAction(QStringLiteral("Keep (P)"), this, [this] { flag(CullFlag::pick); });
    addAction(QStringLiteral("Reject (X)"), this, [this] { flag(CullFlag::reject); });
    addAction(QStringLiteral("Clear Flag (U)"), this, [this] { flag(CullFlag::none); });

    // Without a group there is nothing to compare or to pick a best from.
    if (item_.groupID) {
        addSeparator();
        addAction(QStringLiteral("Keep Best of Group, Reject Rest (B)"), this,
                  [this] { session_.keepBestRejectRest(item_.groupID); });
        addAction(QStringLiteral("Compare Group (C)"), this, [this] {
            // startCompare() is given no item, so this one is selected first.
            session_.setSelection(item_.id);
            session_.startCompare();
        });
    }

    if (item_.kind == MediaKind::video && !item_.isFromPhotos()) {
        addSeparator();
        addAction(QStringLiteral("Shrink to HEVC (keeps the original)"), this,
                  [this] { session_.shrinkVideos({item_.id}); });
    }

    // Photos items get neither entry, as both work on file URLs.
    if (!item_.isFromPhotos()) {
        addSeparator();
        addAction(PlatformWords::text(QStringLiteral("Show in Finder")), this,
                  [this] { Workspace::reveal(files()); });
        addAction(QStringLiteral("Open"), this, [this] { Workspace::open(item_.url); });
    }
}

QStringList CellMenu::files() const {
    QStringList paths;
    for (const QUrl& url : item_.allFiles())
        paths << url.toLocalFile();
    return paths;
}

// Passes this item's id explicitly, so the current selection plays no part.
void CellMenu::flag(CullFlag flag) {
    session_.setFlag(flag, std::vector<QUuid>{item_.id}, false);
}
