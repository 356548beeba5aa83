// The inspector's quality meters: focus against the blur threshold and the group's sharpest shot,
// exposure, faces and closed eyes, and the analysis error.
#pragma once

#include "media/MediaItem.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class CullSession;
class MeterBar;
class QLabel;

// Rebuilt in place from the session whenever the item it is given, the items (a group member's
// sharpness), the groups or the settings change, so a new blur threshold recolours the focus meter
// at once. Changes nothing. A measurement that is absent or not a finite number counts as not
// measured. Main thread; the session must outlive the block.
class QualityBlock : public QWidget {
    Q_OBJECT
public:
    explicit QualityBlock(CullSession& session, QWidget* parent = nullptr);

    void setItem(const MediaItem& item);

    // What one meter shows.
    struct Meter {
        double value = 0; // the bar's fill, 0–1
        QString text;
        QColor colour;
    };

    // "Blurry" below the threshold, "Soft" below 2.2 times it, else "Sharp"; a tie takes the better word.
    static QString focusWord(double sharpness, double threshold);
    // What the bar's full length stands for: the group's sharpest member, or four times the
    // threshold when that is more, and never less than 1.
    static double focusScale(double best, double threshold);
    // The focus meter of `item` as the session stands: its group's sharpest member and its threshold.
    Meter focus(const MediaItem& item) const;
    static std::optional<Meter> exposure(const MediaItem& item);
    static std::optional<Meter> faces(const MediaItem& item);

private:
    void refresh();

    CullSession& session_;
    std::optional<MediaItem> item_;
    MeterBar* focusBar_ = nullptr;
    QLabel* focusText_ = nullptr;
    QWidget* exposureRow_ = nullptr;
    MeterBar* exposureBar_ = nullptr;
    QLabel* exposureText_ = nullptr;
    QWidget* facesRow_ = nullptr;
    QLabel* facesLabel_ = nullptr;
    MeterBar* facesBar_ = nullptr;
    QLabel* facesText_ = nullptr;
    QWidget* eyesRow_ = nullptr;
    QLabel* eyesSymbol_ = nullptr;
    QLabel* eyesText_ = nullptr;
    QLabel* error_ = nullptr;
};
