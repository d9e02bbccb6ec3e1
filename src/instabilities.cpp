// SPDX-License-Identifier: GPL-2.0-or-later
// Turns the warning bits of a report's exit status into translated sentences, in bit order.
#include "instabilities.h"

#include "smartdata.h"

#include <translation.h>

#include <QMetaEnum>

namespace {

// Each enumerator of SMART::Failure is tested against the report's failure flags, and those set
// are mapped here to an untranslated sentence, which from() then translates and collects. A null
// result means the flag has no sentence and adds nothing to the list: Prefail, ErrorsRecorded and
// Disk set together give two entries.
const char *textFor(SMART::Failure failure)
{
    switch (failure) {
    case SMART::Failure::Prefail:
        return Translation::noop("@label", "Prefail attributes <= threshold.");
    case SMART::Failure::PastPrefail:
        return Translation::noop("@label",
                                 "SMART status check returned 'DISK OK' but we found that some (usage or prefail) "
                                 "attributes have been <= threshold at some time in the past.");
    case SMART::Failure::ErrorsRecorded:
        return Translation::noop("@label", "The device error log contains records of errors.");
    case SMART::Failure::SelfTestErrors:
        return Translation::noop("@label",
                                 "The device self-test log contains records of errors. [ATA only] Failed self-tests "
                                 "outdated by a newer successful extended self-test are ignored.");
    // Listed by name instead of under a default, so a compiler that checks enum switches can
    // report a newly added enumerator.
    case SMART::Failure::None:
    case SMART::Failure::CmdLineParse:
    case SMART::Failure::DeviceOpen:
    case SMART::Failure::InternalCommand:
    case SMART::Failure::Disk:
        break;
    }
    return nullptr;
}

} // namespace

QStringList Instabilities::from(const SMARTData &data)
{
    QStringList list;
    const QMetaObject &meta = SMART::staticMetaObject;
    // The list follows the enumerators' declaration order. The lookup is by string, so renaming
    // the enum leaves keyCount() at 0 and the list empty.
    const QMetaEnum keys = meta.enumerator(meta.indexOfEnumerator("Failure"));
    const SMART::Failures failures = data.m_smartctl.failure();
    for (int i = 0; i < keys.keyCount(); ++i) {
        const auto failure = static_cast<SMART::Failure>(keys.value(i));
        // For the zero value None, testFlag() is true only when no flag is set; textFor() then
        // returns null.
        if (!failures.testFlag(failure)) {
            continue;
        }
        const char *text = textFor(failure);
        if (!text) {
            continue;
        }
        const QString translated = Translation::message("@label", text).toString();
        if (!translated.isEmpty()) {
            list << translated;
        }
    }
    return list;
}
