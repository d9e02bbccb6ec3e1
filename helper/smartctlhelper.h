// The root helper's bus object: authorises each performAction call with polkit and runs smartctl.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class SmartctlHelper : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.hubd.smart")
public:
    struct Options {
        QString smartctl;
        QString deviceDirectory = QStringLiteral("/dev");
        int smartctlTimeoutMs = 60 * 1000;
        int idleExitMs = 30 * 1000; // 0: never exit
    };

    explicit SmartctlHelper(const Options &options, QObject *parent = nullptr);

    // For the way out, once the bus name is given up: answers every call delivered until now,
    // then drained(). The idle timer stays off from here on.
    void drain();

public Q_SLOTS:
    // Replies later (delayed reply), so one slow call never holds up the others.
    Q_SCRIPTABLE QVariantMap performAction(const QString &action, const QVariantMap &arguments,
                                           const QVariantMap &details);

Q_SIGNALS:
    // No call has been in progress for the idle time.
    void idle();
    // After drain(): no call is left to answer.
    void drained();

private:
    void callStarted();
    void callEnded();

    const Options m_options;
    QTimer m_idleTimer;
    int m_activeCalls = 0;
    bool m_draining = false;
};
