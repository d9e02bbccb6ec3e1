// SPDX-License-Identifier: GPL-2.0-or-later
// smartctl's text report inside its JSON report: with `o` among its --json flags, smartctl 7
// puts the lines of its plain-text output in the array smartctl.output.
//
// splitOutput() takes that array out of a JSON report. The report it gives back is the same
// bytes less the member and one comma beside it, so whoever reads it gets exactly what smartctl
// wrote otherwise; the text is the lines, each ending with a newline, as the plain-text run
// prints them. It gives nothing when the bytes are no JSON object, or hold no such array of
// strings (an older smartctl), or when the report or its smartctl object names a member twice or
// with an escape (which smartctl never does): then the text must come from a plain-text run.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct SplitReport {
    QByteArray report;
    QString text;
};

std::optional<SplitReport> splitOutput(const QByteArray &json);
