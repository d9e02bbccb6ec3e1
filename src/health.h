// SPDX-License-Identifier: GPL-2.0-or-later
// The health of one published drive as the bus shows it (org.orvo.hubd.smart.Health), and what
// its methods ask of the monitor.
#pragma once

#include "dbusobjectmanagertypes.h"
#include "earlywarnings.h"
#include "selftests.h"
#include "trends.h"

#include <QDBusContext>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class Device;

// What a drive's health object asks of the monitor when a bus client calls it.
class HealthActions
{
public:
    // Called exactly once: with an empty text once the new report is published, else with the
    // reason it is not (shown to the caller as it is).
    using Done = std::function<void(const QString &error)>;

    virtual ~HealthActions() = default;

    // Reads the drive of udi again now. A read of the drive already under way is joined rather
    // than doubled. done is called (possibly before this returns) after the new report has been
    // given to the drive's health object through DriveHealth::update; when the helper refuses or
    // fails, or the drive is gone, the last report stays and done names why. interactive: the
    // caller lets polkit ask the user for a password. An empty done: nobody waits for the
    // outcome, and nothing is kept for it.
    virtual void refresh(const QString &udi, bool interactive, Done done) = 0;
    // Accepts the drive's counters of its last report, stored before this returns. Empty on
    // success, else why nothing was accepted.
    virtual QString acknowledge(const QString &udi) = 0;
    // Forgets the counters accepted for the drive, stored before this returns. Empty on success
    // (also when none were accepted), else why they are kept.
    virtual QString forgetAccepted(const QString &udi) = 0;
    // The counters accepted for the drive, by warning id: what the health object shows after an
    // acknowledgement.
    virtual QHash<QString, qint64> accepted(const QString &udi) = 0;
    // Has smartctl start the drive's self-test of type (not Unknown): done is called once the
    // helper started it, or with why not (not offered, one already running, polkit refused, the
    // drive is gone). The drive is then followed until the test ends.
    virtual void startSelfTest(const QString &udi, SelfTests::Type type, bool interactive, Done done) = 0;
    // Has smartctl abort the drive's running self-test; done as for startSelfTest.
    virtual void abortSelfTest(const QString &udi, bool interactive, Done done) = 0;
    // The drive's history as History() shows it, read now; empty for a drive without one. Empty
    // on success, else why it cannot be given (the drive is gone, its file cannot be read). A
    // monitor that keeps no history has none to give.
    virtual QString history(const QString &udi, OrvoDBusHistory &history)
    {
        Q_UNUSED(udi)
        history.clear();
        return {};
    }

protected:
    HealthActions() = default;
    HealthActions(const HealthActions &) = default;
    HealthActions &operator=(const HealthActions &) = default;
};

// Promises: each property changes only through update(), setAccepted() or setAsleep() and
// notifies only on a real change; a value the report lacks is the documented "unknown" of the interface (see
// data/dbus/org.orvo.hubd.smart.Health.xml), never a zero. Refresh, Acknowledge and ForgetAccepted
// over the bus are answered through the HealthActions, with the error Failed and its reason on failure; a
// Refresh still unanswered when the object is destroyed gets that error then, and the late
// outcome is dropped; StartSelfTest and AbortSelfTest likewise (an unknown type gets
// InvalidArgument at once). A waiting call is forgotten once answered. History is answered at once
// from the HealthActions, never kept here. Refresh holds what it
// answers within bounds: a call that expects no reply holds nothing (the refresh is asked for
// with an empty Done); of calls that do, at most one per bus connection waits at a time and at
// most maxWaitingRefreshes in all, and a call past either gets LimitsExceeded at once.
// Left to the caller: serving it (ObjectSignals::NotExported: its notify signals are not part
// of the interface), feeding it after every read, and keeping the actions alive for as long as
// it lives.
class DriveHealth : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.hubd.smart.Health")
    // As data/dbus/org.orvo.hubd.smart.Health.xml has it, without its comments (a test compares them).
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.orvo.hubd.smart.Health\">\n"
                "    <property name=\"udi\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"path\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"kind\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"serial\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"firmware\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"capacity\" type=\"x\" access=\"read\"/>\n"
                "    <property name=\"temperature\" type=\"i\" access=\"read\"/>\n"
                "    <property name=\"temperatureWarning\" type=\"i\" access=\"read\"/>\n"
                "    <property name=\"powerOnHours\" type=\"x\" access=\"read\"/>\n"
                "    <property name=\"lastRead\" type=\"x\" access=\"read\"/>\n"
                "    <property name=\"warnings\" type=\"aa{sv}\" access=\"read\"/>\n"
                "    <property name=\"attributes\" type=\"aa{sv}\" access=\"read\"/>\n"
                "    <property name=\"selfTests\" type=\"aa{sv}\" access=\"read\"/>\n"
                "    <property name=\"selfTest\" type=\"a{sv}\" access=\"read\"/>\n"
                "    <property name=\"selfTestMinutes\" type=\"a{si}\" access=\"read\"/>\n"
                "    <property name=\"asleep\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"signs\" type=\"as\" access=\"read\"/>\n"
                "    <method name=\"Refresh\"/>\n"
                "    <method name=\"Acknowledge\"/>\n"
                "    <method name=\"ForgetAccepted\"/>\n"
                "    <method name=\"StartSelfTest\">\n"
                "      <arg name=\"type\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"AbortSelfTest\"/>\n"
                "    <method name=\"History\">\n"
                "      <arg name=\"history\" type=\"a{sa(xx)}\" direction=\"out\"/>\n"
                "    </method>\n"
                "  </interface>\n")
    Q_PROPERTY(QString udi READ udi CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString kind READ kind NOTIFY kindChanged)
    Q_PROPERTY(QString serial READ serial NOTIFY serialChanged)
    Q_PROPERTY(QString firmware READ firmware NOTIFY firmwareChanged)
    Q_PROPERTY(qint64 capacity READ capacity NOTIFY capacityChanged)
    Q_PROPERTY(int temperature READ temperature NOTIFY temperatureChanged)
    Q_PROPERTY(int temperatureWarning READ temperatureWarning NOTIFY temperatureWarningChanged)
    Q_PROPERTY(qint64 powerOnHours READ powerOnHours NOTIFY powerOnHoursChanged)
    Q_PROPERTY(qint64 lastRead READ lastRead NOTIFY lastReadChanged)
    Q_PROPERTY(QList<QVariantMap> warnings READ warnings NOTIFY warningsChanged)
    Q_PROPERTY(QList<QVariantMap> attributes READ attributes NOTIFY attributesChanged)
    Q_PROPERTY(QList<QVariantMap> selfTests READ selfTests NOTIFY selfTestsChanged)
    Q_PROPERTY(QVariantMap selfTest READ selfTest NOTIFY selfTestChanged)
    Q_PROPERTY(QMap<QString, int> selfTestMinutes READ selfTestMinutes NOTIFY selfTestMinutesChanged)
    Q_PROPERTY(bool asleep READ isAsleep NOTIFY asleepChanged)
    Q_PROPERTY(QStringList signs READ signs NOTIFY signsChanged)

public:
    // The unknown values of the interface's numbers.
    static constexpr qint64 unknownNumber = -1;
    static constexpr int unknownTemperature = -1000;
    static constexpr char invalidArgumentError[] = "org.orvo.hubd.smart.Error.InvalidArgument";
    // Refresh calls of one drive that may wait for its read at once, from as many connections:
    // far more than the clients of a desktop session, few enough to keep each drive small.
    static constexpr int maxWaitingRefreshes = 32;

    // selfTestMinutes on the bus: a{si}.
    using Minutes = QMap<QString, int>;

    // The translated sentence of a warning with its trend, the value accepted for it and the day
    // of the read: WarningTexts::trendSentence in the monitor.
    using WarningText = std::function<QString(const EarlyWarnings::Warning &, const Trends::Trend &,
                                              std::optional<qint64> accepted, const QDate &today)>;

    // Identity, path and object name (the leaf of its bus path) are the drive record's.
    DriveHealth(const Device &device, HealthActions &actions, WarningText warningText, QObject *parent = nullptr);
    ~DriveHealth() override;

    QString udi() const;
    QString path() const;
    QString kind() const;
    QString serial() const;
    QString firmware() const;
    qint64 capacity() const;
    int temperature() const;
    int temperatureWarning() const;
    qint64 powerOnHours() const;
    qint64 lastRead() const;
    QList<QVariantMap> warnings() const;
    QList<QVariantMap> attributes() const;
    QList<QVariantMap> selfTests() const;
    QVariantMap selfTest() const;
    Minutes selfTestMinutes() const;
    bool isAsleep() const;
    QStringList signs() const;

    // Takes a completed read: the report's top-level object, its assessment, the accepted value
    // of each warning id (EarlyWarnings::Warning::id), when the read completed and the trend of
    // each warning by id (a warning without one counts as "new", since unknown).
    void update(const QJsonObject &report, const EarlyWarnings::Assessment &assessment,
                const QHash<QString, qint64> &accepted, const QDateTime &readTime,
                const Trends::ByWarning &trends = {});
    // Takes new accepted values for the warnings of the last report (after an acknowledgement).
    void setAccepted(const QHash<QString, qint64> &accepted);
    // A read found the drive asleep: the last report stays. The next update() clears it.
    void setAsleep(bool asleep);

    // The selfTest record of a status: the sentence and the bus names; startedType stands in for
    // a running test's type where the report does not give it.
    static QVariantMap selfTestRecord(const SelfTests::Status &status, SelfTests::Type startedType = SelfTests::Type::Unknown);

public Q_SLOTS:
    // The interface's methods, for bus callers only.
    void Refresh();
    void Acknowledge();
    void ForgetAccepted();
    void StartSelfTest(const QString &type);
    void AbortSelfTest();
    OrvoDBusHistory History();

Q_SIGNALS:
    void kindChanged();
    void serialChanged();
    void firmwareChanged();
    void capacityChanged();
    void temperatureChanged();
    void temperatureWarningChanged();
    void powerOnHoursChanged();
    void lastReadChanged();
    void warningsChanged();
    void attributesChanged();
    void selfTestsChanged();
    void selfTestChanged();
    void selfTestMinutesChanged();
    void asleepChanged();
    void signsChanged();

private:
    struct PendingReply;

    QList<QVariantMap> warningRecords() const;
    // Acknowledge and ForgetAccepted: the change asked of the actions, answered on the bus, and
    // the accepted values shown.
    void changeAccepted(QString (HealthActions::*change)(const QString &udi));
    // Delays the bus call's reply until done is called (or this object ends).
    HealthActions::Done delayedReply();

    const QString m_udi;
    const QString m_path;
    HealthActions &m_actions;
    const WarningText m_warningText;

    QString m_kind = EarlyWarnings::kindName(EarlyWarnings::DriveKind::Unknown);
    QString m_serial;
    QString m_firmware;
    qint64 m_capacity = unknownNumber;
    int m_temperature = unknownTemperature;
    int m_temperatureWarning = unknownTemperature;
    qint64 m_powerOnHours = unknownNumber;
    qint64 m_lastRead = unknownNumber;
    QVector<EarlyWarnings::Warning> m_warningList;
    QHash<QString, qint64> m_accepted;
    Trends::ByWarning m_trends;
    QList<QVariantMap> m_warnings;
    // Serialised (see health.cpp): the record lists of attributes() and selfTests().
    QByteArray m_attributes;
    QByteArray m_selfTests;
    SelfTests::Status m_selfTestStatus;
    // The type last started through this object, for a running test whose report gives none.
    SelfTests::Type m_startedType = SelfTests::Type::Unknown;
    QVariantMap m_selfTest = selfTestRecord({});
    Minutes m_selfTestMinutes;
    bool m_asleep = false;
    QStringList m_signs;
    // Calls not yet answered, shared with their completion callbacks.
    QList<std::shared_ptr<PendingReply>> m_pendingReplies;
};
