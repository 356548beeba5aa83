#include "platform/volumes/UDisks.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QLoggingCategory>
#include <QVariantMap>

#include <mutex>

namespace {

Q_LOGGING_CATEGORY(udisksLog, "brindlow.udisks")

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kBusName = QStringLiteral("brindlow-system-bus");

// A call that fails with anything but the plain absence of the service is worth a line in the log:
// the volume list then falls back to sysfs without saying why.
void noteFailure(const QDBusMessage& reply, const QString& what) {
    const QDBusError::ErrorType type = QDBusError(reply).type();
    if (type == QDBusError::ServiceUnknown || type == QDBusError::Disconnected ||
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return;
    qCInfo(udisksLog) << "udisks2 did not answer" << what << ":" << reply.errorName() << reply.errorMessage();
}

std::optional<QVariantList> ask(QDBusConnection& bus, const QString& path, const QString& interface,
                                const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, interface, method);
    // Only a service that already runs is asked; starting one would cost seconds.
    call.setAutoStartService(false);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, UDisks::kTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) return reply.arguments();
    noteFailure(reply, method + u' ' + path);
    return std::nullopt;
}

std::optional<QVariantMap> propertiesOf(QDBusConnection& bus, const QString& path, const QString& interface) {
    const auto reply = ask(bus, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                           QStringLiteral("GetAll"), {interface});
    if (!reply) return std::nullopt;
    return qdbus_cast<QVariantMap>(reply->constFirst());
}

// The udisks2 object of a device file; none when udisks2 does not know it.
std::optional<QString> objectOf(QDBusConnection& bus, const QString& devicePath) {
    const auto reply = ask(bus, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                           QStringLiteral("org.freedesktop.UDisks2.Manager"), QStringLiteral("ResolveDevice"),
                           {QVariantMap{{QStringLiteral("path"), devicePath}}, QVariantMap{}});
    if (!reply) return std::nullopt;
    const auto objects = qdbus_cast<QList<QDBusObjectPath>>(reply->constFirst());
    if (objects.isEmpty()) return std::nullopt;
    return objects.constFirst().path();
}

// An object path property; empty for udisks2's "no object", "/".
QString objectProperty(const QVariantMap& properties, const QString& name) {
    const QString path = qvariant_cast<QDBusObjectPath>(properties.value(name)).path();
    return path == QLatin1String("/") ? QString() : path;
}

std::optional<bool> driveIsExternal(QDBusConnection& bus, const QString& drive) {
    const auto properties = propertiesOf(bus, drive, QStringLiteral("org.freedesktop.UDisks2.Drive"));
    if (!properties) return std::nullopt;
    const QString connection = properties->value(QStringLiteral("ConnectionBus")).toString();
    return properties->value(QStringLiteral("Removable")).toBool() ||
           properties->value(QStringLiteral("Ejectable")).toBool() || connection == QLatin1String("usb") ||
           connection == QLatin1String("ieee1394");
}

} // namespace

namespace UDisks {

QDBusConnection systemBus() {
    static std::mutex connecting;
    const std::lock_guard lock(connecting);
    QDBusConnection bus(kBusName);
    if (bus.isConnected()) return bus;
    // A named connection stays registered after its bus went away; drop it to connect afresh.
    QDBusConnection::disconnectFromBus(kBusName);
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS",
                                                 QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
    return QDBusConnection::connectToBus(address, kBusName);
}

bool isRunning() {
    QDBusConnection bus = systemBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kService);
    return registered.isValid() && registered.value();
}

std::optional<bool> isExternal(const QString& devicePath) {
    QDBusConnection bus = systemBus();
    if (!bus.isConnected()) return std::nullopt;
    std::optional<QString> object = objectOf(bus, devicePath);
    if (!object) return std::nullopt;
    // An unlocked volume has no drive of its own; the device it was unlocked from has. Stacks are
    // shallow; the bound only guards against a loop in what the service reports.
    for (int depth = 0; depth < 4; ++depth) {
        const auto block = propertiesOf(bus, *object, QStringLiteral("org.freedesktop.UDisks2.Block"));
        if (!block) return std::nullopt;
        if (!block->value(QStringLiteral("HintSystem"), true).toBool()) return true;
        const QString drive = objectProperty(*block, QStringLiteral("Drive"));
        if (!drive.isEmpty()) return driveIsExternal(bus, drive);
        const QString backing = objectProperty(*block, QStringLiteral("CryptoBackingDevice"));
        if (backing.isEmpty()) return false;
        object = backing;
    }
    return false;
}

} // namespace UDisks
