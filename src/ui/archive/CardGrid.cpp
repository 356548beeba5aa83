/*
 * Lays out items row by row in equal columns whose number follows the width given. Both the height
 * question (heightForWidth) and the real placement (setGeometry) run through arrange(), so the
 * height answered is the height used. The items sit in one vector whose order is the display
 * order, and each change to it calls invalidate() so that cached sizes are asked for again.
 */
#include "ui/archive/CardGrid.h"

#include <QWidget>

#include <algorithm>

CardGrid::CardGrid(QWidget* parent, int minimumColumnWidth, int gap)
    : QLayout(parent), minimumColumnWidth_(minimumColumnWidth), gap_(gap) {
    setContentsMargins(0, 0, 0, 0);
}

CardGrid::~CardGrid() {
    for (QLayoutItem* item : items_)
        delete item;
}

int CardGrid::columnsFor(int width, int minimumColumnWidth, int gap) {
    // The last column needs no gap after it, so one gap is added to the width before dividing:
    // with 230 and 10, a width of 470 gives 480 / 240 = 2 columns and 469 gives 1.
    return std::max(1, (width + gap) / (minimumColumnWidth + gap));
}

void CardGrid::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* CardGrid::itemAt(int index) const {
    return index >= 0 && index < int(items_.size()) ? items_[index] : nullptr;
}

QLayoutItem* CardGrid::takeAt(int index) {
    if (index < 0 || index >= int(items_.size())) return nullptr;
    QLayoutItem* item = items_[index];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

int CardGrid::count() const {
    return int(items_.size());
}

void CardGrid::move(QWidget* widget, int index) {
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [widget](QLayoutItem* item) { return item->widget() == widget; });
    if (found == items_.end()) return;
    QLayoutItem* item = *found;
    items_.erase(found);
    // The index counts places after the removal: moving A to 1 in A, B, C leaves B, C and gives B,
    // A, C.
    index = std::clamp(index, 0, int(items_.size()));
    items_.insert(items_.begin() + index, item);
    invalidate();
}

QSize CardGrid::sizeHint() const {
    // Two columns where there is room for them; the width given decides in the end.
    const int width = 2 * minimumColumnWidth_ + gap_;
    return {width, heightForWidth(width)};
}

QSize CardGrid::minimumSize() const {
    return {minimumColumnWidth_, 0};
}

Qt::Orientations CardGrid::expandingDirections() const {
    return Qt::Horizontal;
}

bool CardGrid::hasHeightForWidth() const {
    return true;
}

int CardGrid::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void CardGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CardGrid::arrange(const QRect& rect, bool apply) const {
    // Hidden widgets report themselves empty and take no cell, so the rows close up around them.
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.push_back(item);
    if (shown.empty()) return 0;
    const int columns = columnsFor(rect.width(), minimumColumnWidth_, gap_);
    const int cellWidth = std::max(1, (rect.width() - gap_ * (columns - 1)) / columns);
    int y = rect.top();
    for (size_t start = 0; start < shown.size(); start += size_t(columns)) {
        const size_t end = std::min(shown.size(), start + size_t(columns));
        int rowHeight = 0;
        for (size_t i = start; i < end; ++i) {
            QLayoutItem* item = shown[i];
            rowHeight = std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(cellWidth)
                                                                      : item->sizeHint().height());
        }
        if (apply)
            for (size_t i = start; i < end; ++i)
                shown[i]->setGeometry(
                    QRect(rect.left() + int(i - start) * (cellWidth + gap_), y, cellWidth, rowHeight));
        y += rowHeight + gap_;
    }
    // Each row added a gap below itself; the last one is taken off again.
    return y - gap_ - rect.top();
}
