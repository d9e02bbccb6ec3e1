// SPDX-License-Identifier: GPL-2.0-or-later
// The hub of the monitor: takes drives from the device source, reads and judges their reports.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "baselines.h"
#include "devicenotifier.h"
#include "health.h"
#include "history.h"
#include "judging/earlywarnings.h"
#include "judging/selftests.h"
#include "judging/trends.h"
#include "selftestrunner.h"
#include "smartctl.h"

class Device;

// Promises: each drive the source announces is read; it becomes known (deviceAdded) when the
// answer to the latest read of its path is a valid report, and a known drive read again takes
// the new values in place. A drive that goes away is dropped whether known (deviceRemoved) or
// still being read, so no read begun before it went can publish it. Dropped records are freed
// with deleteLater. Every completed read of a known drive is assessed for early warnings, recorded
// in the drive's history (HistoryStore, at the clock's time) and each warning's trend graded from
// it (deviceAssessed), and the urgent ones that worsened since the drive's baseline are announced
// with their trends (warningsWorsened; see Baselines). The history is read for that and dropped,
// never held; history() reads it again for the bus. As the drives' HealthActions: refresh() reads a known drive
// again at the user's request, joining a read of it under way, and answers once the new report
// is taken (after deviceAssessed) or with why it is not (the last report stays); a refresh with
// no read under way within refreshThrottle of a read that a refresh asked for (or joined) and
// that published a report is answered from that read at once, without a new run (also while a
// self-test is followed: the monitor's own reads show its progress); a refresh nobody waits for
// (empty Done) is kept nowhere. acknowledge() accepts its counters (see Baselines: equal ones are not
// written again), forgetAccepted() forgets them.
// Reads: the -d type the helper reported for a drive is remembered by UDI in the monitor's
// configuration (group "DeviceTypes") and passed on every later read of it; a remembered type
// that brings no report back from an answering helper is forgotten. Only the daily reads pass
// noWakeUp; start-up, hot-plug, refresh and self-test reads read at once (a refresh that joins
// a daily read has the runner read the drive awake). A read answered asleep keeps the drive's
// last report (deviceAsleep, a debug line) and the drive is read again with noWakeUp every
// asleepRetryInterval until a report comes; a drive never known yet is kept for those retries
// too, never dropped. Self-tests: startSelfTest()/abortSelfTest() go to the self-test runner
// with the remembered type; of each known drive only what the requests and the polls need is
// kept (the tests its latest report offers, their estimates), never the report. While the latest
// report says a test runs, however it was started, the drive is read again when the test should
// have moved on: after a tenth of the drive's own estimate of the test (of the type started here,
// else of its longest test; the remaining percentage when less), never sooner than
// selfTestPollInterval, or every selfTestPollInterval where the drive gives no estimate. Each
// poll that finds the progress unchanged doubles the wait, and the second in a row ends the
// following, as does a test still running after twice its estimate (a day without one); a read
// that brings no report (the helper unreachable) doubles the wait too. A drive left so is
// followed again once a report shows other progress, or a test is started here.
// Left to the caller: connecting to the signals, then calling start() once; handing the new
// accepted values to the health object after acknowledge().
class SMARTMonitor : public QObject, public HealthActions
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultAsleepRetryInterval = std::chrono::hours(1);
    // The shortest wait between the reads that follow a self-test.
    static constexpr std::chrono::milliseconds defaultSelfTestPollInterval = std::chrono::seconds(60);
    // How long a read a refresh asked for answers further refreshes of the drive: long enough to
    // stop a caller that repeats Refresh from running smartctl for each call, short enough that
    // a user who checks again a moment later sees a new read.
    static constexpr std::chrono::milliseconds refreshThrottle = std::chrono::seconds(5);

    // selfTests: null leaves self-tests unavailable (their calls are answered with why).
    SMARTMonitor(std::unique_ptr<AbstractSMARTCtl> ctl, std::unique_ptr<DeviceNotifier> deviceNotifier,
                 std::unique_ptr<AbstractSelfTestRunner> selfTests = {}, QObject *parent = nullptr);
    ~SMARTMonitor() override;

    void start();
    // The known drives in order of acceptance; pending ones are not included.
    QVector<Device *> devices() const;
    // The early warnings of the latest read of the known drive with the UDI of device; an empty
    // assessment for a drive not known.
    EarlyWarnings::Assessment assessment(const Device *device) const;
    void refresh(const QString &udi, bool interactive, Done done) override;
    // Accepts the current counters of the known drive with this UDI as its baseline, committed
    // before it returns; why not, for a drive not known or a baseline that could not be stored.
    QString acknowledge(const QString &udi) override;
    // Forgets the counters accepted for the known drive with this UDI (see Baselines), committed
    // before it returns; why not, for a drive not known or a baseline that could not be stored.
    QString forgetAccepted(const QString &udi) override;
    // The counters accepted for the drive with this UDI, by warning id (see Baselines).
    QHash<QString, qint64> accepted(const QString &udi) override;
    void startSelfTest(const QString &udi, SelfTests::Type type, bool interactive, Done done) override;
    void abortSelfTest(const QString &udi, bool interactive, Done done) override;
    // The known drive's history, read now; why not for a drive not known or a file not readable.
    QString history(const QString &udi, OrvoDBusHistory &history) override;

    void setAsleepRetryInterval(std::chrono::milliseconds interval);
    void setSelfTestPollInterval(std::chrono::milliseconds interval);
    // What the reads are dated with (UTC): the system clock unless set.
    void setClock(std::function<QDateTime()> clock);
    // The -d type remembered for the drive with this UDI; empty for none.
    static QString rememberedDeviceType(const QString &udi);

Q_SIGNALS:
    void deviceAdded(Device *device);
    // The record is still valid while this is delivered; it is deleted afterwards.
    void deviceRemoved(Device *device);
    // After each completed read of a known drive, deviceAdded first for a new one: the report's
    // top-level object, its assessment, the counters accepted for the drive, when it was read and
    // the trend of each warning, by id.
    void deviceAssessed(Device *device, const QJsonObject &report, const EarlyWarnings::Assessment &assessment,
                        const QHash<QString, qint64> &accepted, const QDateTime &readTime,
                        const Trends::ByWarning &trends);
    // After deviceAssessed, for the urgent warnings of that read that worsened, with the read's trends.
    void warningsWorsened(Device *device, const QVector<EarlyWarnings::Warning> &warnings, const Trends::ByWarning &trends);
    // A read of the known drive found it asleep: its last report stays (see DriveHealth::setAsleep).
    void deviceAsleep(Device *device);

protected:
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void removeUDI(const QString &udi);
    void reloadData();
    void onSMARTCtlFinished(const QString &devicePath, const QJsonDocument &document, const QString &textDocument);

private:
    // A drive found asleep, kept to be read again.
    struct Sleeper {
        QString udi;
        QString product;
        QString path;
    };

    void addDevice(Device *device);
    // Reads the record's drive with the remembered type; noWakeUp leaves a spun-down drive asleep.
    void read(Device *device, bool noWakeUp);
    // Reads a known drive again unless a read of its path is already coming.
    void readAgain(const Device &known);
    void retrySleepers();
    // What the monitor keeps of a drive for its self-tests.
    struct TestState {
        // From the latest report: whether it offers each type (nullopt: it does not tell) and
        // the drive's estimate in minutes (-1: none), by SelfTests::Type less one.
        std::optional<bool> offered[3];
        int minutes[3] = {-1, -1, -1};
        // The type last started here, until a report says no test runs.
        SelfTests::Type started = SelfTests::Type::Unknown;
        // Of the test followed: its remaining percentage at the last read, the time waited for
        // it so far, the last wait, the polls in a row that found no progress, the timer of the
        // next poll (0: none) and whether the read under way is that poll.
        int percentRemaining = -1;
        qint64 waitedMs = 0;
        qint64 delayMs = 0;
        int unchanged = 0;
        int timer = 0;
        bool polling = false;
        // Left to the daily read (no progress, or long overdue), at this remaining percentage.
        bool left = false;
    };

    void pollSelfTest(const QString &udi);
    void followSelfTest(const Device &device, const QJsonObject &report);
    // Schedules the next poll of a followed test delayMs from now.
    void schedulePoll(TestState &state, qint64 delayMs);
    void stopFollowing(TestState &state);
    void requestSelfTest(const QString &udi, AbstractSelfTestRunner::Command command, bool interactive, Done done);
    void assess(Device *device, const QJsonObject &report);
    // Answers the refreshes waiting for the read of the device's path: error empty when it was
    // taken. The read answers later refreshes of the drive for refreshThrottle when it was taken
    // and a refresh asked for it.
    void answerRefreshes(const Device &device, const QString &error);
    void setFresh(const QString &udi, bool fresh);

    QTimer m_reloadTimer;
    const std::unique_ptr<AbstractSMARTCtl> m_ctl;
    const std::unique_ptr<DeviceNotifier> m_deviceNotifier;
    QHash<QString, Device *> m_pendingDevices;
    QVector<Device *> m_devices;
    // Requests given to the runner and not yet answered, by device path.
    QHash<QString, int> m_unansweredRequests;
    Baselines m_baselines;
    HistoryStore m_history;
    std::function<QDateTime()> m_clock;
    // Of the known drives, by UDI.
    QHash<QString, EarlyWarnings::Assessment> m_assessments;
    // Refreshes waiting for the read of a path, by device path.
    QHash<QString, QVector<Done>> m_refreshes;
    // The paths whose read under way a refresh asked for or joined.
    QSet<QString> m_readsForRefresh;
    // The drives whose last read a refresh asked for, by UDI: the timer that ends its answering.
    QHash<QString, int> m_freshReads;
    const std::unique_ptr<AbstractSelfTestRunner> m_selfTests;
    // Set while the daily reload announces the drives: their reads leave sleeping drives asleep.
    bool m_periodicRead = false;
    QHash<QString, Sleeper> m_sleepers; // by UDI
    QTimer m_asleepTimer;
    // Of the known drives, by UDI.
    QHash<QString, TestState> m_testStates;
    std::chrono::milliseconds m_selfTestPollInterval = defaultSelfTestPollInterval;
};
