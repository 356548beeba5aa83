// Section 5 of the archive screen, "Options": the run's switches, removal of originals, the two-drive
// rule for removal and the warning when removal would leave a single copy.
#pragma once

#include <QWidget>

class ArchiveModel;
class CullSession;
class QCheckBox;
class QLabel;

// The content of the section (its host puts it in the titled box). It keeps no state: each toggle
// is bound to a property of the archive model, except the two-drive rule, which belongs to the
// cull's settings and is shared with the settings window: changing it here assigns the whole
// settings value, which saves it (and regroups a ready cull). Toggles that depend on previews are
// greyed while previews are off and keep their values. Main thread; the models must outlive it.
class ArchiveOptionsSection : public QWidget {
    Q_OBJECT
public:
    // The removal toggle's wording for items of which `photosCount` come from the photo library.
    static QString removalText(int photosCount);

    ArchiveOptionsSection(ArchiveModel& archive, CullSession& session, QWidget* parent = nullptr);

    // Reads the models again (the section also does so on every change they announce).
    void refresh();

private:
    ArchiveModel& archive_;
    CullSession& session_;
    int photosCount_ = 0;

    QCheckBox* writeMHL_ = nullptr;
    QCheckBox* skipExisting_ = nullptr;
    QCheckBox* makePreviews_ = nullptr;
    QCheckBox* readText_ = nullptr;
    QCheckBox* findFaces_ = nullptr;
    QCheckBox* writeDriveIndex_ = nullptr;
    QCheckBox* deleteAfterVerify_ = nullptr;
    QCheckBox* requireTwoCopies_ = nullptr;
    QWidget* singleCopy_ = nullptr;
};
