// Tesseract on rendered lines: what it reads, its confidences, and one engine per thread.
#include "platform/vision/TextRecognizer.h"

#include <leptonica/allheaders.h>

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include <unistd.h>

namespace {

// Runs TesseractTextRecognizer on black text drawn on white, so the expected strings are known
// exactly. Pictures from rendered() go into recognize(), and joined() flattens the returned lines
// for comparison and failure messages. The tests cover text, boxes and confidences, one recognizer
// shared by several threads, and what reaches standard error after a recognition has run.
QImage rendered(const QStringList& lines) {
    // The height follows the line count: two lines give 220 pixels with baselines at 80 and 150,
    // leaving 70 below the last.
    QImage image(900, 80 + 70 * int(lines.size()), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(36);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(40, 80 + 70 * i, lines[i]);
    return image;
}

// A single line wrongly split in two gains a newline here and so no longer equals its source text.
QString joined(const std::vector<TextLine>& lines) {
    QStringList texts;
    for (const TextLine& line : lines)
        texts << line.text;
    return texts.join(QLatin1Char('\n'));
}

} // namespace

TEST(TextRecognizer, ReadsRenderedLinesWithConfidences) {
    const TesseractTextRecognizer recognizer;
    const auto lines = recognizer.recognize(
        rendered({QStringLiteral("Quarterly receipt total 42.50"), QStringLiteral("Thank you for shopping")}),
        LanguageCorrection::On);
    // Stops the test on a wrong count, since the checks below index both lines.
    ASSERT_EQ(lines.size(), 2u) << qPrintable(joined(lines));
    EXPECT_EQ(lines[0].text, QStringLiteral("Quarterly receipt total 42.50"));
    EXPECT_EQ(lines[1].text, QStringLiteral("Thank you for shopping"));
    for (const TextLine& line : lines) {
        EXPECT_GT(line.confidence, 0.5f);
        EXPECT_LE(line.confidence, 1.0f);
        // The box has to span the line in pixels; one around a short word, or one in 0-to-1
        // coordinates, would fail.
        EXPECT_GT(line.box.width(), 300);
    }
    EXPECT_LT(lines[0].box.top(), lines[1].box.top());

    QImage blank(600, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(recognizer.recognize(blank, LanguageCorrection::Off).empty());
    EXPECT_TRUE(recognizer.recognize(QImage(), LanguageCorrection::On).empty());
}

TEST(TextRecognizer, ThreadsReadTheirOwnPicturesAtTheSameTime) {
    const TesseractTextRecognizer recognizer;
    const QStringList words{QStringLiteral("Harbour lights at dawn"), QStringLiteral("Mountain pass closed"),
                            QStringLiteral("Library opening hours"),
                            QStringLiteral("Platform seven departures")};
    // Declared after recognizer and so destroyed first: futures from std::async wait for their
    // task on destruction, which keeps the captured reference valid.
    std::vector<std::future<QString>> results;
    for (int round = 0; round < 2; ++round)
        for (const QString& line : words)
            results.push_back(std::async(std::launch::async, [&recognizer, line] {
                return joined(recognizer.recognize(rendered({line}), LanguageCorrection::Off));
            }));
    // Two rounds of four texts give eight results in launch order, so result 5 belongs to
    // words[1].
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].get(), words[int(i % words.size())]);
}

// The image library under Tesseract reports boxes it skips on standard error; after reading text,
// its reports no longer reach the terminal. A real one is asked for: clipping no box at all.
TEST(TextRecognizer, TheImageLibrarysMessagesStayOffTheTerminal) {
    const TesseractTextRecognizer recognizer;
    // Called only for its side effect on the library's message output; the text it reads is
    // dropped.
    recognizer.recognize(rendered({QStringLiteral("Receipt")}), LanguageCorrection::Off);

    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    // Flushed before the switch so earlier buffered output doesn't land in the capture file, and
    // again before switching back so a late message isn't missed.
    std::fflush(stderr);
    // Keeps a second descriptor to the real standard error, needed to restore it afterwards.
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(captured.handle(), STDERR_FILENO), 0);
    BOX* clipped = boxClipToRectangle(nullptr, 10, 10);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(clipped, nullptr);

    // Opened anew by name to read from the start: the duplicated descriptor shares its offset with
    // captured, which would stand after anything written.
    QFile written(captured.fileName());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray());
}
