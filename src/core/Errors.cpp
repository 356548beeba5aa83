/*
 * Builds each error's text once, at construction, so what() can return a pointer into stored UTF-8
 * that lives as long as the error. errorMessage() goes the other way, from a caught exception to
 * display text.
 */
#include "core/Errors.h"

#include <cstring>
#include <utility>

AppError::AppError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

BrindlowError::BrindlowError(int code, QString message, QString domain)
    : AppError(std::move(message)), domain_(std::move(domain)), code_(code) {}

CancellationError::CancellationError() : AppError(QStringLiteral("The operation was cancelled.")) {}

static QString describeErrno(int errorNumber) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

// The base is initialized first, so it copies the path into the message before path_ takes it by
// move.
FileSystemError::FileSystemError(int errorNumber, QString path)
    : AppError(path + QStringLiteral(": ") + describeErrno(errorNumber)), errno_(errorNumber),
      path_(std::move(path)), systemText_(describeErrno(errorNumber)) {}

FileSystemError::FileSystemError(int errorNumber, QString path, QString reason)
    : AppError(path + QStringLiteral(": ") + reason), errno_(errorNumber), path_(std::move(path)),
      systemText_(std::move(reason)) {}

QString errorMessage(const std::exception_ptr& error) {
    try {
        // The pointer must not be null: rethrowing needs an exception to throw.
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
