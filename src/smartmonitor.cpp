// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps one record per drive: pending until its report is judged, then known until it goes away.
#include "smartmonitor.h"

#include "device.h"
#include "hubd_debug.h"
#include "instabilities.h"
#include "smartdata.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int reloadInterval = 24 * 60 * 60 * 1000;

void applyReport(Device *device, const SMARTData &data, const QString &textDocument)
{
    device->setInstabilities(Instabilities::from(data));
    device->setFailed(!data.m_status.m_passed);
    device->setAdvancedReport(textDocument);
}

} // namespace

SMARTMonitor::SMARTMonitor(std::unique_ptr<AbstractSMARTCtl> ctl, std::unique_ptr<DeviceNotifier> deviceNotifier,
                           QObject *parent)
    : QObject(parent)
    , m_ctl(std::move(ctl))
    , m_deviceNotifier(std::move(deviceNotifier))
{
    connect(&m_reloadTimer, &QTimer::timeout, this, &SMARTMonitor::reloadData);
    connect(m_ctl.get(), &AbstractSMARTCtl::finished, this, &SMARTMonitor::onSMARTCtlFinished);
    m_reloadTimer.setInterval(reloadInterval);
}

SMARTMonitor::~SMARTMonitor()
{
    // Consumers hold known records as plain pointers: let them drop each one as on a removal,
    // then free the records now, since no event loop may be left to run a deferred deletion.
    const QVector<Device *> known = std::exchange(m_devices, {});
    for (Device *device : known) {
        Q_EMIT deviceRemoved(device);
    }
    qDeleteAll(known);
    qDeleteAll(std::exchange(m_pendingDevices, {}));
}

void SMARTMonitor::start()
{
    qCDebug(HUBD) << "starting";
    connect(m_deviceNotifier.get(), &DeviceNotifier::addDevice, this, &SMARTMonitor::addDevice);
    connect(m_deviceNotifier.get(), &DeviceNotifier::removeUDI, this, &SMARTMonitor::removeUDI);
    QMetaObject::invokeMethod(m_deviceNotifier.get(), &DeviceNotifier::start, Qt::QueuedConnection);
    m_reloadTimer.start();
}

QVector<Device *> SMARTMonitor::devices() const
{
    return m_devices;
}

EarlyWarnings::Assessment SMARTMonitor::assessment(const Device *device) const
{
    return m_assessments.value(device->udi());
}

QString SMARTMonitor::acknowledge(const QString &udi)
{
    const auto assessment = m_assessments.constFind(udi);
    if (assessment == m_assessments.cend()) {
        return QStringLiteral("The drive is gone");
    }
    if (!m_baselines.acknowledge(udi, assessment->warnings)) {
        return QStringLiteral("The accepted counters could not be stored");
    }
    return {};
}

void SMARTMonitor::refresh(const QString &udi, bool interactive, Done done)
{
    const auto known = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                    [&udi](const Device *device) { return device->udi() == udi; });
    if (known == m_devices.cend()) {
        done(QStringLiteral("The drive is gone"));
        return;
    }
    const QString path = (*known)->path();
    m_refreshes[path].append(std::move(done));
    // A read of the path already asked for is joined, by the runner as here: its answer is the
    // one awaited.
    if (!m_pendingDevices.contains(path)) {
        m_pendingDevices.insert(path, new Device((*known)->udi(), (*known)->product(), path));
        ++m_unansweredRequests[path];
    }
    m_ctl->runForUser(path, interactive);
}

void SMARTMonitor::answerRefreshes(const QString &devicePath, const QString &error)
{
    const QVector<Done> waiting = m_refreshes.take(devicePath);
    for (const Done &done : waiting) {
        done(error);
    }
}

QHash<QString, qint64> SMARTMonitor::accepted(const QString &udi)
{
    return m_baselines.accepted(udi);
}

void SMARTMonitor::removeUDI(const QString &udi)
{
    QVector<Device *> removed;
    for (Device *device : qAsConst(m_devices)) {
        if (device->udi() == udi) {
            Q_EMIT deviceRemoved(device);
            device->deleteLater();
            removed.append(device);
        }
    }
    for (Device *device : qAsConst(removed)) {
        m_devices.removeAll(device);
    }
    m_assessments.remove(udi);
    for (Device *device : qAsConst(removed)) {
        answerRefreshes(device->path(), QStringLiteral("The drive is gone"));
    }
    // A drive that goes while its report is being read is dropped too: the read may still have
    // reached it, and accepting that report would publish a drive that is no longer there.
    for (auto it = m_pendingDevices.begin(); it != m_pendingDevices.end();) {
        if (it.value()->udi() == udi) {
            it.value()->deleteLater();
            it = m_pendingDevices.erase(it);
        } else {
            ++it;
        }
    }
}

void SMARTMonitor::reloadData()
{
    m_deviceNotifier->loadData();
    m_reloadTimer.start();
}

void SMARTMonitor::onSMARTCtlFinished(const QString &devicePath, const QJsonDocument &document,
                                      const QString &textDocument)
{
    // Only the answer to the latest request for a path belongs to the record pending there: an
    // earlier one was asked for a record since replaced or dropped, maybe for a drive that was
    // unplugged (and plugged in again) in between, and would judge the new record by a stale read.
    bool latest = false;
    if (const auto unanswered = m_unansweredRequests.find(devicePath);
        unanswered != m_unansweredRequests.end() && --unanswered.value() == 0) {
        m_unansweredRequests.erase(unanswered);
        latest = true;
    }
    Device *device = latest ? m_pendingDevices.take(devicePath) : nullptr;
    if (!device) {
        qCDebug(HUBD) << "unexpected pending result for" << devicePath;
        return;
    }
    if (document.isEmpty()) {
        qCDebug(HUBD) << "Received no data for" << devicePath;
        device->deleteLater();
        const QString reason = m_ctl->failureReason(devicePath);
        answerRefreshes(devicePath, reason.isEmpty() ? QStringLiteral("No report came back") : reason);
        return;
    }
    const SMARTData data(document);
    if (!data.m_valid) {
        qCDebug(HUBD) << "Invalid SMART data; skipping" << devicePath;
        device->deleteLater();
        answerRefreshes(devicePath, QStringLiteral("The report that came back could not be used"));
        return;
    }
    for (Device *known : qAsConst(m_devices)) {
        if (*known == *device) {
            device->deleteLater();
            applyReport(known, data, textDocument);
            assess(known, document.object());
            answerRefreshes(devicePath, QString());
            return;
        }
    }
    applyReport(device, data, textDocument);
    m_devices.append(device);
    Q_EMIT deviceAdded(device);
    assess(device, document.object());
    answerRefreshes(devicePath, QString());
}

void SMARTMonitor::assess(Device *device, const QJsonObject &report)
{
    const EarlyWarnings::Assessment &assessment =
        m_assessments.insert(device->udi(), EarlyWarnings::assess(report)).value();
    Q_EMIT deviceAssessed(device, report, assessment, m_baselines.accepted(device->udi()),
                          QDateTime::currentDateTimeUtc());
    // Taken even for a drive that failed or is ignored: a worsening is news once, not on a later
    // change of the verdict or of the wish to ignore.
    const QVector<EarlyWarnings::Warning> worsened = m_baselines.update(device->udi(), assessment.warnings);
    if (!worsened.isEmpty()) {
        Q_EMIT warningsWorsened(device, worsened);
    }
}

void SMARTMonitor::addDevice(Device *device)
{
    // A record displaced by a newer one for the same path is no longer anyone's.
    if (Device *displaced = m_pendingDevices.value(device->path()); displaced && displaced != device) {
        displaced->deleteLater();
    }
    m_pendingDevices.insert(device->path(), device);
    ++m_unansweredRequests[device->path()];
    m_ctl->run(device->path());
}
