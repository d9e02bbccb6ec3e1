// SPDX-License-Identifier: GPL-2.0-or-later
// A plug-in built for an older module interface: the host must refuse it without running it.
#include <QObject>
#include <QtPlugin>

#include <cstdlib>

class WrongVersionModule : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.orvo.hubd5.Module/0")

public:
    // Never reached when the host checks the interface id first.
    WrongVersionModule() { std::abort(); }
};

#include "wrongversionmodule.moc"
