// The shell's windows in the states worth looking at: the settings window with its defaults and
// with every control at an end.
#include "Screens.h"

#include "app/SettingsView.h"
#include "cull/CullSession.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>

namespace {

// Owns the session it shows, so the window outlives nothing it reads.
class SettingsShot : public QWidget {
public:
    SettingsShot() {
        QSettings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow"))
            .remove(QStringLiteral("CullSettings"));
        session = std::make_unique<CullSession>();
        view = new SettingsView(*session, this);
        setFixedSize(view->size());
    }
    std::unique_ptr<CullSession> session;
    SettingsView* view = nullptr;
};

std::vector<Shot> settingsScreen(ShotContext&) {
    std::vector<Shot> shots;
    shots.push_back({QStringLiteral("defaults"), std::make_unique<SettingsShot>(), {}});

    auto low = std::make_unique<SettingsShot>();
    low->view->findChild<QSlider*>(QStringLiteral("blurThreshold"))->setValue(3);
    low->view->findChild<QSlider*>(QStringLiteral("similarity"))->setValue(0);
    low->view->findChild<QDoubleSpinBox*>(QStringLiteral("burstGap"))->setValue(0.5);
    low->view->findChild<QSpinBox*>(QStringLiteral("similarWindow"))->setValue(10);
    low->view->findChild<QSpinBox*>(QStringLiteral("largeVideoMB"))->setValue(100);
    low->view->findChild<QCheckBox*>(QStringLiteral("autoAdvance"))->setChecked(false);
    shots.push_back({QStringLiteral("low-ends"), std::move(low), {}});

    auto high = std::make_unique<SettingsShot>();
    high->view->findChild<QSlider*>(QStringLiteral("blurThreshold"))->setValue(60);
    high->view->findChild<QSlider*>(QStringLiteral("similarity"))->setValue(1000);
    high->view->findChild<QDoubleSpinBox*>(QStringLiteral("burstGap"))->setValue(10);
    high->view->findChild<QSpinBox*>(QStringLiteral("similarWindow"))->setValue(3600);
    high->view->findChild<QSpinBox*>(QStringLiteral("largeVideoMB"))->setValue(5000);
    high->view->findChild<QCheckBox*>(QStringLiteral("requireTwoCopies"))->setChecked(true);
    shots.push_back({QStringLiteral("high-ends"), std::move(high), {}});
    // What the shots changed is stored: leave the next program run its defaults.
    QSettings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow")).remove(QStringLiteral("CullSettings"));
    return shots;
}

} // namespace

const std::vector<std::pair<QString, Screen>>& screens() {
    static const std::vector<std::pair<QString, Screen>> table = {
        {QStringLiteral("settings"), settingsScreen},
    };
    return table;
}
