/*
 * Prints the self-test's results. Checks and plain text lines pass through one helper that encodes
 * them as UTF-8 and adds the newline, while formatted lines go through printf. Failed labels
 * gather in the report in the order they occur, and the closing summary and verdict are worked out
 * from the list handed to it.
 */
#include "selftest/Report.h"

#include <cstdarg>

namespace SelfTest {

namespace {

void put(std::FILE* out, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    // The length is that of the encoded bytes, not of the QString, so a label with non-ASCII
    // characters goes out whole.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
}

} // namespace

void Report::check(bool passed, const QString& label) {
    put(out_, (passed ? QStringLiteral("  PASS  ") : QStringLiteral("  FAIL  ")) + label);
    if (!passed) failures_ << label;
}

void Report::line(const QString& text) {
    put(out_, text);
}

void Report::linef(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out_, format, arguments);
    va_end(arguments);
    std::fputc('\n', out_);
}

bool finish(const QStringList& failures, std::FILE* out) {
    if (failures.isEmpty()) {
        put(out, QStringLiteral("SELF-TEST PASSED"));
        return true;
    }
    QStringList block{QStringLiteral("SELF-TEST FAILED (%1):").arg(failures.size())};
    for (const QString& label : failures)
        block << QStringLiteral(" - ") + label;
    put(out, block.join(u'\n'));
    return false;
}

QString arrayText(const QStringList& values) {
    QStringList quoted;
    for (const QString& value : values)
        quoted << u'"' + value + u'"';
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

} // namespace SelfTest
