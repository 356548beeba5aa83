// Section 4 of the archive screen, "Names & credits": renaming by a pattern with a live example, the
// project name the pattern uses, and the copyright and keywords written into archived files.
#pragma once

#include "media/MediaItem.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class ArchiveModel;
class CullSession;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

// The content of the section (its host puts it in the titled box). It keeps no state: every control
// reads and writes a property of the archive model, and the example follows each keystroke. The
// example's item is the first one a start would archive, followed from the models. Main thread; the
// models must outlive the section.
class ArchiveNamesSection : public QWidget {
    Q_OBJECT
public:
    // The pattern tokens of the "Insert" menu, in its order.
    static const QStringList& tokens();
    // "Example: " + the pattern rendered for `sample` with sequence 1, a full stop and the extension
    // of the sample's file name as written there (nothing after the stop without one).
    static QString example(const QString& pattern, const MediaItem& sample, const QString& project);

    ArchiveNamesSection(ArchiveModel& archive, CullSession& session, QWidget* parent = nullptr);

    // Reads the models again (the section also does so on every change they announce).
    void refresh();

private:
    void refreshSample();

    ArchiveModel& archive_;
    CullSession& session_;
    std::optional<MediaItem> sample_;

    QCheckBox* rename_ = nullptr;
    QWidget* renaming_ = nullptr;
    QLineEdit* pattern_ = nullptr;
    QToolButton* insert_ = nullptr;
    QLineEdit* project_ = nullptr;
    QLabel* example_ = nullptr;
    QLineEdit* copyright_ = nullptr;
    QLineEdit* keywords_ = nullptr;
};
