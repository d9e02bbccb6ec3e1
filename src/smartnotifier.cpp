// SPDX-License-Identifier: GPL-2.0-or-later
// The failure notification of a drive and the notifier that watches the monitor's records.
#include "smartnotifier.h"

#include "device.h"
#include "smartmonitor.h"

#include <launcher.h>
#include <notification.h>
#include <translation.h>

#include <utility>

namespace {

// Shown once for a failed drive; disposes of itself when its notification closes.
class FailureNotification : public QObject
{
    Q_OBJECT
public:
    FailureNotification(const Device *device, QObject *parent);
    ~FailureNotification() override;

private:
    Notification *m_notification;
};

FailureNotification::FailureNotification(const Device *device, QObject *parent)
    : QObject(parent)
    , m_notification(new Notification(QStringLiteral("imminentDeviceFailure"), Notification::Persistent, nullptr))
{
    m_notification->setComponentName(QStringLiteral("org.orvo.hubd.smart"));
    m_notification->setIconName(QStringLiteral("data-warning"));
    m_notification->setTitle(Translation::message("@title notification", "Storage Device Problems").toString());
    m_notification->setText(
        Translation::markupMessage(
            "@info notification; text %1 is a pretty product name; %2 the device path e.g. /dev/sda",
            "The storage device <emphasis>%1</emphasis> (<filename>%2</filename>) is likely to fail soon!")
            .arg(device->product())
            .arg(device->path())
            .toString());

    const Launcher::ServicePtr service = Launcher::Service::find(QStringLiteral("smart"));
    m_notification->setActions(
        {Translation::message("@action:button notification action to manage device problems", "Manage")
             .toString()});
    connect(m_notification, &Notification::actionActivated, this, [service](int index) {
        if (index == 0) {
            Launcher::launch(service);
        }
    });
    connect(m_notification, &Notification::closed, this, [this] {
        deleteLater();
        m_notification = nullptr;
    });
    m_notification->sendEvent();
}

FailureNotification::~FailureNotification()
{
    if (Notification *notification = std::exchange(m_notification, nullptr)) {
        // Closing from here must not reach the closed handler of an object being destroyed.
        disconnect(notification, nullptr, this, nullptr);
        notification->close();
    }
}

} // namespace

SMARTNotifier::SMARTNotifier(SMARTMonitor *monitor, QObject *parent)
    : QObject(parent)
{
    connect(monitor, &SMARTMonitor::deviceAdded, this, [this](Device *device) {
        connect(device, &Device::failedChanged, this, &SMARTNotifier::onMaybeFailed);
        maybeFailed(device);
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
    new FailureNotification(device, this);
    // One notification per record: nothing the record does later reaches us again.
    disconnect(device, nullptr, this, nullptr);
}

#include "smartnotifier.moc"
