// SPDX-License-Identifier: GPL-2.0-or-later
// A module that cannot be loaded: it needs a symbol that no library provides.
#include "hubd5module.h"

#include <QObject>

extern "C" int hubd5_test_symbol_that_does_not_exist();

class UnresolvedModule : public QObject, public Hubd5Module
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID Hubd5Module_iid)
    Q_INTERFACES(Hubd5Module)

public:
    void start() override { hubd5_test_symbol_that_does_not_exist(); }
};

#include "unresolvedmodule.moc"
