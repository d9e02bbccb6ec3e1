// SPDX-License-Identifier: GPL-2.0-or-later
// Runs diskhealth_deviceserver for a test and sends it commands (see deviceserver.cpp).
#pragma once

#include <QProcess>
#include <QStringList>

class DeviceServerProcess
{
public:
    ~DeviceServerProcess() { stop(); }

    bool start(const QStringList &args = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(DISKHEALTH_DEVICESERVER), args);
        return m_process.waitForStarted(10000) && readLine() == QLatin1String("ready");
    }

    // Sends one command of tab-separated fields; true when the server answered "ok".
    bool command(const QStringList &fields)
    {
        m_process.write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
        return readLine() == QLatin1String("ok");
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QString readLine()
    {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(30000)) {
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QProcess m_process;
};
