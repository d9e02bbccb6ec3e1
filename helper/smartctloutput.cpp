// SPDX-License-Identifier: GPL-2.0-or-later
// Takes smartctl's text report out of its JSON report, leaving the other bytes as they were.
#include "smartctloutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// Where one member of an object is in the bytes: [start, end) from its key to the end of its
// value, and the commas before and after it (-1 when it is first, or last).
struct MemberSpan {
    int start = -1;
    int valueStart = -1;
    int end = -1;
    int commaBefore = -1;
    int commaAfter = -1;
};

// Walks bytes that QJsonDocument already found to be valid JSON, so it checks no syntax.
// Re-serialising with QJsonDocument instead would sort the keys and round large integers to
// doubles: the report would no longer be the one smartctl wrote.
class Scanner
{
public:
    explicit Scanner(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    // The member named key of the object that starts at position open, when the object names
    // each of its members once and without escapes: an escape may spell the key ("\u006futput"
    // is "output"), and which of two members of one name a reader takes is its own business (Qt
    // 5's parser even takes another one once a member between them is gone).
    std::optional<MemberSpan> member(int open, const QByteArray &key) const
    {
        std::optional<MemberSpan> found;
        QSet<QByteArray> names;
        int position = skipSpace(open + 1);
        int comma = -1;
        while (at(position) == '"') {
            MemberSpan span;
            span.start = position;
            span.commaBefore = comma;
            const int keyEnd = skipString(position);
            const QByteArray name = m_bytes.mid(position + 1, keyEnd - position - 2);
            if (name.contains('\\') || names.contains(name)) {
                return std::nullopt;
            }
            names.insert(name);
            const bool match = name == key;
            span.valueStart = skipSpace(skipSpace(keyEnd) + 1); // past the colon
            span.end = skipValue(span.valueStart);
            position = skipSpace(span.end);
            comma = at(position) == ',' ? position : -1;
            span.commaAfter = comma;
            if (match) {
                found = span;
            }
            if (comma < 0) {
                break;
            }
            position = skipSpace(position + 1);
        }
        return found;
    }

    int skipSpace(int position) const
    {
        while (position < m_bytes.size()
               && (at(position) == ' ' || at(position) == '\t' || at(position) == '\n' || at(position) == '\r')) {
            ++position;
        }
        return position;
    }

    char at(int position) const { return position < m_bytes.size() ? m_bytes.at(position) : '\0'; }

private:
    // From an opening quote to just past its closing one.
    int skipString(int position) const
    {
        for (++position; position < m_bytes.size(); ++position) {
            if (at(position) == '\\') {
                ++position;
            } else if (at(position) == '"') {
                return position + 1;
            }
        }
        return position;
    }

    int skipValue(int position) const
    {
        if (at(position) == '"') {
            return skipString(position);
        }
        if (at(position) == '{' || at(position) == '[') {
            int depth = 0;
            while (position < m_bytes.size()) {
                const char c = at(position);
                if (c == '"') {
                    position = skipString(position);
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return position + 1;
                }
                ++position;
            }
            return position;
        }
        // A number, true, false or null: up to what follows it in its object or array.
        while (position < m_bytes.size() && !QByteArrayLiteral(",}] \t\n\r").contains(at(position))) {
            ++position;
        }
        return position;
    }

    const QByteArray &m_bytes;
};

} // namespace

std::optional<SplitReport> splitOutput(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonValue output = document.object().value(QLatin1String("smartctl")).toObject().value(QLatin1String("output"));
    if (!output.isArray()) {
        return std::nullopt;
    }
    SplitReport split;
    for (const QJsonValue &line : output.toArray()) {
        if (!line.isString()) {
            return std::nullopt;
        }
        split.text += line.toString();
        split.text += QLatin1Char('\n');
    }

    const Scanner scanner(json);
    const std::optional<MemberSpan> smartctl = scanner.member(scanner.skipSpace(0), QByteArrayLiteral("smartctl"));
    if (!smartctl || scanner.at(smartctl->valueStart) != '{') {
        return std::nullopt;
    }
    const std::optional<MemberSpan> member = scanner.member(smartctl->valueStart, QByteArrayLiteral("output"));
    if (!member) {
        return std::nullopt; // names with escapes, or a name twice: not as smartctl writes it
    }
    // The member with the comma that follows it, or else the one before it: what is left is
    // the object as it would be without the member.
    int from = member->start;
    int to = member->end;
    if (member->commaAfter >= 0) {
        to = member->commaAfter + 1;
    } else if (member->commaBefore >= 0) {
        from = member->commaBefore;
    }
    split.report = json.left(from) + json.mid(to);
    return split;
}
