// The library screen's row of filters: type, drive, year and copies pickers, the person filter's
// clear button and the number of results shown.
#pragma once

#include <QWidget>

class LibraryModel;
class QComboBox;
class QLabel;
class QPushButton;
class VolumeMonitor;

// Each picker is two-way bound to one filter of the model: choosing an entry sets the filter (which
// searches), and the model's value is shown whenever it changes. Each entry's item data holds the
// value it stands for (a null QVariant for "all"): the kind's stored name, the drive's uuid, the
// year, the copies filter's stored name. The drive entries are redrawn when the model's drives
// change and when a drive is mounted or unmounted, so " (offline)" follows the plugs without a
// search.
//
// Main thread. The model and the monitor must outlive the row.
class LibraryFilterRow : public QWidget {
    Q_OBJECT
public:
    LibraryFilterRow(LibraryModel& library, VolumeMonitor& volumes, QWidget* parent = nullptr);

    QComboBox* typePicker() const { return type_; }
    QComboBox* drivePicker() const { return drive_; }
    QComboBox* yearPicker() const { return year_; }
    QComboBox* copiesPicker() const { return copies_; }
    QPushButton* clearPersonButton() const { return clearPerson_; }
    QLabel* countLabel() const { return count_; }

private:
    void showKind();
    void showDrives();
    void showYears();
    void showCopies();
    void showPerson();
    void showCount();

    LibraryModel& library_;
    VolumeMonitor& volumes_;
    QComboBox* type_;
    QComboBox* drive_;
    QComboBox* year_;
    QComboBox* copies_;
    QPushButton* clearPerson_;
    QLabel* count_;
};
