// The error values every layer throws; their messages are shown to the user as they are.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of all the program's own errors: a user-facing message and nothing else.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// An error of one of the program's domains ("Brindlow" unless a subsystem names its own) with its
// numeric code, as callers and the views tell failures apart.
class BrindlowError : public AppError {
public:
    BrindlowError(int code, QString message, QString domain = QStringLiteral("Brindlow"));
    const QString& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }

private:
    QString domain_;
    int code_;
};

// Failures of backups, rebuilds, restores, receipts and transfers: only a message.
class RecoveryError : public AppError {
public:
    using AppError::AppError;
};

// Long work stopped because its cancellation predicate answered true.
class CancellationError : public AppError {
public:
    CancellationError();
};

// Reading a persisted record found a missing key, a wrong type or a value outside its cases.
class DecodingError : public AppError {
public:
    using AppError::AppError;
};

// A value cannot be written as a persisted record: a number that is NaN or infinite, which JSON
// has no form for.
class EncodingError : public AppError {
public:
    using AppError::AppError;
};

// A system call on a file failed: the errno, the path and the system's own text.
// The message reads "<path>: <system text>".
class FileSystemError : public AppError {
public:
    FileSystemError(int errorNumber, QString path);
    // For a refusal the system has no words of its own for (a named pipe where a file belongs):
    // `reason` stands in place of the system's text.
    FileSystemError(int errorNumber, QString path, QString reason);
    int errorNumber() const noexcept { return errno_; }
    const QString& path() const noexcept { return path_; }
    const QString& systemText() const noexcept { return systemText_; }

private:
    int errno_;
    QString path_;
    QString systemText_;
};

// The user-facing text of any error a task handed over: an AppError's message, else what() as
// UTF-8; "Unknown error" for anything that is no std::exception.
QString errorMessage(const std::exception_ptr& error);
