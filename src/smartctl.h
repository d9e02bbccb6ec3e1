// Report runners: the interface the monitor asks for SMART reports.
#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QString>

class AbstractSMARTCtl : public QObject
{
    Q_OBJECT
public:
    ~AbstractSMARTCtl() override = default;
    // Asks for one report of the drive at devicePath; answered by exactly one finished().
    virtual void run(const QString &devicePath) = 0;

Q_SIGNALS:
    // document is null when nothing usable came back; textDocument is the text report.
    void finished(const QString &devicePath, const QJsonDocument &document, const QString &textDocument) const;

protected:
    AbstractSMARTCtl() = default;

private:
    Q_DISABLE_COPY(AbstractSMARTCtl)
};
