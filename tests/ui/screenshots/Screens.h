// The screens the screenshot program draws: each a function making its widgets in the states worth
// looking at. A new screen is one function and one line in the table.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

struct Shot {
    QString state; // empty: the file is named after the screen alone
    std::unique_ptr<QWidget> widget;
    // Holds once the widget shows what it should (pictures loaded); nothing to wait for when empty.
    std::function<bool()> ready;
};

// Scratch space that lives as long as the shots (generated pictures).
struct ShotContext {
    QString scratch;
};

using Screen = std::function<std::vector<Shot>(ShotContext&)>;

// Screen name → the function drawing it, in the order they are taken.
const std::vector<std::pair<QString, Screen>>& screens();

std::vector<Shot> symbolsScreen(ShotContext&);
std::vector<Shot> thumbViewScreen(ShotContext&);
std::vector<Shot> textStylesScreen(ShotContext&);
std::vector<Shot> smallViewsScreen(ShotContext&);
std::vector<Shot> compareScreen(ShotContext&);
std::vector<Shot> cullGridScreen(ShotContext&);
std::vector<Shot> bottomBarScreen(ShotContext&);
std::vector<Shot> applySheetScreen(ShotContext&);
std::vector<Shot> spaceSummaryScreen(ShotContext&);
std::vector<Shot> photosScopeScreen(ShotContext&);
std::vector<Shot> photoLibraryScreen(ShotContext&);
std::vector<Shot> icloudGuideScreen(ShotContext&);
std::vector<Shot> recoveryScreen(ShotContext&);
std::vector<Shot> inspectorScreen(ShotContext&);
std::vector<Shot> groupStripScreen(ShotContext&);
std::vector<Shot> loupeScreen(ShotContext&);
std::vector<Shot> archiveScreen(ShotContext&);
std::vector<Shot> archiveRunScreen(ShotContext&);
std::vector<Shot> libraryScreen(ShotContext&);
std::vector<Shot> libraryAreasScreen(ShotContext&);
std::vector<Shot> cullSectionScreen(ShotContext&);
