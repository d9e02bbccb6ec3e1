// SPDX-License-Identifier: GPL-2.0-or-later
// The record of one monitored drive, and the object published on the bus for it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class HardwareDevice;

class Device : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvo.hubd.smart.Device")
    Q_PROPERTY(QString udi READ udi CONSTANT)
    Q_PROPERTY(QString product READ product CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QStringList instabilities READ instabilities WRITE setInstabilities NOTIFY instabilitiesChanged)
    Q_PROPERTY(bool failed READ failed WRITE setFailed NOTIFY failedChanged)
    Q_PROPERTY(bool ignore READ ignore WRITE setIgnore NOTIFY ignoreChanged)
    Q_PROPERTY(QString advancedReport READ advancedReport NOTIFY advancedReportChanged)

public:
    Device(const QString &udi, const QString &product, const QString &path, QObject *parent = nullptr);
    // Identity and block-device file from a storage volume of the hardware layer.
    explicit Device(const HardwareDevice &device, QObject *parent = nullptr);

    bool operator==(const Device &other) const;

    QString udi() const;
    QString product() const;
    QString path() const;
    QStringList instabilities() const;
    bool failed() const;
    bool ignore() const;
    QString advancedReport() const;

    // Each writer signals only a real change. setIgnore stores the choice before it takes it; a
    // choice that cannot be stored is not taken (a warning, no signal, ignore() unchanged).
    void setFailed(bool failed);
    void setIgnore(bool ignored);
    void setInstabilities(const QStringList &instabilities);
    void setAdvancedReport(const QString &report);

Q_SIGNALS:
    void advancedReportChanged();
    void instabilitiesChanged();
    void failedChanged();
    void ignoreChanged();

private:
    const QString m_udi;
    const QString m_product;
    const QString m_path;
    QStringList m_instabilities;
    bool m_failed = false;
    bool m_ignored = false;
    QString m_advancedReport;
};
