// SPDX-License-Identifier: GPL-2.0-or-later
// gettext lookups with context, one-pass argument substitution and semantic markup rendering.
#include "translation.h"

#include <installpaths.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libintl.h>

namespace {

QByteArray &catalogueDirectory()
{
    // The running program's own file, found once: /proc/self/exe names it whatever the
    // current folder or argv[0] say.
    static QByteArray dir = QFile::encodeName(
        Translation::catalogueDirectoryFor(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()));
    return dir;
}

void bindDomain()
{
    bindtextdomain(Translation::domain, catalogueDirectory().constData());
    // Catalogues are UTF-8 and so is every result, also in an ASCII locale.
    bind_textdomain_codeset(Translation::domain, "UTF-8");
}

// The translation of text under context, or a null string when the catalogue has none.
QString translationOf(const char *context, const char *text)
{
    static const bool bound = (bindDomain(), true);
    Q_UNUSED(bound)
    // gettext's msgctxt form: the context and the text joined by EOT.
    const QByteArray key = QByteArray(context) + '\004' + text;
    const char *translated = dgettext(Translation::domain, key.constData());
    if (translated == key.constData() || qstrcmp(translated, key.constData()) == 0) {
        return QString();
    }
    return QString::fromUtf8(translated);
}

// The translation of the form for count, or the untranslated form (singular for 1) without one.
QString pluralLookUp(const char *context, const char *singular, const char *plural, quint64 count)
{
    static const bool bound = (bindDomain(), true);
    Q_UNUSED(bound)
    const QByteArray key = QByteArray(context) + '\004' + singular;
    // ngettext answers with one of its own arguments when the catalogue has no translation.
    const char *translated = dngettext(Translation::domain, key.constData(), plural, count);
    if (translated == key.constData() || qstrcmp(translated, key.constData()) == 0) {
        return QString::fromUtf8(singular);
    }
    return QString::fromUtf8(translated);
}

QString lookUp(const char *context, const char *text)
{
    const QString translated = translationOf(context, text);
    return translated.isNull() ? QString::fromUtf8(text) : translated;
}

} // namespace

namespace Translation {

Message::Message(const char *context, const char *text, bool markup)
    : m_context(context)
    , m_text(text)
    , m_markup(markup)
{
}

Message::Message(const char *context, const char *singular, const char *plural, quint64 count)
    : m_context(context)
    , m_text(singular)
    , m_markup(false)
    , m_plural(plural)
    , m_count(count)
{
}

Message Message::arg(const QString &value) const
{
    Message copy = *this;
    copy.m_args << (m_markup ? value.toHtmlEscaped() : value);
    return copy;
}

QString Message::toString() const
{
    const QString pattern = m_plural ? pluralLookUp(m_context, m_text, m_plural, m_count) : lookUp(m_context, m_text);
    return substitute(pattern, m_args);
}

QtTranslator::QtTranslator(QObject *parent)
    : QTranslator(parent)
{
}

QString QtTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    if (!context || !sourceText) {
        return QString();
    }
    return translationOf(context, sourceText);
}

bool QtTranslator::isEmpty() const
{
    return false;
}

Message message(const char *context, const char *text)
{
    return Message(context, text, false);
}

Message markupMessage(const char *context, const char *text)
{
    return Message(context, text, true);
}

Message pluralMessage(const char *context, const char *singular, const char *plural, quint64 count)
{
    return Message(context, singular, plural, count);
}

QString substitute(const QString &pattern, const QStringList &args)
{
    // ASCII digits only: a translation may put another script's digit right after a placeholder.
    const auto digitAt = [&pattern](int i) {
        const QChar c = i < pattern.size() ? pattern.at(i) : QChar();
        return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? c.unicode() - '0' : -1;
    };
    QString result;
    result.reserve(pattern.size());
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && digitAt(i + 1) > 0) {
            int number = digitAt(i + 1);
            int length = 2;
            if (digitAt(i + 2) >= 0) {
                number = number * 10 + digitAt(i + 2);
                length = 3;
            }
            if (number <= args.size()) {
                result += args.at(number - 1);
                i += length - 1;
                continue;
            }
        }
        result += c;
    }
    return result;
}

QString renderMarkup(const QString &markup, Format format)
{
    struct Replacement
    {
        QLatin1String from;
        QLatin1String rich;
        QLatin1String plain;
    };
    static const Replacement replacements[] = {
        {QLatin1String("<emphasis>"), QLatin1String("<i>"), QLatin1String("")},
        {QLatin1String("</emphasis>"), QLatin1String("</i>"), QLatin1String("")},
        {QLatin1String("<filename>"), QLatin1String(""), QLatin1String("")},
        {QLatin1String("</filename>"), QLatin1String(""), QLatin1String("")},
        {QLatin1String("&lt;"), QLatin1String("&lt;"), QLatin1String("<")},
        {QLatin1String("&gt;"), QLatin1String("&gt;"), QLatin1String(">")},
        {QLatin1String("&amp;"), QLatin1String("&amp;"), QLatin1String("&")},
        {QLatin1String("&quot;"), QLatin1String("&quot;"), QLatin1String("\"")},
        {QLatin1String("&#39;"), QLatin1String("&#39;"), QLatin1String("'")},
        {QLatin1String("&apos;"), QLatin1String("&apos;"), QLatin1String("'")},
    };
    // One pass, so that a decoded "&lt;" is never read again as the start of a tag.
    QString result;
    result.reserve(markup.size());
    for (int i = 0; i < markup.size();) {
        const QChar c = markup.at(i);
        bool replaced = false;
        if (c == QLatin1Char('<') || c == QLatin1Char('&')) {
            for (const Replacement &r : replacements) {
                if (QStringView(markup).mid(i).startsWith(r.from)) {
                    result += format == Format::RichText ? r.rich : r.plain;
                    i += r.from.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            result += c;
            ++i;
        }
    }
    return result;
}

QString catalogueDirectoryFor(const QString &program)
{
    const QString installed = QString::fromUtf8(InstallPaths::localeDir);
    if (program.isEmpty()) {
        return installed;
    }
    // The build tree is the nearest folder above the program that holds CMake's cache; an
    // installed program has none above it (a few look-ups, once per process).
    for (QDir dir = QFileInfo(program).dir();;) {
        if (dir.exists(QStringLiteral("CMakeCache.txt"))) {
            return dir.exists(QStringLiteral("locale")) ? dir.filePath(QStringLiteral("locale")) : installed;
        }
        if (!dir.cdUp()) {
            return installed;
        }
    }
}

void setCatalogueDirectory(const QString &dir)
{
    catalogueDirectory() = QFile::encodeName(dir);
    // Binding again also makes gettext forget the results it looked up from the old folder.
    bindDomain();
}

} // namespace Translation
