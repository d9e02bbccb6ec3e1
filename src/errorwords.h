// SPDX-License-Identifier: GPL-2.0-or-later
// What a failed call to the monitor means, said for a person: what happened and what to do, with
// the technical text kept apart. One table for every client of the monitor (the window; the
// command line can say the same).
//
// Promises:
// - forCall(name, message) is the failure of a call of the monitor's objects (Refresh,
//   Acknowledge, the self-test methods, History) as the reply gives it. Its `words` are one
//   translated sentence, what happened and then, after a colon or a semicolon, what to do; its
//   `details` are the technical text, "<name>: <message>".
// - It knows the session bus's errors (the monitor not running, no answer in time, an object or
//   method it does not have), the monitor's own reasons of org.orvo.hubd.smart.Error.Failed (in
//   English, or as the monitor translated them into the same language), and the errors of the
//   root helper and of the system bus that the monitor passes on in such a message, whose name it
//   puts first ("org.freedesktop.DBus.Error.ServiceUnknown: The name ... was not provided by any
//   .service files": the helper is not installed).
// - passedOn(name, message) is how the monitor passes on an error of the helper or of the system
//   bus in the message of its own org.orvo.hubd.smart.Error.Failed: the name, then ": " and the
//   message when there is one (a message that is only the name again is left out; without a
//   name, the message alone). forCall() reads it back.
// - forMonitorStart(name, message) is the failure of starting the monitor through the session
//   bus (StartServiceByName), said the same way.
// - An error it does not know gets general words, with the whole text in `details`: nothing the
//   bus said is lost. No I/O.
// Left to the caller: showing `details` one step away from the words (a disclosure); the
// translation catalogue and the locale.
#pragma once

#include <QString>

namespace ErrorWords {

struct Said {
    QString words;
    QString details;
};

Said forCall(const QString &name, const QString &message);
QString passedOn(const QString &name, const QString &message);
Said forMonitorStart(const QString &name, const QString &message);

} // namespace ErrorWords
