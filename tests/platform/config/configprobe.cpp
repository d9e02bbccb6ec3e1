// SPDX-License-Identifier: GPL-2.0-or-later
// Writes or checks a configuration file of awkward entries, so that a build on one Qt can check
// what a build on the other wrote.
//   configprobe write DIR   stores the entries in DIR/probe (DIR as the user's configuration folder)
//   configprobe check DIR   exits 0 when DIR/probe reads back every entry, else names each one that
//                           does not and exits 1
//   configprobe touch DIR   stores one more entry, so that the file is rewritten whole
#include <configuration.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <cstdio>

namespace {

struct Entry {
    QString group;
    QString key;
    QString value;
};

QList<Entry> entries()
{
    return {
        {QStringLiteral("Ignores"), QStringLiteral("/org/freedesktop/UDisks2/block_devices/sda"), QStringLiteral("plain")},
        {QStringLiteral("Ignores"), QStringLiteral("key=value; #[x] back\\slash"), QStringLiteral("a=1;b=2,c=3")},
        {QStringLiteral("Ignores"), QStringLiteral("Gerät ディスク \U0001F4BE"), QStringLiteral("Gerät ÜBER ディスク \U0001F4BE")},
        {QStringLiteral("Baselines"), QStringLiteral("udi"), QStringLiteral(R"({"accepted":{"a":1,"b":2},"notified":{}})")},
        {QStringLiteral("Baselines"), QStringLiteral("quotes"), QStringLiteral(R"("quoted" "escaped" back\slash)")},
        {QStringLiteral("Baselines"), QStringLiteral("at"), QStringLiteral("@Variant(\\0\\0\\0\\x1\\x1)")},
        {QStringLiteral("Baselines"), QStringLiteral("lines"), QStringLiteral("  one\ntwo\r\nthree\t ")},
        {QStringLiteral("Baselines"), QStringLiteral("empty"), QString()},
        {QStringLiteral("DeviceTypes"), QStringLiteral("%2F"), QStringLiteral("sat,12")},
    };
}

const QString fileName = QStringLiteral("probe");

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QTextStream err(stderr);
    if (arguments.size() != 3) {
        err << "usage: configprobe write|check|touch DIR\n";
        return 2;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(arguments.at(2)));
    const QString &command = arguments.at(1);
    Configuration config(fileName);
    if (command == QLatin1String("write")) {
        bool stored = config.writeBool(QStringLiteral("Ignores"), QStringLiteral("flag"), true);
        for (const Entry &entry : entries()) {
            stored = config.writeString(entry.group, entry.key, entry.value) && stored;
        }
        return stored ? 0 : 1;
    }
    if (command == QLatin1String("touch")) {
        return config.writeString(QStringLiteral("Baselines"), QStringLiteral("touched"), QStringLiteral("yes")) ? 0 : 1;
    }
    if (command != QLatin1String("check")) {
        err << "configprobe: unknown command '" << command << "'\n";
        return 2;
    }
    int wrong = 0;
    if (!config.readBool(QStringLiteral("Ignores"), QStringLiteral("flag"), false)) {
        err << "Ignores/flag: not true\n";
        ++wrong;
    }
    for (const Entry &entry : entries()) {
        const QString read = config.readString(entry.group, entry.key, QStringLiteral("(missing)"));
        if (read != entry.value) {
            err << entry.group << '/' << entry.key << ": read '" << read << "', not '" << entry.value << "'\n";
            ++wrong;
        }
    }
    return wrong == 0 ? 0 : 1;
}
