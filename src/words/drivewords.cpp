// SPDX-License-Identifier: GPL-2.0-or-later
// The shared words for a drive's state, and the order of urgency they come in.
#include "drivewords.h"

#include <translation.h>

namespace DriveWords {

// Ranks a drive by what its SMART report says and turns the rank into text. state() yields the
// value that comesBefore() sorts by and that word(), advice() and explanation() each map to a
// translated message. hasRisen() and notWatchedReason() work without a state: one judges a warning
// record, the other maps an id to sentences. Nothing is kept between calls, so each text is looked
// up when it is asked for.
State state(bool failed, const QStringList &instabilities, int urgentWarnings, bool known)
{
    // Turning warnings off never calms the state: the ignore flag plays no part here.
    if (failed) {
        return State::Failing;
    }
    // Tested before known, so a drive with one urgent warning is Trouble even when known is false.
    if (!instabilities.isEmpty() || urgentWarnings > 0) {
        return State::Trouble;
    }
    return known ? State::Healthy : State::Unknown;
}

bool comesBefore(State left, const QString &leftPath, State right, const QString &rightPath)
{
    if (left != right) {
        // Compares by the enum's declaration order, so Trouble (1) comes before Unknown (2);
        // moving an enumerator changes the sort.
        return left < right;
    }
    // Plain text order: "/dev/sdaa" comes before "/dev/sdb". Equal paths give false, as a sort's
    // comparison needs.
    return leftPath < rightPath;
}

QString word(State state)
{
    // Without a default case the compiler can warn when a new state has no word. Healthy leaves
    // the switch for the last return, so every path returns a text.
    switch (state) {
    case State::Failing:
        return Translation::message("@info:status drive state", "Failing").toString();
    case State::Trouble:
        return Translation::message("@info:status drive state", "Early signs of trouble").toString();
    case State::Unknown:
        return Translation::message("@info:status drive state", "Not read yet").toString();
    case State::Healthy:
        break;
    }
    return Translation::message("@info:status drive state", "Healthy").toString();
}

QString advice(State state)
{
    switch (state) {
    case State::Failing:
        return Translation::message("@info", "Back up its data now and replace the drive.").toString();
    case State::Trouble:
        return Translation::message("@info", "Back up soon; check again.").toString();
    case State::Unknown:
        return Translation::message("@info", "Wait for the monitor's first reading.").toString();
    case State::Healthy:
        break;
    }
    return Translation::message("@info", "Nothing to do.").toString();
}

QString explanation(State state)
{
    switch (state) {
    case State::Failing:
        return Translation::message("@info", "The drive's SMART self-assessment failed: the drive itself expects to fail soon.")
            .toString();
    case State::Trouble:
        return Translation::message("@info", "The drive passed its SMART self-assessment, but its report shows signs that "
                                             "often come before a failure.")
            .toString();
    case State::Unknown:
        return Translation::message("@info", "The monitor has not read the drive's report yet.").toString();
    case State::Healthy:
        break;
    }
    return Translation::message("@info", "The drive passed its SMART self-assessment and shows no signs of trouble.")
        .toString();
}

bool hasRisen(const QVariantMap &warning)
{
    const qint64 value = warning.value(QStringLiteral("value")).toLongLong();
    // The default of -1 marks a record with nothing accepted, which the negative test below counts
    // as risen.
    const qint64 accepted = warning.value(QStringLiteral("accepted"), -1).toLongLong();
    // A listed warning holds, so a value below its threshold is a reserve running out, which
    // gets worse downwards.
    const bool downwards = value < warning.value(QStringLiteral("threshold")).toLongLong();
    // Threshold 10, accepted 8, value 5: 5 is below 10, so lower is worse, and 5 < 8 has risen.
    // Threshold 1, accepted 12, value 12: higher is worse, and 12 > 12 has not. A value equal to
    // its threshold counts upwards.
    return accepted < 0 || (downwards ? value < accepted : value > accepted);
}

// Whole sentences: each is shown on its own, why and whether it matters.
QString notWatchedReason(const QString &reasonId)
{
    if (reasonId == QLatin1String("unused")) {
        return Translation::message("@info", "It has no partition table. Nothing to worry about while it holds no data: once it "
                                             "has partitions, the monitor watches it.")
            .toString();
    }
    if (reasonId == QLatin1String("filesystem")) {
        return Translation::message("@info", "It holds a file system on the whole disk, without a partition table. This "
                                             "matters: no warning tells you of its health, so check it now and then in the "
                                             "disk utility.")
            .toString();
    }
    if (reasonId == QLatin1String("raid")) {
        return Translation::message("@info", "It is part of a RAID set. This matters unless the set's own tools watch its "
                                             "members (for Linux RAID, mdadm --monitor): they warn when one fails.")
            .toString();
    }
    if (reasonId == QLatin1String("encrypted")) {
        return Translation::message("@info", "It is encrypted as a whole. This matters: no warning tells you of its health, so "
                                             "check it now and then in the disk utility.")
            .toString();
    }
    // Reached by "other" and by every id not matched above, an empty one included, so the caller
    // always gets a sentence.
    return Translation::message("@info", "It is not a drive the monitor can read. Nothing to worry about unless it holds data "
                                         "you keep: then check it now and then in the disk utility.")
        .toString();
}

} // namespace DriveWords
