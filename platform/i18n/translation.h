// SPDX-License-Identifier: GPL-2.0-or-later
// Translation catalogue: GNU gettext, domain "quorle_disks", every message looked up in its context.
//
// Promises:
// - message() and markupMessage() look the text up under its context (gettext's msgctxt form) in
//   the installed catalogues, or, for a program run from its build tree, in the catalogues built
//   there (catalogueDirectoryFor()), or in those of setCatalogueDirectory(); the language is the one the
//   process locale selects (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as read by setlocale, which
//   QCoreApplication calls on Unix; LANGUAGE counts only when the locale is not "C"). Without a
//   translation the source text comes back unchanged. Results are UTF-8 whatever the locale.
// - arg() fills %1, %2, ... in the order given; all are replaced in one pass, so a "%2" inside the
//   value of %1 stays as it is.
// - A markup message keeps its semantic tags (<emphasis>, <filename>) and escapes every value
//   substituted into it; renderMarkup() turns such a text into rich text or plain text.
// - QtTranslator answers Qt's own lookups (QCoreApplication::translate, and so QML's
//   qsTranslate(context, text)) from the same catalogue under the same contexts; a text it has no
//   translation for is left to the next translator. It offers no plural forms.
// - pluralMessage() picks the form for its count by the catalogue's plural rule (gettext's
//   msgid_plural); without a translation, the singular for 1 and the plural otherwise.
// Left to the caller: passing string literals (a Message keeps the pointers), changing the locale
// with setlocale() when the language should change, and choosing rich or plain text for the place
// where the text is shown.
#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

namespace Translation {

inline constexpr char domain[] = "quorle_disks";

// PlainText: tags removed, entities decoded. RichText: only <i> and escaped text, the markup that
// every desktop notification service accepts in a body (<emphasis> becomes <i>, <filename> stays
// unstyled).
enum class Format { PlainText, RichText };

class Message
{
public:
    Message(const char *context, const char *text, bool markup);
    // A plain message with plural forms, chosen by count.
    Message(const char *context, const char *singular, const char *plural, quint64 count);

    // A copy with the next argument (%1 for the first call, then %2, ...) set to value.
    Message arg(const QString &value) const;
    // The translated text with its arguments; a markup message keeps its semantic tags.
    QString toString() const;

private:
    const char *m_context;
    const char *m_text;
    bool m_markup;
    const char *m_plural = nullptr;
    quint64 m_count = 0;
    QStringList m_args;
};

// Installed with QCoreApplication::installTranslator, it lets Qt and QML texts use the catalogue.
class QtTranslator : public QTranslator
{
    Q_OBJECT

public:
    explicit QtTranslator(QObject *parent = nullptr);

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;
};

// A context-qualified message.
Message message(const char *context, const char *text);
// A context-qualified message with semantic markup.
Message markupMessage(const char *context, const char *text);
// A context-qualified message in the plural form for count; count is usually also its %1.
Message pluralMessage(const char *context, const char *singular, const char *plural, quint64 count);

// Marks a text for extraction where it is written apart from its lookup; returns text unchanged.
// Look it up later with message() under the same context.
constexpr const char *noop(const char *context, const char *text)
{
    return static_cast<void>(context), text;
}

// Replaces %1 ... %99 by args in one pass; a placeholder without a value stays as it is.
QString substitute(const QString &pattern, const QStringList &args);

// Semantic markup (<emphasis>, <filename>, escaped text) as rich text or as plain text.
QString renderMarkup(const QString &markup, Format format);

// The folder of catalogues for the program at this path: the build tree's "locale" folder when
// the program lies in a build tree (a folder above it holds CMakeCache.txt) that has one, else
// the installed locale folder. The running program's own answer is the default.
QString catalogueDirectoryFor(const QString &program);

// Reads catalogues from dir (<dir>/<language>/LC_MESSAGES/quorle_disks.mo) instead of the
// default folder: tests with catalogues of their own.
void setCatalogueDirectory(const QString &dir);

} // namespace Translation
