// SPDX-License-Identifier: GPL-2.0-or-later
// Collects the monitor's debug lines while alive, with its logging category switched on.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("org.orvo.quorle.disks.debug=true"));
        previous() = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous());
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The debug lines of the category "org.orvo.quorle.disks", in order.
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

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg && context.category && QByteArray(context.category) == "org.orvo.quorle.disks") {
            lines().append(message);
            return;
        }
        if (previous()) {
            previous()(type, context, message);
        }
    }
};
