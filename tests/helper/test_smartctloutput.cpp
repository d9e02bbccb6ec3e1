// SPDX-License-Identifier: GPL-2.0-or-later
// Taking smartctl's text report out of its JSON report: the rest stays byte for byte.
#include "smartctloutput.h"

#include <QTest>

namespace {

// JSON written with single quotes, which the test's strings need no escapes for.
QByteArray json(const char *singleQuoted)
{
    return QByteArray(singleQuoted).replace('\'', '"');
}

} // namespace

class TestSmartctlOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void split_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("report"); // what is left
        QTest::addColumn<QString>("text");

        // As smartctl 7.3 writes it with --json=co.
        QTest::newRow("between other members")
            << json("{'json_format_version':[1,0],'smartctl':{'argv':['smartctl','--all'],'output':['smartctl 7.3',"
                    "'','Use smartctl -h',''],'exit_status':1},'local_time':{'time_t':1}}")
            << json("{'json_format_version':[1,0],'smartctl':{'argv':['smartctl','--all'],'exit_status':1},"
                    "'local_time':{'time_t':1}}")
            << QStringLiteral("smartctl 7.3\n\nUse smartctl -h\n\n");
        QTest::newRow("first") << json("{'smartctl':{'output':['a'],'exit_status':0}}")
                               << json("{'smartctl':{'exit_status':0}}") << QStringLiteral("a\n");
        QTest::newRow("last, in a pretty report")
            << QByteArray("{\n  \"smartctl\": {\n    \"exit_status\": 0,\n    \"output\": [\n      \"a\"\n    ]\n  }\n}")
            << QByteArray("{\n  \"smartctl\": {\n    \"exit_status\": 0\n  }\n}") << QStringLiteral("a\n");
        QTest::newRow("alone, no lines") << json("{'smartctl':{'output':[]}}")
                                         << json("{'smartctl':{}}") << QString();
        QTest::newRow("one empty line") << json("{'smartctl':{'output':['']}}")
                                        << json("{'smartctl':{}}") << QStringLiteral("\n");
        // Numbers, key order and escapes elsewhere are left as smartctl wrote them.
        QTest::newRow("the rest untouched")
            << json("{'z':18446744073709551615,'output':'top','a':{'output':[1]},'smartctl':{'s':'}\\'{[',"
                    "'b':{'output':2},'output':['\\u00e9\\t\\\\ \\'x\\'',']}'],'n':1.50e+3},'e':'\\/'}")
            << json("{'z':18446744073709551615,'output':'top','a':{'output':[1]},'smartctl':{'s':'}\\'{[',"
                    "'b':{'output':2},'n':1.50e+3},'e':'\\/'}")
            << QStringLiteral("\u00e9\t\\ \"x\"\n]}\n");
    }

    void split()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, report);
        QFETCH(QString, text);
        const std::optional<SplitReport> split = splitOutput(json);
        QVERIFY(split);
        QCOMPARE(split->report, report);
        QCOMPARE(split->text, text);
    }

    // Then the text comes from a run of its own, and the report goes on as it came.
    void nothingToSplit_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no output (an older smartctl)") << json("{'smartctl':{'exit_status':0}}");
        QTest::newRow("no smartctl object") << json("{'output':['a']}");
        QTest::newRow("smartctl not an object") << json("{'smartctl':['output']}");
        QTest::newRow("output not an array") << json("{'smartctl':{'output':'a'}}");
        QTest::newRow("a line not a string") << json("{'smartctl':{'output':['a',1]}}");
        QTest::newRow("not JSON") << json("{'smartctl':{'output':['a']}");
        QTest::newRow("not UTF-8") << QByteArray("{\"smartctl\":{\"output\":[\"\xe9\"]}}");
        QTest::newRow("an array") << json("[{'smartctl':{'output':['a']}}]");
        // (Qt 5.15's parser leaks the earlier value of a repeated key when it is an array.)
        QTest::newRow("output twice") << json("{'smartctl':{'output':'a','output':['b']}}");
        QTest::newRow("key with an escape") << json("{'smartctl':{'\\u006futput':['a']}}");
        // Written plainly once and once with an escape: taking out the plain one would leave the other.
        // (The first of two is never an array or object here: Qt 5.15's parser would leak it.)
        QTest::newRow("once plainly, once with an escape")
            << json("{'smartctl':{'\\u006futput':'b','output':['a']}}");
        QTest::newRow("another name twice") << json("{'smartctl':{'m':1,'output':['a'],'m':2}}");
        QTest::newRow("a name twice beside smartctl") << json("{'m':1,'smartctl':{'output':['a']},'m':2}");
        QTest::newRow("smartctl with an escape beside it")
            << json("{'\\u0073martctl':1,'smartctl':{'output':['a']}}");
        QTest::newRow("empty") << QByteArray();
    }

    void nothingToSplit()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!splitOutput(json));
    }
};

QTEST_GUILESS_MAIN(TestSmartctlOutput)
#include "test_smartctloutput.moc"
