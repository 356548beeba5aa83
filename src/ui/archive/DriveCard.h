// One mounted drive as a selectable card: its symbol and name, a bar of the used space, the free
// and total space and a badge with its file system.
#pragma once

#include "media/VolumeInfo.h"

#include <QAbstractButton>

// A button drawn as a card. What "selected" means and what a press does belong to whoever shows it:
// the card only draws the state it is given and emits clicked() when pressed (mouse, or Space with
// keyboard focus). Main thread.
class DriveCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit DriveCard(const VolumeInfo& volume, QWidget* parent = nullptr);

    const VolumeInfo& volume() const { return volume_; }
    // Repaints only when the reading changed.
    void setVolume(const VolumeInfo& volume);
    bool selected() const { return selected_; }
    // Accent fill, accent border and a check mark; plain cards have a pale fill and no border.
    void setSelected(bool selected);

    // "<free> free of <total>".
    static QString spaceText(const VolumeInfo& volume);
    // The bar's whole: the total capacity, or 1 when the drive reports none, so it still draws.
    static qint64 barTotal(const VolumeInfo& volume);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void describe();

    VolumeInfo volume_;
    bool selected_ = false;
};
