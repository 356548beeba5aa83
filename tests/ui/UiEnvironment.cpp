// What every window test runs under: English with its digit grouping, a fixed time zone, no
// animations, and the real picture sources behind the shared thumbnail cache, as the program has them.
#include "analysis/ImageAnalyzer.h"
#include "media/ThumbnailProvider.h"
#include "ui/common/Animations.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        Animations::setEnabled(false);
        ThumbnailProvider::installShared(ImageAnalyzer::thumbnailSources());
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new UiEnvironment);

} // namespace
