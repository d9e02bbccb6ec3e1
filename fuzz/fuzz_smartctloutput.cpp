// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes taking smartctl's text report out of its JSON report: the rest is the report as it was.
//
// Checked for every input taken as smartctl's output: a split is given only when the bytes are a
// JSON object whose "smartctl" object holds an array "output" of strings, and always when the
// names of both objects are written once and plainly; the report left parses to the same object
// without that member and is shorter, and the text is the lines, each with its newline.
#include "fuzzcheck.h"

#include <smartctloutput.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>

namespace {

// Whether a name of the object may be written more than once in the input (as a name anywhere:
// an overestimate, which only excuses a refusal).
bool mayRepeatAName(const QByteArray &input, const QJsonObject &object)
{
    // Compared as bytes: a name may hold any of them, NULs and control characters among them.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QByteArray quoted = '"' + it.key().toUtf8() + '"';
        int count = 0;
        for (int at = input.indexOf(quoted); at >= 0 && count < 2; at = input.indexOf(quoted, at + 1)) {
            int next = at + quoted.size();
            while (next < input.size() && QByteArrayLiteral(" \t\n\r").contains(input.at(next))) {
                ++next;
            }
            count += next < input.size() && input.at(next) == ':' ? 1 : 0;
        }
        if (count == 2) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    // Qt 5.15's parser never frees the earlier value of a key that an object repeats when that
    // value is an object or an array; smartctl writes each key once, and the leak is Qt's, so what
    // the parser allocates is not counted.
    __lsan_disable();
    const std::optional<SplitReport> split = splitOutput(input);
    const QJsonDocument document = QJsonDocument::fromJson(input);
    __lsan_enable();
    QJsonObject smartctl = document.object().value(QLatin1String("smartctl")).toObject();
    const QJsonValue output = smartctl.value(QLatin1String("output"));
    bool lines = output.isArray();
    QString text;
    for (const QJsonValue &line : output.toArray()) {
        lines = lines && line.isString();
        text += line.toString() + QLatin1Char('\n');
    }
    if (!split) {
        // Refused: no such array, or names that escapes or repeats may hide.
        FUZZ_CHECK(!lines || input.contains('\\') || input.count("\"output\"") != 1 || input.count("\"smartctl\"") != 1
                       || mayRepeatAName(input, document.object()) || mayRepeatAName(input, smartctl),
                   input, "no split");
        return 0;
    }
    FUZZ_CHECK(lines, input, split->report);
    FUZZ_CHECK(split->text == text, input, split->text);
    FUZZ_CHECK(split->report.size() < input.size(), input, split->report);
    QJsonParseError error;
    __lsan_disable();
    const QJsonDocument left = QJsonDocument::fromJson(split->report, &error);
    __lsan_enable();
    FUZZ_CHECK(error.error == QJsonParseError::NoError && left.isObject(), input, split->report);
    QJsonObject expected = document.object();
    smartctl.remove(QLatin1String("output"));
    expected.insert(QLatin1String("smartctl"), smartctl);
    FUZZ_CHECK(left.object() == expected, input, split->report);
    return 0;
}
