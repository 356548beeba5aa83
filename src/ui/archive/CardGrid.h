// A grid whose number of columns follows its width: as many columns as fit at a minimum width,
// sharing the width equally, filled row by row.
#pragma once

#include <QLayout>

#include <vector>

// Every item gets one cell; a row is as tall as its tallest item. The layout answers its height
// for a given width, so a grid inside a scrolling column grows downwards as it narrows.
class CardGrid : public QLayout {
public:
    explicit CardGrid(QWidget* parent = nullptr, int minimumColumnWidth = 230, int gap = 10);
    ~CardGrid() override;

    // How many columns `width` holds: at least one.
    static int columnsFor(int width, int minimumColumnWidth, int gap);
    int columns() const { return columnsFor(geometry().width(), minimumColumnWidth_, gap_); }

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    // Moves the widget's item to `index`, keeping the others in order.
    void move(QWidget* widget, int index);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` when `apply`; answers the height used.
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> items_;
    int minimumColumnWidth_;
    int gap_;
};
