// Text recognition: the lines of text in a picture, each with a 0-to-1 confidence.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

struct TextLine {
    QString text;
    float confidence = 0; // 0 to 1
    QRectF box;           // in picture pixels, origin at the top left
};

enum class LanguageCorrection { Off, On };

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The recognised lines in reading order; lines without any characters are left out. Never
    // throws; a missing language model gives an empty list. Safe from several threads at once.
    virtual std::vector<TextLine> recognize(const QImage& picture, LanguageCorrection correction) const = 0;
};

// Tesseract 5 with the English model (tesseract-ocr-eng). Each thread keeps its own engine, made on
// first use, since an engine cannot be shared. Line confidence is Tesseract's mean word
// confidence / 100. Language correction off switches the dictionaries off, so that words are read
// as they look.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    std::vector<TextLine> recognize(const QImage& picture, LanguageCorrection correction) const override;
};
