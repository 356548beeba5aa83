#include "analysis/Labels.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace ImageAnalyzer {

namespace {

constexpr float lineConfidence = 0.4f;
constexpr qint64 maxTextCharacters = 2000;

// The first `count` user-perceived characters, so that no accent or emoji is cut in half.
QString firstCharacters(const QString& text, qint64 count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) return text;
        end = next;
        ++seen;
    }
    return text.left(end);
}

} // namespace

std::vector<QString> labels(const QImage& picture, qint64 max, const Vision& vision) {
    if (max <= 0) return {};
    return keptLabels(vision.classify(picture, nullptr), max);
}

QString recognizeText(const QImage& picture, const Vision& vision) {
    QStringList lines;
    for (const TextLine& line : vision.recognizeText(picture, LanguageCorrection::On))
        // A NaN confidence fails this test too.
        if (line.confidence > lineConfidence) lines << line.text;
    return firstCharacters(lines.join(QLatin1Char(' ')), maxTextCharacters);
}

} // namespace ImageAnalyzer
