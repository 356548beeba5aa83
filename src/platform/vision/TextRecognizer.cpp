// One Tesseract engine per thread and mode; making one reads the language model (tens of
// milliseconds), so engines live as long as their thread.
#include "platform/vision/TextRecognizer.h"

#include "platform/vision/Models.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(imageLibraryLog, "brindlow.vision.leptonica", QtWarningMsg)

// Tesseract's image library writes its complaints ("Error in boxClipToRectangle: …", about boxes
// that fall outside a picture, which it then skips) straight to standard error. They are not the
// user's concern: they go to a logging category of their own, off unless asked for with
// QT_LOGGING_RULES="brindlow.vision.leptonica.debug=true".
void toLog(const char* message) {
    qCDebug(imageLibraryLog, "%s", QByteArray(message).trimmed().constData());
}

void routeImageLibraryMessages() {
    static std::once_flag routed;
    std::call_once(routed, [] { leptSetStderrHandler(toLog); });
}

struct Engine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    bool tried = false;
};

tesseract::TessBaseAPI* threadEngine(LanguageCorrection correction) {
    thread_local Engine engines[2];
    Engine& engine = engines[correction == LanguageCorrection::On ? 1 : 0];
    if (engine.tried) return engine.api.get();
    engine.tried = true;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    std::vector<std::string> names;
    std::vector<std::string> values;
    if (correction == LanguageCorrection::Off) {
        names = {"load_system_dawg", "load_freq_dawg"};
        values = {"0", "0"};
    }
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
        // Points the warning at the package that holds the model.
        VisionModels::findSystem({QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata")},
                                 QStringLiteral("tesseract-ocr-eng"));
        qWarning("Text recognition is unavailable: Tesseract could not load its English model.");
        return nullptr;
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    // Quiet: Tesseract otherwise prints a line about every picture's resolution.
    api->SetVariable("debug_file", "/dev/null");
    api->SetVariable("user_defined_dpi", "300");
    engine.api = std::move(api);
    return engine.api.get();
}

} // namespace

std::vector<TextLine> TesseractTextRecognizer::recognize(const QImage& picture,
                                                         LanguageCorrection correction) const {
    std::vector<TextLine> lines;
    if (picture.isNull() || picture.width() < 8 || picture.height() < 8) return lines;
    // Debian's Tesseract parallelises with OpenMP and asks for its own thread count in each
    // region; with one engine per worker thread already, those extra threads only spin against
    // each other (twenty times slower on a busy machine). No active parallel levels runs every
    // region on the calling thread.
    omp_set_max_active_levels(0);
    routeImageLibraryMessages();
    tesseract::TessBaseAPI* api = threadEngine(correction);
    if (!api) return lines;
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        return lines;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            const QString line = QString::fromUtf8(text.get()).trimmed();
            if (line.isEmpty()) continue;
            const float raw = it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f;
            int left = 0, top = 0, right = 0, bottom = 0;
            it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
            lines.push_back({line, std::isfinite(raw) ? std::clamp(raw, 0.0f, 1.0f) : 0.0f,
                             QRectF(left, top, right - left, bottom - top)});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    return lines;
}
