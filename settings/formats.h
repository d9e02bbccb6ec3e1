// SPDX-License-Identifier: GPL-2.0-or-later
// The window's words for numbers, sizes, durations and times, QML singleton "Formats".
//
// Promises:
// - Every text is translated through the catalogue, with plural forms where a count is shown, and
//   numbers are grouped by the locale ("1,975").
// - An unknown value (a negative count or size, an invalid time) gives an empty text, so the page
//   can say "unknown" in its own words instead of showing a figure that looks real.
// Left to the caller: what to show in place of an empty text.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

class Formats : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A drive's state ("failing", "trouble", "healthy", as DriveState.qml names them), ranked by
    // the rule the list and the command line use.
    Q_INVOKABLE QString stateKind(bool failed, const QStringList &instabilities, int urgentWarnings) const;
    // A state by that name in the words the command line shares: its one word, what to do, and why.
    Q_INVOKABLE QString stateWord(const QString &kind) const;
    Q_INVOKABLE QString stateAdvice(const QString &kind) const;
    Q_INVOKABLE QString stateExplanation(const QString &kind) const;
    // A count with the locale's grouping.
    Q_INVOKABLE QString number(qint64 value) const;
    // A size in bytes in decimal units, as drives are sold: "500 GB", "1.02 TB".
    Q_INVOKABLE QString dataSize(qint64 bytes) const { return formatDataSize(bytes); }
    static QString formatDataSize(qint64 bytes);
    // Hours powered on as a person says them: "3 years, 45 days", "12 days", "5 hours".
    Q_INVOKABLE QString powerOnTime(qint64 hours) const { return formatPowerOnTime(hours); }
    static QString formatPowerOnTime(qint64 hours);
    // A percentage as the locale writes it ("10%"), as every text of the window and the monitor does.
    Q_INVOKABLE QString percent(qint64 value) const;
    // How long ago a moment was: "just now", "5 minutes ago", "2 days ago".
    Q_INVOKABLE QString ago(const QDateTime &moment) const;
    // ago() measured from `now` instead of the clock; for tests and for a view that ticks.
    static QString agoFrom(const QDateTime &moment, const QDateTime &now);
    // A day as a person writes it, in local time and as the warnings' sentences do: "28 December",
    // with the year when it is not this year's ("3 March 2024").
    Q_INVOKABLE QString date(const QDateTime &moment) const;
    // date() with `now` for this year.
    static QString dateFrom(const QDateTime &moment, const QDateTime &now);
};
