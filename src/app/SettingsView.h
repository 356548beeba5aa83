// The settings window: the cull's thresholds and switches, and where the library keeps its files.
#pragma once

#include <QWidget>

class CullSession;
struct CullSettings;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QSpinBox;

// Holds no settings of its own: every control writes a whole copy of `session.settings()` back
// through `CullSession::setSettings`, which stores it and regroups a ready cull, and every control
// follows `settingsChanged`, so another screen binding the same field (the archive screen's
// two-drive option) and this window always agree. A slider writes on every step of a drag.
// Main thread.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(CullSession& session, QWidget* parent = nullptr);

    // The one settings window: made on the first call, shown and raised on every call. It is its
    // own top-level window, not modal, and closing it never quits the application.
    static SettingsView* showWindow(CullSession& session);

    // "Catalog and previews: <folder>", the folder written with "~" for the home folder.
    static QString libraryCaption(const QString& supportFolder, const QString& home);

private:
    void change(void (*edit)(CullSettings&, double), double value);
    void follow();
    void revealSupportFolder();

    CullSession& session_;
    QSlider* blur_ = nullptr;
    QLabel* blurCaption_ = nullptr;
    QSlider* similarity_ = nullptr;
    QDoubleSpinBox* burstGap_ = nullptr;
    QLabel* burstLabel_ = nullptr;
    QSpinBox* window_ = nullptr;
    QLabel* windowLabel_ = nullptr;
    QCheckBox* autoAdvance_ = nullptr;
    QSpinBox* bigVideo_ = nullptr;
    QLabel* bigVideoLabel_ = nullptr;
    QCheckBox* twoCopies_ = nullptr;
};
