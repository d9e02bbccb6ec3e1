// SPDX-License-Identifier: GPL-2.0-or-later
// Collects the monitor's debug lines (or its lines of another type) while alive, with its
// logging category's debug lines switched on when those are collected.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

class LogCapture
{
public:
    explicit LogCapture(QtMsgType type = QtDebugMsg)
    {
        lines().clear();
        captured() = type;
        if (type == QtDebugMsg) {
            QLoggingCategory::setFilterRules(QStringLiteral("org.orvo.quorle.disks.debug=true"));
        }
        previous() = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous());
        if (captured() == QtDebugMsg) {
            QLoggingCategory::setFilterRules(QString());
        }
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The captured lines of the category "org.orvo.quorle.disks", in order; kept until the next
    // capture starts.
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }

    static QtMsgType &captured()
    {
        static QtMsgType type = QtDebugMsg;
        return type;
    }

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == captured() && context.category && QByteArray(context.category) == "org.orvo.quorle.disks") {
            lines().append(message);
            return;
        }
        if (previous()) {
            previous()(type, context, message);
        }
    }
};
