// The inspector's box for the selected item's group: its kind and size, a row of member tiles to
// jump between, and keep-best (or why a same-picture set gets no automatic decision).
#pragma once

#include "media/MediaItem.h"

#include <QWidget>

#include <vector>

class CullSession;
class QLabel;
class QPushButton;
class QScrollArea;
class QHBoxLayout;
class RoundedThumb;

// One member: its picture in a 72-point square with the flag's border (the accent for the item the
// inspector shows), the crown of the best pick and a reject's dimming, over its sharpness.
class GroupStripTile : public QWidget {
    Q_OBJECT
public:
    explicit GroupStripTile(QWidget* parent = nullptr);

    void setMember(const MediaItem& member, const MediaGroup& group, bool current);

    const QUuid& id() const { return id_; }
    RoundedThumb* thumb() const { return thumb_; }
    QString sharpnessText() const;

signals:
    void clicked(const QUuid& id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QUuid id_;
    RoundedThumb* thumb_ = nullptr;
    QLabel* sharpness_ = nullptr;
};

// Counts and shows only the members still in the cull (`CullSession::members`). It is handed the
// group and the current item by the inspector, which does so on every change of the selection, the
// items or the groups; tiles are kept while the member list stays the same, so their pictures do not
// load again. A click on a tile selects that member; keep-best asks the session to keep the group's
// best and reject the rest. Buttons never take keyboard focus. Main thread; the session must outlive
// the strip.
class GroupStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileSide = 72;

    explicit GroupStrip(CullSession& session, QWidget* parent = nullptr);

    void setGroup(const MediaGroup& group, const MediaItem& current);

    const std::vector<GroupStripTile*>& tiles() const { return tiles_; }
    QString headerText() const;
    // The keep-best button; hidden for a group without a best pick.
    QPushButton* keepBestButton() const { return keepBest_; }
    // The same-picture explanation; hidden for a group with a best pick.
    QLabel* sameImageText() const { return sameImage_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildTiles(const std::vector<MediaItem>& members);

    CullSession& session_;
    MediaGroup group_;
    QWidget* dot_ = nullptr;
    QLabel* header_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QWidget* row_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    std::vector<GroupStripTile*> tiles_;
    QPushButton* keepBest_ = nullptr;
    QLabel* sameImage_ = nullptr;
};
