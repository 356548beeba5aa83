// The space summary sheet: how much the cull could free by category, and marking the ticked
// categories' items as rejects.
#pragma once

#include "cull/CullFilter.h"
#include "cull/SpaceSummary.h"

#include <QDialog>
#include <QSet>
#include <QUuid>

#include <vector>

class CullSession;
class QPushButton;
class QVariantAnimation;

namespace SpaceSummaryParts {
class BigFigure;
class CategoryRow;
} // namespace SpaceSummaryParts

// Takes CullSession::spaceReport() once, when first shown (a sheet made while another is up waits
// to be shown, and the cull may change meanwhile), and ticks the rows that are on by default; later
// changes of the cull do not reach it (a new showing is a new sheet). Until then it is empty. Nothing here
// deletes anything: "Mark <k> as Rejects" flags the distinct ticked items through
// CullSession::rejectFromReport. Every action closes the sheet, which then clears the session's
// showSpaceSummary. Window-modal over `parent`; Return presses "Mark <k> as Rejects" while k > 0,
// Escape is "Not Now". Main thread; the session must outlive the sheet.
class SpaceSummaryView : public QDialog {
    Q_OBJECT
public:
    explicit SpaceSummaryView(CullSession& session, QWidget* parent = nullptr);

    // Makes a fresh sheet over `parent`, opens it and deletes it once closed.
    static SpaceSummaryView* present(CullSession& session, QWidget* parent);

    // The grid filter that shows a category: "burst" and "similar" both show groups; unknown ids all.
    static CullFilter filterFor(const QString& categoryID);

    const std::vector<SpaceCategory>& report() const { return report_; }
    const QSet<QString>& ticked() const { return on_; }
    void setTicked(const QString& categoryID, bool ticked);
    // The distinct items of the ticked rows, and their files' and companions' bytes.
    QSet<QUuid> selectedIDs() const;
    qint64 selectedBytes() const;
    // What the big figure shows now; it counts up to selectedBytes() unless animations are off.
    qint64 shownBytes() const;

    void setVisible(bool visible) override;

private:
    // Takes the report and makes the rows, the header and the footer.
    void build();
    void refresh();
    void markAsRejects();

    CullSession& session_;
    bool built_ = false;
    std::vector<SpaceCategory> report_;
    QSet<QString> on_;
    SpaceSummaryParts::BigFigure* figure_ = nullptr;
    std::vector<SpaceSummaryParts::CategoryRow*> rows_;
    QPushButton* mark_ = nullptr;
};
