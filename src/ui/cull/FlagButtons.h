// The inspector's decision row: "Keep" and "Reject" as painted flag buttons over five rating stars.
#pragma once

#include "media/MediaItem.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>

class CullSession;

// One flag button: its symbol and title on a rounded fill, white on the flag's colour while the item
// carries that flag, else the colour on a faint fill of itself.
class FlagButton : public QAbstractButton {
    Q_OBJECT
public:
    FlagButton(const QString& title, const QString& symbol, const QColor& colour, QWidget* parent = nullptr);

    void setHighlighted(bool highlighted);
    bool highlighted() const { return highlighted_; }
    // The label's colour and the fill behind it, as painted now.
    QColor labelColour() const;
    QColor fillColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor colour_;
    bool highlighted_ = false;
};

// Shows the flag and rating of the item it is given and changes them through the session: a flag
// button sets its flag on this item alone (given ids never toggle, so pressing the lit button keeps
// the flag, and nothing moves on); a star selects the item, then rates it, which clears the rating it
// already has and lifts a reject. Holds nothing but the item's id and shows what it was last given.
// The buttons never take keyboard focus, so the cull's keys keep working after a click. Main thread;
// the session must outlive the row.
class FlagButtons : public QWidget {
    Q_OBJECT
public:
    explicit FlagButtons(CullSession& session, QWidget* parent = nullptr);

    void setItem(const MediaItem& item);

    FlagButton* keepButton() const { return keep_; }
    FlagButton* rejectButton() const { return reject_; }
    // Star n (1–5) at index n − 1.
    QAbstractButton* star(int n) const { return stars_.at(size_t(n - 1)); }
    // Whether star n is drawn filled.
    bool starFilled(int n) const { return n <= rating_; }

private:
    void flag(CullFlag flag);
    void rate(int stars);

    CullSession& session_;
    QUuid id_;
    qint64 rating_ = -1; // none drawn yet
    FlagButton* keep_ = nullptr;
    FlagButton* reject_ = nullptr;
    std::array<QAbstractButton*, 5> stars_{};
};
