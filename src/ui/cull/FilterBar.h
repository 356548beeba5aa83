// The row of filter chips across the top of the cull workspace.
#pragma once

#include "cull/CullSession.h"

#include <QAbstractButton>
#include <QScrollArea>

#include <vector>

// One painted chip: the filter's symbol, label and count in a capsule; accented when current.
class FilterChip : public QAbstractButton {
    Q_OBJECT
public:
    FilterChip(CullFilter filter, QWidget* parent = nullptr);

    CullFilter filter() const { return filter_; }
    qint64 count() const { return count_; }
    bool isCurrent() const { return current_; }
    // The count as shown, in the locale's grouping.
    QString countText() const;
    void setState(qint64 count, bool current);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CullFilter filter_;
    qint64 count_ = 0;
    bool current_ = false;
};

// Shows a chip per filter that holds something, plus "All" and the current filter; a click makes
// that filter current. A row wider than the bar scrolls sideways with the wheel, without bars, and
// the current filter's chip is always scrolled into view (also when the session changes the filter
// itself, or the bar is narrowed). Follows the session's counts and filter on the main thread.
class FilterBar : public QScrollArea {
    Q_OBJECT
public:
    explicit FilterBar(CullSession& session, QWidget* parent = nullptr);

    // Every chip, shown or not, in filter order.
    const std::vector<FilterChip*>& chips() const { return chips_; }
    FilterChip* chip(CullFilter filter) const;
    // The filters whose chips are in the row, in order.
    std::vector<CullFilter> shownFilters() const;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // Scrolls the row no further than needed to show the current chip whole, with the row's end
    // margin beside it.
    void revealCurrent();

    CullSession& session_;
    std::vector<FilterChip*> chips_;
};
