// Temporary folders and files for tests, removed when the test ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempFolder {
public:
    // Under `parent` when given (a mounted test drive), else the system's temporary folder.
    explicit TempFolder(const QString& parent = {});
    // Removes the folder with everything in it, also names that are no UTF-8 (which Qt's own
    // removal cannot spell back and leaves behind).
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    QString path() const { return dir_.path(); }
    // `relative` under this folder, with its parent folders created.
    QString file(const QString& relative) const;
    // Writes `bytes` to `relative` and returns the full path.
    QString write(const QString& relative, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
};

// Removes `path` and everything under it by the bytes of its names; failures are ignored (a test
// cleaning up has nothing better to do).
void removeTree(const QString& path);

// `size` bytes of deterministic, incompressible-looking content.
QByteArray patternBytes(qint64 size, quint32 seed = 1);
