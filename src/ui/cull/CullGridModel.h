// The cull grid's list model: one row per id of the session's visible list, in its order.
#pragma once

#include "cull/CullSession.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <optional>
#include <vector>

// Follows the session on the main thread. The rows are reset only when the visible list itself
// changes; a change of items that keeps the list (a flag, a rating, a drive list) repaints just the
// rows whose look changed, and a selection or mark change the rows it touches, so the view keeps its
// layout and scroll position.
class CullGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1 };

    explicit CullGridModel(CullSession& session, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // The item's file name for DisplayRole and its id for IdRole.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    CullSession& session() const { return session_; }
    QUuid id(int row) const;
    // Absent for an id not shown.
    std::optional<int> row(const QUuid& id) const;
    // The item of a row, nullptr when the row names no item in the cull.
    const MediaItem* item(int row) const;
    const MediaItem* item(const QUuid& id) const;

    // How many times the rows were reset since the model was made.
    qint64 resetCount() const { return resets_; }

signals:
    // After every reset of the rows.
    void rowsReplaced();

private:
    // What a tile shows of an item, beyond its group, selection and mark. An id keeps its file, so
    // the picture is not compared; 50,000 of these are compared after every change.
    struct Look {
        CullFlag flag = CullFlag::none;
        qint64 rating = 0;
        qint64 issues = 0;
        bool best = false;
        bool live = false;
        bool present = false;
        MediaKind kind = MediaKind::photo;
        std::optional<QUuid> group;
        std::optional<double> duration;
        size_t drives = 0;
        size_t junk = 0; // the junk tooltip, only while the junk badge shows
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look lookOf(const QUuid& id) const;

    void visibleChanged();
    void itemsChanged();
    void selectionChanged();
    void markedChanged();
    void repaint(const std::vector<int>& rows);
    void resetRows();

    CullSession& session_;
    std::vector<QUuid> ids_;
    QHash<QUuid, int> rows_;
    std::vector<Look> looks_;
    std::optional<QUuid> selection_;
    QSet<QUuid> marked_;
    qint64 resets_ = 0;
};
