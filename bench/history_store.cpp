// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark: a drive's history after two simulated years of daily reads with 30 changes of its
// counters (file size, beside smartd's attribute log of the same reads), and what the history
// costs one read then (HistoryStore::recordAndGrade, as the monitor calls it, on that file).
// Prints "size BYTES MAX_BYTES SMARTD_BYTES" and "perread MEDIAN_US P90_US" for bench/history.py.
#include "benchstats.h"
#include "history.h"
#include "judging/earlywarnings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const QString udi = QStringLiteral("/org/freedesktop/UDisks2/drives/WDC_WD40EFRX_68N32N0_WD_WCC7K0ABCDEF");

// The report with the raw value of ATA attribute `id` set, and its temperature and power-on hours.
QJsonObject variant(QJsonObject report, const QHash<int, qint64> &raw, int degrees, qint64 hours)
{
    QJsonObject attributes = report.value(QLatin1String("ata_smart_attributes")).toObject();
    QJsonArray table = attributes.value(QLatin1String("table")).toArray();
    for (QJsonValueRef entry : table) {
        QJsonObject attribute = entry.toObject();
        const int id = attribute.value(QLatin1String("id")).toInt();
        if (raw.contains(id)) {
            attribute.insert(QStringLiteral("raw"), QJsonObject{{QStringLiteral("value"), raw.value(id)},
                                                               {QStringLiteral("string"), QString::number(raw.value(id))}});
            entry = attribute;
        }
    }
    attributes.insert(QStringLiteral("table"), table);
    report.insert(QStringLiteral("ata_smart_attributes"), attributes);
    report.insert(QStringLiteral("temperature"), QJsonObject{{QStringLiteral("current"), degrees}});
    report.insert(QStringLiteral("power_on_time"), QJsonObject{{QStringLiteral("hours"), hours}});
    return report;
}

// What smartd -A appends for the same read: "DATE TIME;" and "\tID;NORMALISED;RAW;" per attribute.
qint64 smartdLine(const QJsonObject &report)
{
    qint64 bytes = qint64(std::strlen("2027-01-03 10:00:00;")) + 1;
    for (const QJsonValue &entry : report.value(QLatin1String("ata_smart_attributes")).toObject().value(QLatin1String("table")).toArray()) {
        const QJsonObject attribute = entry.toObject();
        bytes += QStringLiteral("\t%1;%2;%3;")
                     .arg(attribute.value(QLatin1String("id")).toInt())
                     .arg(attribute.value(QLatin1String("value")).toInt())
                     .arg(attribute.value(QLatin1String("raw")).toObject().value(QLatin1String("value")).toVariant().toLongLong())
                     .size();
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QFile file(QStringLiteral(DISKHEALTH_REPORTS "/smart-ata-date2.json")); // an ATA drive showing signs
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        return 1;
    }
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    QTemporaryDir state;
    HistoryStore store(state.path());
    const QString path = store.filePath(udi);
    const QDateTime start(QDate(2025, 1, 3), QTime(10, 0), Qt::UTC);

    // 30 changes over the two years, one every 24 days, taking turns among three counters.
    QHash<int, qint64> raw{{5, 10}, {197, 10}, {199, 10}};
    const int turns[] = {5, 197, 199};
    qint64 largest = 0;
    qint64 smartd = 0;
    int changes = 0;
    const auto readOn = [&](int day) {
        if (day > 0 && day % 24 == 0 && changes < 30) {
            ++raw[turns[changes++ % 3]];
        }
        const QJsonObject today = variant(report, raw, 30 + (day * 7) % 11, 20000 + 24 * day);
        smartd += smartdLine(today);
        return EarlyWarnings::assess(today);
    };
    for (int day = 0; day < 730; ++day) {
        const EarlyWarnings::Assessment assessment = readOn(day);
        store.recordAndGrade(udi, assessment, start.addDays(day));
        largest = std::max(largest, QFileInfo(path).size());
    }
    const qint64 size = QFileInfo(path).size();
    std::printf("two years of daily reads, %d changes: history file %lld bytes (largest on the way %lld), "
                "smartd -A log of the same reads %lld bytes\n",
                changes, static_cast<long long>(size), static_cast<long long>(largest), static_cast<long long>(smartd));
    std::printf("size %lld %lld %lld\n", static_cast<long long>(size), static_cast<long long>(largest),
                static_cast<long long>(smartd));
    summarize("history file, 2 years daily, 30 changes", std::to_string(largest) + " B",
              "goal <= 16384 B; smartd -A log " + std::to_string(smartd) + " B", largest <= HistoryStore::sizeBound);

    // Further reads on that file, a change now and then: the time the history adds to each.
    std::vector<double> micros;
    changes = 0;
    for (int day = 730; day < 730 + 300; ++day) {
        if (day % 20 == 0) {
            ++raw[197];
        }
        const EarlyWarnings::Assessment assessment = readOn(day);
        QElapsedTimer timer;
        timer.start();
        const Trends::ByWarning trends = store.recordAndGrade(udi, assessment, start.addDays(day));
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (trends.isEmpty()) {
            std::fprintf(stderr, "no trends graded\n");
            return 1;
        }
    }
    std::printf("per read on that file: median %.1f us, 90th percentile %.1f us (%zu reads)\n", median(micros),
                percentile(micros, 0.9), micros.size());
    std::printf("perread %.1f %.1f\n", median(micros), percentile(micros, 0.9));
    return 0;
}
