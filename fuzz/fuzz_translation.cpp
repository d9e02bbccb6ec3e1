// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes argument substitution and markup rendering of the translation layer.
//
// The input gives a pattern (UTF-8) and up to 120 argument values. Checked:
// - substitute() equals a second substitution written with a regular expression: "%" and one or
//   two ASCII digits, the first not 0, is a placeholder; one with a value is replaced by it, once
//   and in one pass; every other character, other placeholders included, stays as it is;
// - renderMarkup() of any text equals a second renderer written with a regular expression (the
//   semantic tags and the entities it knows, read once from left to right, the rest as it is), in
//   both formats, and is never longer than its input;
// - a well-formed markup message (the pattern read as text and tags, with control characters
//   standing for the tags, every text and value escaped as Message does) renders as plain text
//   that holds no tag and is exactly the texts and values, and as rich text that holds no tag but
//   <i> and </i> and no "&" outside an entity.
// What renderMarkup() does with a "<" or "&" that is neither tag nor entity (a mistake in a
// catalogue, never produced by Message) is left as it is: that is how it is specified, tested and
// relied on ("&nbsp;" passes through); the second renderer checks that it stays so.
#include "fuzzcheck.h"

#include <translation.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

using Translation::Format;

QString fromUtf8(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size()));
}

QString referenceSubstitute(const QString &pattern, const QStringList &args)
{
    static const QRegularExpression placeholder(QStringLiteral("%([1-9][0-9]?)"));
    QString result;
    int from = 0;
    QRegularExpressionMatchIterator it = placeholder.globalMatch(pattern);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += pattern.mid(from, match.capturedStart() - from);
        const int number = match.captured(1).toInt();
        result += number <= args.size() ? args.at(number - 1) : match.captured();
        from = match.capturedEnd();
    }
    return result + pattern.mid(from);
}

QString referenceRender(const QString &markup, Format format)
{
    static const QRegularExpression token(
        QStringLiteral("</?emphasis>|</?filename>|&lt;|&gt;|&amp;|&quot;|&#39;|&apos;"));
    const auto rendered = [format](const QString &t) -> QString {
        if (t == QLatin1String("<emphasis>")) return format == Format::RichText ? QStringLiteral("<i>") : QString();
        if (t == QLatin1String("</emphasis>")) return format == Format::RichText ? QStringLiteral("</i>") : QString();
        if (t.endsWith(QLatin1String("filename>"))) return QString();
        if (format == Format::RichText) return t;
        if (t == QLatin1String("&lt;")) return QStringLiteral("<");
        if (t == QLatin1String("&gt;")) return QStringLiteral(">");
        if (t == QLatin1String("&amp;")) return QStringLiteral("&");
        if (t == QLatin1String("&quot;")) return QStringLiteral("\"");
        return QStringLiteral("'");
    };
    QString result;
    int from = 0;
    QRegularExpressionMatchIterator it = token.globalMatch(markup);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += markup.mid(from, match.capturedStart() - from) + rendered(match.captured());
        from = match.capturedEnd();
    }
    return result + markup.mid(from);
}

// Rich text as promised: no tag but <i> and </i>, every "&" the start of an entity.
bool isPromisedRichText(const QString &rich)
{
    static const QRegularExpression stray(
        QStringLiteral("<(?!i>|/i>)|(?<!<i|</i)>|&(?!lt;|gt;|amp;|quot;|#39;|apos;)"));
    return !stray.match(rich).hasMatch();
}

// The control characters that stand for tags and literal entities in a well-formed message.
struct Piece
{
    QChar control;
    QLatin1String markup;
    QLatin1String rich;
    QLatin1String plain;
};
const Piece pieces[] = {
    {QChar(0x01), QLatin1String("<emphasis>"), QLatin1String("<i>"), QLatin1String("")},
    {QChar(0x02), QLatin1String("</emphasis>"), QLatin1String("</i>"), QLatin1String("")},
    {QChar(0x03), QLatin1String("<filename>"), QLatin1String(""), QLatin1String("")},
    {QChar(0x04), QLatin1String("</filename>"), QLatin1String(""), QLatin1String("")},
    {QChar(0x05), QLatin1String("&#39;"), QLatin1String("&#39;"), QLatin1String("'")},
    {QChar(0x06), QLatin1String("&apos;"), QLatin1String("&apos;"), QLatin1String("'")},
};

// program with each control character replaced by what the piece gives, the text between escaped
// (for markup and rich text) or not.
QString expand(const QString &program, QLatin1String Piece::*form, bool escapeText)
{
    QString result;
    QString text;
    const auto flush = [&] {
        result += escapeText ? text.toHtmlEscaped() : text;
        text.clear();
    };
    for (const QChar c : program) {
        const Piece *piece = nullptr;
        for (const Piece &p : pieces) {
            if (p.control == c) {
                piece = &p;
            }
        }
        if (piece) {
            flush();
            result += piece->*form;
        } else {
            text += c;
        }
    }
    flush();
    return result;
}

void checkWellFormedMessage(const QString &program, const QStringList &values)
{
    QStringList escaped;
    for (const QString &value : values) {
        escaped << value.toHtmlEscaped(); // what Message::arg does for a markup message
    }
    // A control character in a value would read as a tag in the expected texts below.
    for (const QString &value : values) {
        for (const Piece &p : pieces) {
            if (value.contains(p.control)) {
                return;
            }
        }
    }
    const QString markup = Translation::substitute(expand(program, &Piece::markup, true), escaped);

    // Substituting before rendering is what the message does; the placeholders fall where the
    // control characters leave them, just as the tags do.
    const QString plain = Translation::renderMarkup(markup, Format::PlainText);
    const QString expectedPlain = expand(Translation::substitute(program, values), &Piece::plain, false);
    FUZZ_CHECK(plain == expectedPlain, markup, plain);

    const QString rich = Translation::renderMarkup(markup, Format::RichText);
    const QString expectedRich = expand(Translation::substitute(program.toHtmlEscaped(), escaped), &Piece::rich, false);
    FUZZ_CHECK(rich == expectedRich, markup, rich);
    FUZZ_CHECK(isPromisedRichText(rich), markup, rich);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int count = input.ConsumeIntegralInRange(0, 120);
    QStringList args;
    for (int i = 0; i < count; ++i) {
        // The first few values from the input, the rest distinct and short.
        args << (i < 6 ? fromUtf8(input.ConsumeRandomLengthString(64)) : QStringLiteral("<%1>").arg(i + 1));
    }
    const QString pattern = fromUtf8(input.ConsumeRemainingBytesAsString());

    const QString substituted = Translation::substitute(pattern, args);
    FUZZ_CHECK(substituted == referenceSubstitute(pattern, args), pattern, substituted);

    for (const Format format : {Format::PlainText, Format::RichText}) {
        const QString rendered = Translation::renderMarkup(pattern, format);
        FUZZ_CHECK(rendered == referenceRender(pattern, format), pattern, rendered);
        FUZZ_CHECK(rendered.size() <= pattern.size(), pattern, rendered);
    }

    checkWellFormedMessage(pattern, args);
    return 0;
}
