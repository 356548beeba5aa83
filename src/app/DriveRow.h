// One mounted volume in the sidebar: its symbol, name, warning marks, a used-space bar and the
// free space.
#pragma once

#include "media/VolumeInfo.h"

#include <QColor>
#include <QWidget>

#include <optional>

// A painted row; the marks carry their sentences as tooltips. Reads nothing but the values it is
// given. Main thread.
class DriveRow : public QWidget {
    Q_OBJECT
public:
    explicit DriveRow(const VolumeInfo& volume, bool overdue = false, QWidget* parent = nullptr);

    const VolumeInfo& volume() const { return volume_; }
    bool overdue() const { return overdue_; }
    void set(const VolumeInfo& volume, bool overdue);

    // What the row shows, decided by the rules below; the painting only draws these.
    // "internaldrive" for the start-up volume, "sdcard" for removable media, else "externaldrive".
    QString symbol() const { return volume_.symbol(); }
    // The accent for an external volume, the secondary style for an internal disk or an image.
    QColor symbolColor() const;
    // An external volume that is FAT32 by name or by its largest file size.
    bool showsFAT32() const;
    // The used-space bar and the free-space line appear only for a volume that reports a size.
    bool showsBar() const { return volume_.totalBytes > 0; }
    qreal usedFraction() const;
    // "<bytes> free"; empty without a bar.
    QString freeText() const;

    static QString overdueTip();
    static QString fat32Tip();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Layout {
        QRectF symbol;
        QRectF name;
        QRectF overdueMark;
        QRectF fat32Mark;
        QRectF bar;
        QRectF free;
    };
    Layout layout() const;

    VolumeInfo volume_;
    bool overdue_ = false;
};
