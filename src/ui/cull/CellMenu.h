// The context menu of one grid cell: flags, group actions, shrinking and the file's own actions.
#pragma once

#include "cull/CullSession.h"
#include "media/MediaItem.h"

#include <QMenu>
#include <QStringList>

// Built for the clicked item, copied when the menu opens; every entry acts on that item alone,
// whatever is selected or marked. The session must outlive the menu. Main thread.
class CellMenu : public QMenu {
    Q_OBJECT
public:
    CellMenu(CullSession& session, MediaItem item, QWidget* parent = nullptr);

    const MediaItem& item() const { return item_; }
    // The item's file and its companions, as the file manager is asked to show them.
    QStringList files() const;

private:
    void flag(CullFlag flag);

    CullSession& session_;
    MediaItem item_;
};
