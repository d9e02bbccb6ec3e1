// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps one record per drive: pending until its report is judged, then known until it goes away.
#include "smartmonitor.h"

#include "device.h"
#include "errorwords.h"
#include "hubd_debug.h"
#include "instabilities.h"
#include "smartdata.h"

#include <configuration.h>
#include <translation.h>

#include <QTimerEvent>

#include <algorithm>
#include <utility>

namespace {

constexpr int reloadInterval = 24 * 60 * 60 * 1000;

// The file of the ignore choices and baselines: one file holds all of a user's monitor state.
const QString configName = QStringLiteral("org.orvo.hubd.smart");
const QString deviceTypesGroup = QStringLiteral("DeviceTypes");

QString goneText()
{
    return QStringLiteral("The drive is gone");
}

void applyReport(Device *device, const SMARTData &data, const QString &textDocument)
{
    device->setInstabilities(Instabilities::from(data));
    device->setFailed(!data.m_status.m_passed);
    device->setAdvancedReport(textDocument);
}

} // namespace

SMARTMonitor::SMARTMonitor(std::unique_ptr<AbstractSMARTCtl> ctl, std::unique_ptr<DeviceNotifier> deviceNotifier,
                           std::unique_ptr<AbstractSelfTestRunner> selfTests, QObject *parent)
    : QObject(parent)
    , m_ctl(std::move(ctl))
    , m_deviceNotifier(std::move(deviceNotifier))
    , m_clock(&QDateTime::currentDateTimeUtc)
    , m_selfTests(std::move(selfTests))
{
    connect(&m_reloadTimer, &QTimer::timeout, this, &SMARTMonitor::reloadData);
    connect(m_ctl.get(), &AbstractSMARTCtl::finished, this, &SMARTMonitor::onSMARTCtlFinished);
    m_reloadTimer.setInterval(reloadInterval);
    connect(&m_asleepTimer, &QTimer::timeout, this, &SMARTMonitor::retrySleepers);
    m_asleepTimer.setInterval(defaultAsleepRetryInterval);
}

void SMARTMonitor::setAsleepRetryInterval(std::chrono::milliseconds interval)
{
    m_asleepTimer.setInterval(interval);
}

void SMARTMonitor::setSelfTestPollInterval(std::chrono::milliseconds interval)
{
    m_selfTestPollInterval = interval;
}

void SMARTMonitor::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

QString SMARTMonitor::rememberedDeviceType(const QString &udi)
{
    return Configuration(configName).readString(deviceTypesGroup, udi);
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

QString SMARTMonitor::forgetAccepted(const QString &udi)
{
    const auto assessment = m_assessments.constFind(udi);
    if (assessment == m_assessments.cend()) {
        return goneText();
    }
    if (!m_baselines.forgetAccepted(udi, assessment->warnings)) {
        return QStringLiteral("The accepted counters could not be stored");
    }
    return {};
}

void SMARTMonitor::refresh(const QString &udi, bool interactive, Done done)
{
    const auto known = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                    [&udi](const Device *device) { return device->udi() == udi; });
    if (known == m_devices.cend()) {
        if (done) {
            done(goneText());
        }
        return;
    }
    const QString path = (*known)->path();
    const bool underWay = m_pendingDevices.contains(path);
    if (!underWay && m_freshReads.contains(udi)) {
        qCDebug(HUBD) << "answering the refresh of" << path << "from its read of moments ago";
        if (done) {
            done(QString());
        }
        return;
    }
    if (done) {
        m_refreshes[path].append(std::move(done));
    }
    m_readsForRefresh.insert(path);
    // A read of the path already asked for is joined, by the runner as here: its answer is the
    // one awaited, read with its own device type.
    if (!underWay) {
        m_pendingDevices.insert(path, new Device((*known)->udi(), (*known)->product(), path));
        ++m_unansweredRequests[path];
    }
    m_ctl->runForUser(path, interactive, {underWay ? QString() : rememberedDeviceType(udi), false});
}

void SMARTMonitor::setFresh(const QString &udi, bool fresh)
{
    if (const int timer = m_freshReads.take(udi)) {
        killTimer(timer);
    }
    if (fresh) {
        // Precise: a coarse timer may end the throttle a twentieth later than documented.
        m_freshReads.insert(udi, startTimer(refreshThrottle, Qt::PreciseTimer));
    }
}

void SMARTMonitor::timerEvent(QTimerEvent *event)
{
    for (auto it = m_testStates.begin(); it != m_testStates.end(); ++it) {
        if (it->timer == event->timerId()) {
            killTimer(it->timer);
            it->timer = 0;
            it->waitedMs += it->delayMs;
            pollSelfTest(it.key());
            return;
        }
    }
    for (auto it = m_freshReads.begin(); it != m_freshReads.end(); ++it) {
        if (it.value() == event->timerId()) {
            killTimer(it.value());
            m_freshReads.erase(it);
            return;
        }
    }
    QObject::timerEvent(event);
}

void SMARTMonitor::startSelfTest(const QString &udi, SelfTests::Type type, bool interactive, Done done)
{
    AbstractSelfTestRunner::Command command = AbstractSelfTestRunner::Command::Short;
    switch (type) {
    case SelfTests::Type::Short:
        break;
    case SelfTests::Type::Extended:
        command = AbstractSelfTestRunner::Command::Extended;
        break;
    case SelfTests::Type::Conveyance:
        command = AbstractSelfTestRunner::Command::Conveyance;
        break;
    case SelfTests::Type::Unknown:
        done(QStringLiteral("No such self-test"));
        return;
    }
    // What the report says the drive lacks is not asked of smartctl; where it does not tell,
    // smartctl decides.
    const auto state = m_testStates.constFind(udi);
    if (state != m_testStates.cend() && state->offered[int(type) - 1] == std::optional<bool>(false)) {
        done(Translation::message("@info", "The drive does not offer this self-test").toString());
        return;
    }
    requestSelfTest(udi, command, interactive, std::move(done));
}

void SMARTMonitor::abortSelfTest(const QString &udi, bool interactive, Done done)
{
    requestSelfTest(udi, AbstractSelfTestRunner::Command::Abort, interactive, std::move(done));
}

void SMARTMonitor::requestSelfTest(const QString &udi, AbstractSelfTestRunner::Command command, bool interactive,
                                   Done done)
{
    const auto known = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                    [&udi](const Device *device) { return device->udi() == udi; });
    if (known == m_devices.cend()) {
        done(goneText());
        return;
    }
    if (!m_selfTests) {
        done(QStringLiteral("Self-tests are not available"));
        return;
    }
    const QString path = (*known)->path();
    m_selfTests->request(path, command, rememberedDeviceType(udi), interactive,
                         [this, udi, command, done = std::move(done)](const QString &error) {
                             done(error);
                             if (!error.isEmpty()) {
                                 return;
                             }
                             if (command != AbstractSelfTestRunner::Command::Abort) {
                                 // A new test is followed afresh, however an earlier one ended,
                                 // and paced by its own type's estimate.
                                 TestState &state = m_testStates[udi];
                                 stopFollowing(state);
                                 state.left = false;
                                 state.started = command == AbstractSelfTestRunner::Command::Short
                                     ? SelfTests::Type::Short
                                     : command == AbstractSelfTestRunner::Command::Extended ? SelfTests::Type::Extended
                                                                                            : SelfTests::Type::Conveyance;
                             }
                             // Read at once, so the test shows as running (or as ended, after an
                             // abort); the report decides whether to follow it.
                             for (const Device *device : qAsConst(m_devices)) {
                                 if (device->udi() == udi) {
                                     readAgain(*device);
                                     break;
                                 }
                             }
                         });
}

void SMARTMonitor::readAgain(const Device &known)
{
    const QString path = known.path();
    if (m_pendingDevices.contains(path)) {
        return; // a read of the drive is already coming; its answer serves
    }
    read(new Device(known.udi(), known.product(), path), false);
}

void SMARTMonitor::read(Device *device, bool noWakeUp)
{
    const QString path = device->path();
    // A record displaced by a newer one for the same path is no longer anyone's.
    if (Device *displaced = m_pendingDevices.value(path); displaced && displaced != device) {
        displaced->deleteLater();
    }
    m_pendingDevices.insert(path, device);
    ++m_unansweredRequests[path];
    m_ctl->run(path, {rememberedDeviceType(device->udi()), noWakeUp});
}

void SMARTMonitor::retrySleepers()
{
    const QHash<QString, Sleeper> sleepers = m_sleepers;
    for (const Sleeper &sleeper : sleepers) {
        qCDebug(HUBD) << "reading" << sleeper.path << "again, if it is awake";
        read(new Device(sleeper.udi, sleeper.product, sleeper.path), true);
    }
}

void SMARTMonitor::pollSelfTest(const QString &udi)
{
    for (const Device *device : qAsConst(m_devices)) {
        if (device->udi() == udi) {
            m_testStates[udi].polling = true;
            readAgain(*device);
            return;
        }
    }
}

void SMARTMonitor::schedulePoll(TestState &state, qint64 delayMs)
{
    if (state.timer) {
        killTimer(state.timer);
    }
    state.delayMs = std::min(delayMs, qint64(reloadInterval));
    state.timer = startTimer(std::chrono::milliseconds(state.delayMs));
}

void SMARTMonitor::stopFollowing(TestState &state)
{
    if (state.timer) {
        killTimer(state.timer);
    }
    state.timer = 0;
    state.polling = false;
    state.unchanged = 0;
    state.waitedMs = 0;
    state.delayMs = 0;
    state.percentRemaining = -1;
}

void SMARTMonitor::followSelfTest(const Device &device, const QJsonObject &report)
{
    TestState &state = m_testStates[device.udi()];
    const QVariantMap minutes = SelfTests::minutes(report);
    for (const SelfTests::Type type : {SelfTests::Type::Short, SelfTests::Type::Extended, SelfTests::Type::Conveyance}) {
        state.offered[int(type) - 1] = SelfTests::offers(report, type);
        state.minutes[int(type) - 1] = minutes.value(SelfTests::typeName(type), -1).toInt();
    }
    const bool polled = std::exchange(state.polling, false);
    const SelfTests::Status status = SelfTests::status(report);
    if (status.state != SelfTests::State::Running) {
        stopFollowing(state);
        state.left = false;
        state.started = SelfTests::Type::Unknown;
        return;
    }
    const bool moved = status.percentRemaining != state.percentRemaining;
    if (state.left && !moved) {
        return;
    }
    if (!polled && !moved && state.timer) {
        return; // another read (a refresh, the daily one) in between: the poll due stays due
    }
    state.left = false;
    state.unchanged = polled && !moved ? state.unchanged + 1 : 0;
    state.percentRemaining = status.percentRemaining;

    const SelfTests::Type type = state.started != SelfTests::Type::Unknown ? state.started : status.type;
    int estimate = type != SelfTests::Type::Unknown ? state.minutes[int(type) - 1] : -1;
    if (estimate <= 0) {
        estimate = *std::max_element(std::begin(state.minutes), std::end(state.minutes));
    }
    const qint64 budgetMs = estimate > 0 ? 2 * qint64(estimate) * 60 * 1000 : qint64(reloadInterval);
    // A report without the remaining part shows no progress to judge: its waits only grow.
    const bool stalled = status.percentRemaining >= 0 && state.unchanged >= 2;
    if (stalled || state.waitedMs > budgetMs) {
        qCDebug(HUBD) << "the self-test of" << device.path()
                      << (stalled ? "shows no progress;" : "still runs long after the drive's own estimate;")
                      << "it is left to the daily read";
        const int percent = state.percentRemaining;
        stopFollowing(state);
        state.percentRemaining = percent;
        state.left = true;
        return;
    }
    // ATA drives tell the remaining part in tenths: the next step is due after a tenth of the test.
    qint64 stepMs = m_selfTestPollInterval.count();
    if (estimate > 0) {
        const int percent = status.percentRemaining > 0 ? std::min(status.percentRemaining, 10) : 10;
        stepMs = std::max(stepMs, qint64(estimate) * 60 * 1000 * percent / 100);
    }
    schedulePoll(state, stepMs << std::min(state.unchanged, 10));
}

void SMARTMonitor::answerRefreshes(const Device &device, const QString &error)
{
    const bool forRefresh = m_readsForRefresh.remove(device.path());
    setFresh(device.udi(), forRefresh && error.isEmpty());
    const QVector<Done> waiting = m_refreshes.take(device.path());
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
    if (const auto state = m_testStates.find(udi); state != m_testStates.end()) {
        stopFollowing(*state);
        m_testStates.erase(state);
    }
    m_sleepers.remove(udi);
    if (m_sleepers.isEmpty()) {
        m_asleepTimer.stop();
    }
    for (Device *device : qAsConst(removed)) {
        answerRefreshes(*device, goneText());
    }
    // A drive that goes while its report is being read is dropped too: the read may still have
    // reached it, and accepting that report would publish a drive that is no longer there.
    for (auto it = m_pendingDevices.begin(); it != m_pendingDevices.end();) {
        if (it.value()->udi() == udi) {
            m_readsForRefresh.remove(it.key());
            it.value()->deleteLater();
            it = m_pendingDevices.erase(it);
        } else {
            ++it;
        }
    }
}

void SMARTMonitor::reloadData()
{
    // The source announces synchronously: every read asked for in loadData() is a daily one.
    m_periodicRead = true;
    m_deviceNotifier->loadData();
    m_periodicRead = false;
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
    if (document.isEmpty() && m_ctl->isAsleep(devicePath)) {
        qCDebug(HUBD) << devicePath << "is asleep; its last report stays and it is read again later";
        m_sleepers.insert(device->udi(), {device->udi(), device->product(), devicePath});
        if (!m_asleepTimer.isActive()) {
            m_asleepTimer.start();
        }
        device->deleteLater();
        for (Device *known : qAsConst(m_devices)) {
            if (*known == *device) {
                Q_EMIT deviceAsleep(known);
            }
        }
        answerRefreshes(*device, QStringLiteral("The drive is asleep"));
        return;
    }
    if (document.isEmpty()) {
        qCDebug(HUBD) << "Received no data for" << devicePath;
        device->deleteLater();
        // A poll that brought nothing back (the helper unreachable, say) is tried again later,
        // each time after twice the wait; the test's time budget still runs.
        if (const auto state = m_testStates.find(device->udi());
            state != m_testStates.end() && std::exchange(state->polling, false)) {
            schedulePoll(*state, std::max<qint64>(state->delayMs, m_selfTestPollInterval.count()) * 2);
        }
        const QString reason = m_ctl->failureReason(devicePath);
        // The helper answered and found nothing with the remembered type: the enclosure may have
        // changed, so the next read lets the helper find one anew.
        if (reason.isEmpty() && !rememberedDeviceType(device->udi()).isEmpty()) {
            qCDebug(HUBD) << "forgetting the device type of" << device->udi();
            Configuration(configName).writeString(deviceTypesGroup, device->udi(), QString());
        }
        // The helper's or the bus's own error, named, so that clients can say it in words.
        answerRefreshes(*device, reason.isEmpty() ? QStringLiteral("No report came back")
                                                  : ErrorWords::passedOn(m_ctl->failureError(devicePath), reason));
        return;
    }
    const SMARTData data(document);
    if (!data.m_valid) {
        qCDebug(HUBD) << "Invalid SMART data; skipping" << devicePath;
        device->deleteLater();
        answerRefreshes(*device, QStringLiteral("The report that came back could not be used"));
        return;
    }
    const QString type = m_ctl->deviceType(devicePath);
    if (!type.isEmpty() && type != rememberedDeviceType(device->udi())) {
        qCDebug(HUBD) << device->udi() << "is read with device type" << type;
        if (!Configuration(configName).writeString(deviceTypesGroup, device->udi(), type)) {
            qCWarning(HUBD) << "cannot save the device type of" << device->udi();
        }
    }
    if (m_sleepers.remove(device->udi()) && m_sleepers.isEmpty()) {
        m_asleepTimer.stop();
    }
    for (Device *known : qAsConst(m_devices)) {
        if (*known == *device) {
            device->deleteLater();
            applyReport(known, data, textDocument);
            assess(known, document.object());
            answerRefreshes(*device, QString());
            return;
        }
    }
    applyReport(device, data, textDocument);
    m_devices.append(device);
    Q_EMIT deviceAdded(device);
    assess(device, document.object());
    answerRefreshes(*device, QString());
}

void SMARTMonitor::assess(Device *device, const QJsonObject &report)
{
    followSelfTest(*device, report);
    const EarlyWarnings::Assessment &assessment =
        m_assessments.insert(device->udi(), EarlyWarnings::assess(report)).value();
    const QDateTime readTime = m_clock();
    // The history is read for this and dropped: the monitor holds none of it.
    const Trends::ByWarning trends = m_history.recordAndGrade(device->udi(), assessment, readTime);
    Q_EMIT deviceAssessed(device, report, assessment, m_baselines.accepted(device->udi()), readTime, trends);
    // Taken even for a drive that failed or is ignored: a worsening is news once, not on a later
    // change of the verdict or of the wish to ignore.
    const QVector<EarlyWarnings::Warning> worsened = m_baselines.update(device->udi(), assessment.warnings);
    if (!worsened.isEmpty()) {
        Q_EMIT warningsWorsened(device, worsened, trends);
    }
}

QString SMARTMonitor::history(const QString &udi, OrvoDBusHistory &history)
{
    history.clear();
    if (!m_assessments.contains(udi)) {
        return goneText();
    }
    const HistoryStore::Loaded loaded = m_history.load(udi, m_clock());
    if (loaded.status == HistoryStore::Status::Unreadable) {
        return QStringLiteral("The history of the drive cannot be read");
    }
    const QMap<QString, Trends::Points> series = loaded.history.series();
    for (auto it = series.cbegin(); it != series.cend(); ++it) {
        QList<OrvoDBusHistoryPoint> &points = history[it.key()];
        for (const Trends::Point &point : it.value()) {
            points.append({point.time, point.value});
        }
    }
    return {};
}

void SMARTMonitor::addDevice(Device *device)
{
    read(device, m_periodicRead);
}
