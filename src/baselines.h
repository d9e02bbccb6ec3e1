// SPDX-License-Identifier: GPL-2.0-or-later
// Baselines: per drive, the early-warning counters the user accepted and the values last
// notified, and from them which warnings of a new read call for a notification.
//
// Promises:
// - update() takes the warnings of one completed read and returns the urgent ones that worsened,
//   in their order: one that holds with no reference yet, or whose value is worse than its
//   reference, the worse of the value accepted and the value last notified. Worse is higher, and
//   for a reserve running out (Warning::whileBelow) lower. Those values become the ones
//   last notified. A drive with no history so warns once on its first read if it shows signs, and
//   a repeat read of the same counters returns nothing.
// - A warning missing from a read has cleared: its notified value is forgotten and its accepted
//   value kept, so when it comes back it notifies again if worse than the accepted value (at
//   all, without one).
// - acknowledge() accepts the counters given (today's) as the drive's baseline and forgets its
//   notified values. It is committed before it returns and taken only when written: it returns
//   whether it was. When the file holds just that already (the same counters accepted, none
//   notified), nothing is written and it returns true. accepted() gives the counters accepted
//   for a drive (none without a baseline).
// - forgetAccepted() undoes acknowledge(): the drive's accepted counters are forgotten, and the
//   urgent warnings given (today's) count as notified at their values, worse ones kept, so that
//   nothing notifies at once and a warning that worsens, or clears and comes back, notifies as it
//   did before anything was accepted. Committed and taken as acknowledge() is; a drive with
//   nothing accepted is left as it is and it returns true.
// - A drive's state is one entry of the monitor's configuration file (group "Baselines", key the
//   UDI, value a JSON text), so every change is committed whole and the ignore choices are left
//   as they are. An entry that does not read as a baseline counts as no history, for that drive
//   alone. Notified values that could not be written are still kept by this object: a failed
//   write does not repeat a notification while the monitor runs.
// Left to the caller: passing the warnings of completed reads only, raising the notifications,
// being the only writer of the group while this object lives, and one thread.
#pragma once

#include "judging/earlywarnings.h"

#include <QHash>
#include <QString>
#include <QVector>

class Baselines
{
public:
    Baselines();
    ~Baselines();
    Baselines(const Baselines &) = delete;
    Baselines &operator=(const Baselines &) = delete;

    QVector<EarlyWarnings::Warning> update(const QString &udi, const QVector<EarlyWarnings::Warning> &warnings);
    bool acknowledge(const QString &udi, const QVector<EarlyWarnings::Warning> &warnings);
    bool forgetAccepted(const QString &udi, const QVector<EarlyWarnings::Warning> &warnings);
    // Counter values by warning id.
    QHash<QString, qint64> accepted(const QString &udi);

private:
    using Counters = QHash<QString, qint64>;
    struct Entry {
        Counters accepted;
        Counters notified;
        // Whether the file holds this entry as it is here (not after a failed write, nor when
        // the file's entry could not be read).
        bool inFile = true;
    };

    Entry &entry(const QString &udi);

    QHash<QString, Entry> m_entries;
};
