// SPDX-License-Identifier: GPL-2.0-or-later
// The failure and instability notifications of a drive, and the notifier that watches the
// monitor's records.
#include "smartnotifier.h"

#include "device.h"
#include "smartmonitor.h"
#include "warningtexts.h"

#include <launcher.h>
#include <notification.h>
#include <translation.h>

#include <utility>

namespace {

// A persistent notification about a drive, with the action that opens the settings panel;
// disposes of itself when its notification closes.
class DriveNotification : public QObject
{
    Q_OBJECT
public:
    // text: a markup message with the product as %1, the device file as %2 and then the values of more.
    DriveNotification(const QString &eventId, const QString &iconName, const Translation::Message &text,
                      const Device *device, QObject *parent, const QStringList &more = {});
    ~DriveNotification() override;

private:
    Notification *m_notification;
};

DriveNotification::DriveNotification(const QString &eventId, const QString &iconName,
                                     const Translation::Message &text, const Device *device, QObject *parent,
                                     const QStringList &more)
    : QObject(parent)
    , m_notification(new Notification(eventId, Notification::Persistent, nullptr))
{
    m_notification->setComponentName(QStringLiteral("org.orvo.hubd.smart"));
    m_notification->setIconName(iconName);
    m_notification->setTitle(Translation::message("@title notification", "Storage Device Problems").toString());
    Translation::Message filled = text.arg(device->product()).arg(device->path());
    for (const QString &value : more) {
        filled = filled.arg(value);
    }
    m_notification->setText(filled.toString());

    const Launcher::ServicePtr service = Launcher::Service::find(QStringLiteral("smart"));
    m_notification->setActions(
        {Translation::message("@action:button notification action to manage device problems", "Manage")
             .toString()});
    // The window opens on this drive's page, named by its UDI: its device file may belong to
    // another drive by the time the action is chosen.
    connect(m_notification, &Notification::actionActivated, this, [service, udi = device->udi()](int index) {
        if (index == 0) {
            Launcher::launch(service, {QStringLiteral("--drive"), udi});
        }
    });
    connect(m_notification, &Notification::closed, this, [this] {
        deleteLater();
        m_notification = nullptr;
    });
    m_notification->sendEvent();
}

DriveNotification::~DriveNotification()
{
    if (Notification *notification = std::exchange(m_notification, nullptr)) {
        // Closing from here must not reach the closed handler of an object being destroyed.
        disconnect(notification, nullptr, this, nullptr);
        notification->close();
    }
}

void notifyFailure(const Device *device, QObject *parent)
{
    new DriveNotification(
        QStringLiteral("imminentDeviceFailure"), QStringLiteral("data-warning"),
        Translation::markupMessage(
            "@info notification; text %1 is a pretty product name; %2 the device path e.g. /dev/sda",
            "The storage device <emphasis>%1</emphasis> (<filename>%2</filename>) is likely to fail soon!"),
        device, parent);
}

// changes: the sentences of the worsened signs that are rising, which say how; none leaves the
// notification as it was.
QObject *notifyInstability(const Device *device, const QStringList &changes, QObject *parent)
{
    if (!changes.isEmpty()) {
        return new DriveNotification(
            QStringLiteral("deviceInstability"), QStringLiteral("data-information"),
            Translation::markupMessage("@info notification; text %1 is a pretty product name; %2 the device path e.g. "
                                       "/dev/sda; %3 one or more sentences of how its counters rose",
                                       "The storage device <emphasis>%1</emphasis> (<filename>%2</filename>) is "
                                       "showing indications of instability. %3"),
            device, parent, {changes.join(QLatin1Char(' '))});
    }
    return new DriveNotification(
        QStringLiteral("deviceInstability"), QStringLiteral("data-information"),
        Translation::markupMessage(
            "@info notification; text %1 is a pretty product name; %2 the device path e.g. /dev/sda",
            "The storage device <emphasis>%1</emphasis> (<filename>%2</filename>) is showing indications of "
            "instability."),
        device, parent);
}

} // namespace

SMARTNotifier::SMARTNotifier(SMARTMonitor *monitor, QObject *parent)
    : QObject(parent)
{
    connect(monitor, &SMARTMonitor::deviceAdded, this, [this](Device *device) {
        connect(device, &Device::failedChanged, this, &SMARTNotifier::onMaybeFailed);
        maybeFailed(device);
    });
    connect(monitor, &SMARTMonitor::warningsWorsened, this,
            [this](const Device *device, const QVector<EarlyWarnings::Warning> &warnings, const Trends::ByWarning &trends) {
                warningsWorsened(device, warnings, trends);
            });
}

void SMARTNotifier::onMaybeFailed()
{
    maybeFailed(qobject_cast<const Device *>(sender()));
}

void SMARTNotifier::maybeFailed(const Device *device)
{
    if (!device->failed() || device->ignore()) {
        return;
    }
    notifyFailure(device, this);
    // One notification per record: nothing the record does later reaches us again.
    disconnect(device, nullptr, this, nullptr);
}

void SMARTNotifier::warningsWorsened(const Device *device, const QVector<EarlyWarnings::Warning> &warnings,
                                     const Trends::ByWarning &trends)
{
    // A failed drive has its own, graver notification; an ignored one gets none.
    if (device->failed() || device->ignore()) {
        return;
    }
    // One at a time per drive: the latest worsening replaces a notification still shown.
    delete m_instabilityNotifications.value(device->udi());
    QStringList changes;
    const QDate today = QDate::currentDate();
    for (const EarlyWarnings::Warning &warning : warnings) {
        const auto trend = trends.constFind(warning.id);
        if (trend != trends.cend() && trend->kind == Trends::Kind::Rising) {
            changes << WarningTexts::trendSentence(warning, *trend, std::nullopt, today);
        }
    }
    m_instabilityNotifications.insert(device->udi(), notifyInstability(device, changes, this));
}

#include "smartnotifier.moc"
