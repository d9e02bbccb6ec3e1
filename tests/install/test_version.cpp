// SPDX-License-Identifier: GPL-2.0-or-later
// --version and its short form on every program: the project's version, and nothing else runs.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs each installed program with its version option and compares everything it leaves behind:
// exit status, standard error and standard output. version_data builds one row for each program
// and spelling of the option, and version starts the program once for each row, in an environment
// whose bus addresses lead nowhere.
class TestVersion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void version_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("name");
        const struct {
            const char *path;
            const char *name;
            // False leaves out the -v row, so hubd5 is tested with the long option only.
            bool hasShortForm;
        } programs[] = {
            {DISKHEALTH_PROGRAM, "diskhealth", true},
            {HUBD5_PROGRAM, "hubd5", false},
            {HELPER_PROGRAM, "diskhealth-helper", true},
            {SETTINGS_PROGRAM, "diskhealth-settings", true},
        };
        for (const auto &program : programs) {
            QTest::addRow("%s --version", program.name) << QString::fromUtf8(program.path) << QStringLiteral("--version")
                                                   << QByteArray(program.name);
            if (program.hasShortForm) {
                QTest::addRow("%s -v", program.name) << QString::fromUtf8(program.path) << QStringLiteral("-v")
                                                  << QByteArray(program.name);
            }
        }
    }

    void version()
    {
        QFETCH(QString, program);
        QFETCH(QString, option);
        QFETCH(QByteArray, name);
        // No buses: a program that went on past its version would fail or hang, not pass.
        QTemporaryDir runtime;
        // A changed copy of the environment, handed to the child alone; the test's own variables
        // stay as they are.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, {option});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.readAllStandardError(), QByteArray());
        // The adjacent literals join before the addition, so the whole output must be the name, a
        // space, the version and one newline.
        QCOMPARE(process.readAllStandardOutput(), name + " " DISKHEALTH_VERSION "\n");
        QCOMPARE(process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestVersion)
#include "test_version.moc"
