// The sheet that explains which file system an archive drive should have and how to change it.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include <vector>

// A window-modal sheet 520 wide: a title, five formats (names in one column, so every description
// starts at the same place), how to reformat, and "Got It", which Return also presses. It reads no
// model and changes nothing. Main thread.
class DriveFormatHelp : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 520;
    static constexpr int nameColumnWidth = 130;

    // How a format's name is coloured: a good choice, a neutral one, one to avoid.
    enum class Verdict { good, neutral, avoid };
    struct Format {
        QString name;
        QString description;
        Verdict verdict;
    };
    // The five formats in the order shown.
    static const std::vector<Format>& formats();
    static QColor color(Verdict verdict, const QPalette& palette);

    explicit DriveFormatHelp(QWidget* parent = nullptr);
};
