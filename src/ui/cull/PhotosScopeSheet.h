// The sheet in which the user chooses which part of the photo library to cull.
#pragma once

#include "media/PhotosSource.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class CullSession;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

// Opens asking for access (PhotosSource::authorize(), which waits for the user's answer, so it
// runs on the cull's user pool), then shows the form once allowed or the refusal once refused, and
// stays in that state while open. Albums and counts are read on the user pool too; each count
// carries the generation of the choice it was started for, and only the current choice's count is
// shown, whatever order counts finish in. "Start" hands scope() to CullSession::openPhotos and
// closes. Results arriving after the sheet is gone are dropped. Window-modal over `parent`; Return
// presses "Start" while it is enabled, Escape is "Cancel". Main thread; the session must outlive
// the sheet.
class PhotosScopeSheet : public QDialog {
    Q_OBJECT
public:
    using Counter = std::function<qint64(const PhotosSource::Scope&)>;

    // `counter` counts a scope on a pool thread; PhotosSource::count unless a test wraps it.
    explicit PhotosScopeSheet(CullSession& session, QWidget* parent = nullptr, Counter counter = {});

    // Makes a fresh sheet over `parent`, opens it and deletes it once closed.
    static PhotosScopeSheet* present(CullSession& session, QWidget* parent);

    // Absent while asking; then whether access is allowed (fully or limited).
    const std::optional<bool>& authorized() const { return authorized_; }
    const std::vector<PhotosSource::Album>& albums() const { return albums_; }
    // The count of the current choice once it has arrived; the previous one until then.
    const std::optional<qint64>& count() const { return count_; }
    // The choice as the session takes it.
    PhotosSource::Scope scope() const;

signals:
    // After each count that is shown; tests and screenshots wait on it.
    void countShown();

private:
    void authorizationArrived(bool allowed);
    void albumsArrived(std::vector<PhotosSource::Album> albums);
    void recount();
    void refresh();
    void start();

    CullSession& session_;
    Counter counter_;
    std::optional<bool> authorized_;
    std::vector<PhotosSource::Album> albums_;
    std::optional<qint64> count_;
    quint64 countGeneration_ = 0;

    QWidget* asking_ = nullptr;
    QWidget* refused_ = nullptr;
    QWidget* form_ = nullptr;
    QComboBox* from_ = nullptr;
    QCheckBox* olderOnly_ = nullptr;
    QSpinBox* months_ = nullptr;
    QCheckBox* photos_ = nullptr;
    QCheckBox* videos_ = nullptr;
    QLabel* countLine_ = nullptr;
    QPushButton* start_ = nullptr;
};
