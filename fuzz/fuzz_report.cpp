// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the judging of a smartctl report: the bytes as the report runner gets them from the
// helper, parsed, read into SMARTData and turned into instability texts, and assessed for early
// warnings with their sentences.
//
// Debug lines are on (and thrown away), so the line written for an unusable report is built too.
// Checked, besides the sanitizers: the validity rules hold for the exit status that was read, and
// the instability texts are exactly those of the warning bits 4 to 7 that are set, lowest first;
// each early warning is there once, with a value that passed its threshold the way its rule
// says, no negative counter, and a sentence.
#include "fuzzcheck.h"

#include "hubd_debug.h"
#include "instabilities.h"
#include "smartdata.h"
#include "warningtexts.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>

namespace {

void discard(QtMsgType, const QMessageLogContext &, const QString &) {}

// The source texts of bits 4 to 7 (the catalogue is not installed, so they come back untranslated).
const char *const warningTexts[] = {
    "Prefail attributes <= threshold.",
    "SMART status check returned 'DISK OK' but we found that some (usage or prefail) attributes "
    "have been <= threshold at some time in the past.",
    "The device error log contains records of errors.",
    "The device self-test log contains records of errors. [ATA only] Failed self-tests outdated by "
    "a newer successful extended self-test are ignored.",
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(discard);
    QLoggingCategory::setFilterRules(QStringLiteral("org.orvo.quorle.disks.debug=true"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    // As the report runner reads the helper's reply. Qt 5.15's parser never frees the earlier value
    // of a key that an object repeats when that value is an object or an array; smartctl writes
    // each key once, and the leak is Qt's, so what the parser allocates is not counted.
    __lsan_disable();
    const QJsonDocument document = bytes.isEmpty() ? QJsonDocument() : QJsonDocument::fromJson(bytes);
    __lsan_enable();
    const SMARTData report(document);
    const QStringList instabilities = Instabilities::from(report);

    const int failures = int(report.m_smartctl.failure());
    const bool hasStatus = document.object().contains(QLatin1String("smart_status"));
    const bool expectedValid = !(failures & 0x3) && (hasStatus || (failures != 0 && !(failures & 0x4)));
    FUZZ_CHECK(report.m_valid == expectedValid, QString::fromUtf8(document.toJson()), failures);

    QStringList expected;
    for (int bit = 4; bit <= 7; ++bit) {
        if (failures & (1 << bit)) {
            expected << QString::fromUtf8(warningTexts[bit - 4]);
        }
    }
    FUZZ_CHECK(instabilities == expected, failures, instabilities);

    const EarlyWarnings::Assessment assessment = EarlyWarnings::assess(document.object());
    QSet<QString> ids;
    for (const EarlyWarnings::Warning &warning : assessment.warnings) {
        const QString found = QStringLiteral("%1 %2 of %3").arg(warning.id).arg(warning.value).arg(warning.threshold);
        FUZZ_CHECK(!ids.contains(warning.id), failures, found);
        ids.insert(warning.id);
        // A failed self-test's threshold is -1, so that a failure at LBA 0 still holds.
        FUZZ_CHECK(warning.value >= 0 && warning.threshold >= -1, failures, found);
        FUZZ_CHECK(warning.whileBelow ? warning.value < warning.threshold : warning.value > warning.threshold, failures,
                   found);
        FUZZ_CHECK(!WarningTexts::sentence(warning).isEmpty(), failures, found);
    }
    return 0;
}
