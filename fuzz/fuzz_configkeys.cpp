// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the configuration store's key encoding: any key comes back exactly, from the same
// Configuration and from the file read afresh, and no two different keys share an entry.
//
// Files go to a temporary $XDG_CONFIG_HOME, never to the user's. Each input gives up to four keys;
// the first is written true, the others false. Then every written key must read its value, and
// keys close to the first one (slashes added or doubled, case changed, percent-encoded or decoded,
// trimmed, normalised), when no key was written under them, must read as unset.
// Keys are read from UTF-8, as every key the monitor stores is a UDI from udev or the bus. So a
// QString holding a lone surrogate is never fed: it has no UTF-8 form, and its entry is that of
// "?" (the character QString writes in its place); no caller can make one.
#include "fuzzcheck.h"

#include <configuration.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QString group = QStringLiteral("Ignores");

// In memory where there is a tmpfs: every input writes and renames a file, and QSaveFile syncs it.
QTemporaryDir &home()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/diskhealth-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/diskhealth-fuzz-XXXXXX"));
    return dir;
}

QStringList neighboursOf(const QString &key)
{
    QString doubled = key;
    doubled.replace(QLatin1Char('/'), QLatin1String("//"));
    QString backslashed = key;
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QString slashed = key;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return {
        key + QLatin1Char('/'),
        QLatin1Char('/') + key,
        doubled,
        backslashed,
        slashed,
        key.toLower(),
        key.toUpper(),
        QString::fromLatin1(QUrl::toPercentEncoding(key)),
        QUrl::fromPercentEncoding(key.toUtf8()),
        key.trimmed(),
        key.simplified(),
        key.normalized(QString::NormalizationForm_D),
        key.normalized(QString::NormalizationForm_C),
        QString(key).remove(QLatin1Char('%')),
        QString(),
        QStringLiteral("%"),
    };
}

// The written keys read their values, the neighbours that were not written read as unset.
void checkEntries(const Configuration &config, const QStringList &written, const QStringList &probes,
                  const char *where)
{
    for (int i = 0; i < written.size(); ++i) {
        const bool value = config.readBool(group, written.at(i), i != 0);
        FUZZ_CHECK(value == (i == 0), written, QString::fromLatin1(where) + QLatin1Char(' ') + written.at(i));
    }
    for (const QString &probe : probes) {
        if (!written.contains(probe)) {
            FUZZ_CHECK(!config.readBool(group, probe, false), written,
                       QString::fromLatin1(where) + QLatin1Char(' ') + probe);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!home().isValid()) {
        std::abort();
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home().path()));
    if (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) != home().path()) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    QStringList written;
    const int count = input.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count && (i == 0 || input.remaining_bytes() > 0); ++i) {
        // UDIs are short; the tests of the store cover a key of 5000 characters.
        const std::string bytes = input.ConsumeRandomLengthString(128);
        const QString key = QString::fromUtf8(bytes.data(), int(bytes.size()));
        if (!written.contains(key)) {
            written << key;
        }
    }
    const QStringList probes = neighboursOf(written.first());

    // QSettings keeps one parse per file and process: a fresh name for each input, and the file
    // moved to another fresh name for what a restarted process reads.
    static quint64 names = 0;
    const QString name = QStringLiteral("org.orvo.fuzz.%1").arg(++names);
    const QString copy = QStringLiteral("org.orvo.fuzz.%1").arg(++names);
    const QString path = home().path() + QLatin1Char('/');
    {
        Configuration config(name);
        for (int i = 0; i < written.size(); ++i) {
            config.writeBool(group, written.at(i), i == 0);
        }
        checkEntries(config, written, probes, "same configuration:");
    }
    FUZZ_CHECK(QFile::rename(path + name, path + copy), name, copy);
    checkEntries(Configuration(copy), written, probes, "file read afresh:");
    FUZZ_CHECK(QFile::remove(path + copy), name, copy);
    // QSettings keeps the parse of a file it has closed, unless the file was empty: opening each
    // name once more now that its file is gone lets it forget both, so memory stays flat.
    Configuration{name};
    Configuration{copy};
    return 0;
}
