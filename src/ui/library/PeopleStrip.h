// The library screen's strip of face groups: one round face per group, a click filters the results
// by that person, a right-click names the group or removes its name.
#pragma once

#include "catalog/CatalogRecords.h"

#include <QScrollArea>
#include <QString>

#include <vector>

class LibraryModel;
class QHBoxLayout;
class QLabel;
class QMenu;

// One face of the strip: the group's picture cut to a circle with a ring while it is the person
// filter, and its name (or "Name…") below.
class PeopleFace : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 54;
    static constexpr int nameWidth = 70;

    PeopleFace(const CatalogPerson& person, const std::optional<QUrl>& picture, QWidget* parent = nullptr);

    const CatalogPerson& person() const { return person_; }
    void setRinged(bool ringed);
    bool ringed() const { return ringed_; }
    QLabel* nameLabel() const { return name_; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CatalogPerson person_;
    class Picture;
    Picture* picture_;
    QLabel* name_;
    bool ringed_ = false;
};

// A horizontally scrolling row without scroll bars, rebuilt whenever the model publishes its
// people; the rings follow the model's person filter. The screen shows it only while there are
// people, and answers `nameRequested` with its "Who is this?" alert.
//
// Main thread. The model must outlive the strip.
class PeopleStrip : public QScrollArea {
    Q_OBJECT
public:
    explicit PeopleStrip(LibraryModel& library, QWidget* parent = nullptr);

    const std::vector<PeopleFace*>& faces() const { return faces_; }
    // The face's menu: "Name This Person…" and, for a named group, "Remove Name". Owned by the
    // caller (the strip pops it up and deletes it once it closes).
    QMenu* menuFor(const CatalogPerson& person, QWidget* parent = nullptr);

signals:
    // "Name This Person…": the screen's name field starts with `text` (the group's name or empty).
    void nameRequested(const CatalogPerson& person, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void showRings();

    LibraryModel& library_;
    QWidget* row_;
    QHBoxLayout* faceRow_;
    std::vector<PeopleFace*> faces_;
};
