// SPDX-License-Identifier: GPL-2.0-or-later
// What a drive's state is called and what to do about it, and why a disk is not watched: the
// words the window and the command line share, translated once.
//
// Promises:
// - state() ranks a drive as the window does: Failing when its SMART self-assessment failed,
//   else Trouble when it has instabilities or an urgent early warning, else Unknown when its
//   health is not known yet, else Healthy. The enum's order is the order of urgency.
// - comesBefore() is the window's order of drives: by urgency, then by device file.
// - word(), advice() and explanation() give a state's one-word name ("Failing", "Early signs of
//   trouble", "Healthy", ...), what to do in one sentence, and why in one sentence.
// - hasRisen() is whether an early-warning record of the Health interface is worse than the
//   value the user accepted (or has none accepted): what Acknowledge would accept.
// - notWatchedReason() is, for an id of WatchRule ("unused", "filesystem", "raid",
//   "encrypted", anything else), why the monitor leaves the disk out and whether that matters,
//   in whole sentences.
// Left to the caller: the translation catalogue (platform/i18n) and the process locale.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace DriveWords {

enum class State { Failing, Trouble, Unknown, Healthy };

// known: whether the drive's health has been read (a health object with a report behind it).
State state(bool failed, const QStringList &instabilities, int urgentWarnings, bool known = true);
bool comesBefore(State left, const QString &leftPath, State right, const QString &rightPath);

QString word(State state);
QString advice(State state);
QString explanation(State state);

bool hasRisen(const QVariantMap &warning);

QString notWatchedReason(const QString &reasonId);

} // namespace DriveWords
