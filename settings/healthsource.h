// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's health objects (org.orvo.hubd.smart.Health below /modules/smart/health of
// org.orvo.hubd5) for the settings window: one DriveHealthState per drive, by UDI.
//
// Promises:
// - Fetched with GetManagedObjects whenever the name gains an owner, kept current from
//   InterfacesAdded, InterfacesRemoved and PropertiesChanged. `available` is true while the
//   monitor publishes the health object manager (false: none running, or an older monitor).
// - drive(udi) returns the same object for a UDI for as long as the source lives (created on the
//   first call; owned by the source), so QML bindings never dangle. Its `known` is true while the
//   monitor publishes that drive's health object. When it goes (the drive unplugged, the monitor
//   stopped), every value stays as last seen, until the monitor publishes the drive again.
// - Every text is the window's own, in the window's language, made from the ids and values on
//   the bus (HealthWords, CounterNames): a warning's "text", the selfTest record's "text", the
//   counters' names, explanations and values, smartctl's signs, the self-test log.
// - `changed(udi)` after any value of that drive changed (for sorting).
// Left to the caller: what to show for unknown values; running the event loop.
#pragma once

#include <QDBusMessage>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class HealthSource;
class OrgFreedesktopDBusObjectManagerInterface;
namespace ErrorWords {
struct Said;
}

// One drive's health as the monitor publishes it, plus what the window derives from it. Numbers
// are unknown as on the bus (-1, temperatures -1000); texts empty.
class DriveHealthState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString udi READ udi CONSTANT)
    Q_PROPERTY(bool known READ known NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString serial READ serial NOTIFY changed)
    Q_PROPERTY(QString firmware READ firmware NOTIFY changed)
    Q_PROPERTY(qint64 capacity READ capacity NOTIFY changed)
    Q_PROPERTY(int temperature READ temperature NOTIFY changed)
    Q_PROPERTY(int temperatureWarning READ temperatureWarning NOTIFY changed)
    Q_PROPERTY(bool hot READ hot NOTIFY changed)
    Q_PROPERTY(qint64 powerOnHours READ powerOnHours NOTIFY changed)
    Q_PROPERTY(QDateTime lastRead READ lastRead NOTIFY changed)
    Q_PROPERTY(QVariantList warnings READ warnings NOTIFY changed)
    Q_PROPERTY(int urgentCount READ urgentCount NOTIFY changed)
    Q_PROPERTY(QVariantList attributes READ attributes NOTIFY changed)
    Q_PROPERTY(QVariantList selfTests READ selfTests NOTIFY changed)
    Q_PROPERTY(QStringList signs READ signs NOTIFY changed)
    Q_PROPERTY(QStringList signTexts READ signTexts NOTIFY changed)
    Q_PROPERTY(QVariantList selfTestLog READ selfTestLog NOTIFY changed)
    Q_PROPERTY(QVariantList newestSelfTests READ newestSelfTests NOTIFY changed)
    Q_PROPERTY(QString extendedFailure READ extendedFailure NOTIFY changed)
    Q_PROPERTY(int wearUsed READ wearUsed NOTIFY changed)
    Q_PROPERTY(bool hasAccepted READ hasAccepted NOTIFY changed)
    Q_PROPERTY(int percentageUsed READ percentageUsed NOTIFY changed)
    Q_PROPERTY(int availableSpare READ availableSpare NOTIFY changed)
    Q_PROPERTY(int availableSpareThreshold READ availableSpareThreshold NOTIFY changed)
    Q_PROPERTY(QVariantMap selfTest READ selfTest NOTIFY changed)
    Q_PROPERTY(QVariantMap selfTestMinutes READ selfTestMinutes NOTIFY changed)
    Q_PROPERTY(bool asleep READ asleep NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString errorDetails READ errorDetails NOTIFY changed)

public:
    QString udi() const;
    bool known() const;
    // The monitor's health object of the drive; empty while it publishes none.
    QString objectPath() const;
    QString kind() const;
    QString serial() const;
    QString firmware() const;
    qint64 capacity() const;
    int temperature() const;
    int temperatureWarning() const;
    bool hot() const;
    qint64 powerOnHours() const;
    QDateTime lastRead() const;
    // The bus records as maps, each with "worse": its value beyond the accepted one (or none
    // accepted), and "text" the window's sentence of it.
    QVariantList warnings() const;
    int urgentCount() const;
    // The bus records, each also with "label" (its readable name), "explanation" (a line),
    // "valueText" (its raw value in its unit), "warning" (an early warning reads it) and, of ATA
    // ones, "failed".
    QVariantList attributes() const;
    QVariantList selfTests() const;
    // smartctl's own signs by id (the bus's "signs"), and a sentence for each (HealthWords).
    QStringList signs() const;
    QStringList signTexts() const;
    // The self-test log in words (HealthWords::selfTestLog): every test, the newest of each type,
    // and a sentence when the newest extended test failed.
    QVariantList selfTestLog() const;
    QVariantList newestSelfTests() const;
    QString extendedFailure() const;
    // The rated life used in per cent: NVMe's percentage used, an ATA SSD's wear attribute; -1 unknown.
    int wearUsed() const;
    // Some warning has a value the user accepted (which ForgetAccepted() forgets).
    bool hasAccepted() const;
    int percentageUsed() const;
    int availableSpare() const;
    int availableSpareThreshold() const;
    // The drive's self-test now, as the bus has it: "state" ("none" when unknown), "type",
    // "percentRemaining", "failingLba", "finding", "text" (the window's sentence).
    QVariantMap selfTest() const;
    // The drive's own estimate per test type ("short", "extended", "conveyance"), in minutes.
    QVariantMap selfTestMinutes() const;
    // The last periodic read found the drive asleep and left it so.
    bool asleep() const;
    // A StartSelfTest or AbortSelfTest of this object is outstanding.
    bool starting() const;
    // A Refresh of this object is outstanding.
    bool busy() const;
    // Why the last call of this object (Refresh, Acknowledge, ForgetAccepted, a self-test) failed,
    // in words, and what to do (ErrorWords); empty after a success. errorDetails(): the bus's
    // technical text.
    QString error() const;
    QString errorDetails() const;

    // Refresh() with interactive authorization allowed, waited for as long as the monitor reads.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void acknowledge();
    Q_INVOKABLE void forgetAccepted();
    // StartSelfTest(type) ("short", "extended", "conveyance") and AbortSelfTest(), with
    // interactive authorization allowed; the error in words on failure.
    Q_INVOKABLE void startSelfTest(const QString &type);
    Q_INVOKABLE void abortSelfTest();

Q_SIGNALS:
    void changed();
    void refreshed();
    void failed(const QString &error);

private:
    friend class HealthSource;

    struct Values {
        QString kind = QStringLiteral("unknown");
        QString serial;
        QString firmware;
        qint64 capacity = -1;
        int temperature = -1000;
        int temperatureWarning = -1000;
        qint64 powerOnHours = -1;
        QDateTime lastRead;
        QVariantList warnings;
        int urgentCount = 0;
        QVariantList attributes;
        QVariantList selfTests;
        QStringList signs;
        QStringList signTexts;
        QVariantList selfTestLog;
        QVariantList newestSelfTests;
        QString extendedFailure;
        int wearUsed = -1;
        bool hasAccepted = false;
        int percentageUsed = -1;
        int availableSpare = -1;
        int availableSpareThreshold = -1;
        QVariantMap selfTest;
        QVariantMap selfTestMinutes;
        bool asleep = false;

        bool operator==(const Values &other) const;
    };

    DriveHealthState(const QString &udi, HealthSource *source);

    // The values and the window's words of what the monitor publishes.
    static Values valuesOf(const QVariantMap &published);

    // What the monitor publishes now; path empty: nothing, the last values kept.
    // Says so (changed) only when notify, so a new state object signals nothing.
    void show(const QString &path, const QVariantMap &published, bool notify = true);
    void call(const QString &method, const QVariantList &arguments = {});
    void finish(const QString &method, const QDBusMessage &reply);
    void setError(const ErrorWords::Said &error);

    HealthSource *const m_source;
    const QString m_udi;
    QString m_path;
    Values m_values;
    int m_refreshes = 0;
    int m_selfTestCalls = 0;
    QString m_error;
    QString m_errorDetails;
};

class HealthSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit HealthSource(QObject *parent = nullptr);
    ~HealthSource() override;

    bool available() const;
    Q_INVOKABLE DriveHealthState *drive(const QString &udi);

Q_SIGNALS:
    void availableChanged();
    void changed(const QString &udi);

private Q_SLOTS:
    // Old-style slot: QDBusConnection::connect takes no member-function pointer.
    void propertiesChanged(const QString &interface, const QVariantMap &changedProperties,
                           const QStringList &invalidatedProperties, const QDBusMessage &message);

private:
    friend class DriveHealthState;

    struct Published {
        QString path;
        QVariantMap values;
    };

    void fetch();
    void publish(const QString &path, const QVariantMap &values, bool replace);
    void unpublish(const QString &path);
    void forgetAll();
    void setAvailable(bool available);
    // Hands what is published of udi to its state object, if it has one, and says so.
    void apply(const QString &udi);

    OrgFreedesktopDBusObjectManagerInterface *m_manager = nullptr;
    QHash<QString, Published> m_published; // by UDI
    QHash<QString, QString> m_udiByPath;
    QHash<QString, DriveHealthState *> m_drives; // children, by UDI
    bool m_available = false;
    // Counts fetches and owner losses: a reply of an earlier one is stale.
    quint64 m_generation = 0;
};
