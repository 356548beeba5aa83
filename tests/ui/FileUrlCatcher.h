// Catches the file URLs the desktop is asked to open while it exists, so a test launches nothing.
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <vector>

class FileUrlCatcher : public QObject {
    Q_OBJECT
public:
    FileUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FileUrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};
