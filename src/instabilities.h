// SPDX-License-Identifier: GPL-2.0-or-later
// The translated instability texts of a report: the warning signs of its exit status.
#pragma once

#include <QStringList>

class SMARTData;

namespace Instabilities {
QStringList from(const SMARTData &data);
}
