// Captures what the self-test's printers write, through a real stdio stream.
#pragma once

#include <QByteArray>

#include <cstdio>

// Owns an unnamed temporary file that printers write to through stream() and text() reads back
// whole; copying is deleted because two owners would close the same stream twice.
class CapturedOutput {
public:
    CapturedOutput() : file_(std::tmpfile()) {}
    ~CapturedOutput() {
        if (file_) std::fclose(file_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::FILE* stream() const { return file_; }
    QByteArray text() const {
        std::fflush(file_);
        // C streams need a reposition between writing and reading, and this one also makes each
        // text() call start at the first byte.
        std::rewind(file_);
        QByteArray bytes;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            bytes.append(buffer, static_cast<qsizetype>(n));
        return bytes;
    }

private:
    std::FILE* file_;
};
