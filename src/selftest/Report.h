// The self-test's output: one line per check, indented information lines, the failure list and the
// closing summary.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace SelfTest {

// Writes to `out` (standard output in a real run); each line goes out in one write ending in its
// newline, so a line-buffered stream hands it on at once. Used from one thread at a time: the
// self-test's checks run one after another on its background thread. Never throws.
class Report {
public:
    explicit Report(std::FILE* out = stdout) : out_(out) {}

    // "  PASS  <label>" or "  FAIL  <label>"; a failed label joins the failure list. Never stops
    // the run.
    void check(bool passed, const QString& label);
    // A line that is no check: a header or a diagnostic line. It never fails.
    void line(const QString& text);
    // The same, printf-formatted (only for the run's fixed numeric formats).
    [[gnu::format(printf, 2, 3)]] void linef(const char* format, ...);

    const QStringList& failures() const { return failures_; }
    std::FILE* out() const { return out_; }

private:
    std::FILE* out_;
    QStringList failures_;
};

// Prints the summary, "SELF-TEST PASSED", or "SELF-TEST FAILED (<n>):" followed by one " - <label>"
// line per failure in order, as one block; answers whether `failures` is empty.
bool finish(const QStringList& failures, std::FILE* out = stdout);

// `values` in the standard array form: ["a", "b"], or [] when empty.
QString arrayText(const QStringList& values);

} // namespace SelfTest
