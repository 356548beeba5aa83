// A private D-Bus session bus with a recording file manager on it, so reveal requests go over real
// D-Bus without touching a desktop.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Receives ShowItems the way a file manager's D-Bus service does and records each call.
class FileManagerEndpoint : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    std::vector<QStringList> calls; // the URIs of each ShowItems call, in order

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId);
};

// One per process: Qt connects to the session bus once and keeps that connection, so the bus is
// started on first use, DBUS_SESSION_BUS_ADDRESS pointed at it before anything asks for the session
// bus, and it runs until the process exits.
class FileManagerBus {
public:
    // The bus, or null with `whyNot` set when it cannot run here (no dbus-daemon).
    static FileManagerBus* shared(QString* whyNot = nullptr);

    FileManagerEndpoint& fileManager() { return endpoint_; }
    // Every URI received so far, in order, across calls.
    QStringList shown() const;
    void clear() { endpoint_.calls.clear(); }
    // Takes the file manager off the bus (as when none runs) and puts it back.
    void setFileManagerPresent(bool present);

    ~FileManagerBus();

private:
    FileManagerBus() = default;
    bool start(QString* whyNot);

    QProcess daemon_;
    FileManagerEndpoint endpoint_;
    QString peerName_ = QStringLiteral("file-manager");
};
