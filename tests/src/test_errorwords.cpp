// SPDX-License-Identifier: GPL-2.0-or-later
// The table of errors in words: what the bus, the monitor and the helper answer, said with what
// to do, and their own text kept whole beside the words.
#include <errorwords.h>

#include <QTest>

namespace {
// The error name shared by the rows where the monitor's own call fails. Since it is the same in
// all of them, the expected words there can depend only on the message.
const QString failed = QStringLiteral("org.orvo.hubd.smart.Error.Failed");
// Used as the tail of a message after "ServiceUnknown: ". It names the helper; the "monitor not
// running" row has the same sentence with the monitor's name and expects different words.
const QString helperMissing = QStringLiteral("The name org.orvo.hubd.smart was not provided by any .service files");
// The fallback sentence, expected both for an unknown reason under a known name and for an unknown
// error name.
const QString couldNot = QStringLiteral("The disk health monitor could not do it: try again; if that keeps happening, "
                                        "report it with the details.");
} // namespace

// Checks three ErrorWords functions with plain strings, so no bus, monitor or helper has to run.
// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row,
// so renaming one of a pair means renaming the other. The expected sentences are compared exactly,
// so a change of wording in ErrorWords has to be made here too.
class TestErrorWords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows fall into three groups: a message that starts with another error's name, a message
    // that is a plain reason, and an outer error name that decides by itself.
    void forCall_data()
    {
        // Columns have to exist before the first row, and each row streams its values in this
        // order. The slot looks them up by these strings at run time, so a misspelt name fails
        // only when the test runs.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("words");

        // What the helper or the system bus answered the monitor, passed on by name.
        QTest::newRow("helper not installed")
            << failed << "org.freedesktop.DBus.Error.ServiceUnknown: " + helperMissing
            << "The helper that reads SMART data is not installed: install the package diskhealth-helper.";
        // This row and the next carry different error names but expect the same words: both mean
        // that the helper could not be started.
        QTest::newRow("helper not started")
            << failed << "org.freedesktop.DBus.Error.Spawn.ChildExited: Process org.orvo.hubd.smart exited with status 1"
            << "The helper that reads SMART data could not be started: install the package diskhealth-helper again "
               "(journalctl -u diskhealth-helper says why it stopped).";
        QTest::newRow("its unit missing")
            << failed << "org.freedesktop.systemd1.NoSuchUnit: Unit diskhealth-helper.service not found."
            << "The helper that reads SMART data could not be started: install the package diskhealth-helper again "
               "(journalctl -u diskhealth-helper says why it stopped).";
        // The message is a bare error name with no ": " and text after it, so recognising the name
        // must not depend on a separator.
        QTest::newRow("polkit refused")
            << failed << "org.orvo.hubd.smart.Error.NotAuthorized"
            << "This needs an administrator's permission, which was not given: try again and enter the password when "
               "asked, or ask your administrator.";
        // The name inside the message equals the outer one here. That prefix is what sets it apart
        // from "drive gone", which has the same outer name but a plain reason as its message.
        QTest::newRow("helper's own failure")
            << failed << "org.orvo.hubd.smart.Error.Failed: polkit did not answer within 25 s"
            << "The helper that reads SMART data could not do it just now: try again in a minute; if that keeps "
               "happening, make sure polkit is installed and running.";
        // NoReply inside the message blames the helper or the drive; as the outer name, in
        // "monitor silent", it blames the monitor.
        QTest::newRow("helper silent")
            << failed << "org.freedesktop.DBus.Error.NoReply: Remote peer disconnected"
            << "The helper that reads SMART data did not answer in time; the drive may not respond: try again, and if "
               "that keeps happening, unplug the drive and plug it in again.";
        // An unknown name at the front of the message still gives the helper's sentence, not the
        // general one in couldNot.
        QTest::newRow("another helper error")
            << failed << "org.example.Error.Strange: something"
            << "The helper that reads SMART data failed: try again; if that keeps happening, report it with the details.";
        // The monitor's own reasons.
        QTest::newRow("drive gone") << failed << "The drive is gone"
                                    << "The drive is no longer connected: connect it again to check it.";
        QTest::newRow("no report") << failed << "No report came back"
                                   << "The drive gave no SMART report: check that it is connected and try again (some "
                                      "USB enclosures cannot pass SMART data on).";
        QTest::newRow("baseline not stored")
            << failed << "The accepted counters could not be stored"
            << "The change of the accepted values could not be saved: make sure your home folder has free space "
               "and can be written, then try again.";
        QTest::newRow("test running") << failed << "A self-test is already running on the drive"
                                      << "A self-test is already running on the drive: wait for it to end, or stop "
                                         "it first.";
        // No error name leads this message, and the reason is not a known one, so the general
        // sentence is expected.
        QTest::newRow("a reason it does not know") << failed << "smartctl could not do it (exit status 4)" << couldNot;
        // The session bus's answers.
        QTest::newRow("monitor not running")
            << "org.freedesktop.DBus.Error.ServiceUnknown" << "The name org.orvo.hubd5 was not provided by any .service files"
            << "The disk health monitor is not running: start it (systemctl --user start hubd5), then try again.";
        // Expects the same words as "drive gone", reached through the error name rather than the
        // message.
        QTest::newRow("drive no longer published")
            << "org.freedesktop.DBus.Error.UnknownObject" << "No such object path '/modules/smart/health/x'"
            << "The drive is no longer connected: connect it again to check it.";
        QTest::newRow("older monitor")
            << "org.freedesktop.DBus.Error.UnknownMethod" << "No such method 'StartSelfTest'"
            << "The disk health monitor that runs is an older version that cannot do this: update diskhealth, then "
               "restart the monitor (systemctl --user restart hubd5).";
        QTest::newRow("monitor silent")
            << "org.freedesktop.DBus.Error.NoReply" << "Did not receive a reply."
            << "The disk health monitor did not answer in time: try again; if that keeps happening, restart it "
               "(systemctl --user restart hubd5).";
        QTest::newRow("a call waiting already")
            << "org.freedesktop.DBus.Error.LimitsExceeded" << "A Refresh of this drive from this connection is waiting already"
            << "The disk health monitor is still busy with an earlier request for this drive: wait for it, then try again.";
        // The empty message also exercises the other branch of the details check in forCall(),
        // where the name stands alone.
        QTest::newRow("an error it does not know") << "org.example.Error.Strange" << "" << couldNot;
    }

    void forCall()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        // Both halves of the result are checked, the words first; a failed comparison leaves the
        // slot, so the details are then not compared for that row.
        const ErrorWords::Said said = ErrorWords::forCall(name, message);
        QTEST(said.words, "words");
        // The bus's own words, whole, for whoever is asked to look into it.
        QCOMPARE(said.details, message.isEmpty() ? name : name + QStringLiteral(": ") + message);
    }

    // There is no message column: the slot passes the same "text" for each row, so the name alone
    // selects the words.
    void forMonitorStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("words");
        // The same name given to forCall() yields "is not running: start it"; when starting itself
        // fails this way, the advice is to install the package.
        QTest::newRow("not installed") << "org.freedesktop.DBus.Error.ServiceUnknown"
                                       << "The disk health monitor is not installed: install the package diskhealth.";
        QTest::newRow("stopped at once") << "org.freedesktop.DBus.Error.Spawn.ChildExited"
                                         << "The disk health monitor stopped before it was ready: journalctl --user -u "
                                            "hubd5 says why.";
        // AccessDenied stands in for names without a sentence of their own.
        QTest::newRow("anything else") << "org.freedesktop.DBus.Error.AccessDenied"
                                       << "The disk health monitor could not be started: try again; if that keeps "
                                          "happening, report it with the details.";
    }

    void forMonitorStart()
    {
        QFETCH(QString, name);
        const ErrorWords::Said said = ErrorWords::forMonitorStart(name, QStringLiteral("text"));
        QTEST(said.words, "words");
        // For the last row this is "org.freedesktop.DBus.Error.AccessDenied: text".
        QCOMPARE(said.details, name + QStringLiteral(": text"));
    }

    // The monitor names the helper's error in its own message, as forCall() reads it back.
    void passedOn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("passed");
        // The joined form, name then ": " then message, is the shape that the helper rows of
        // forCall_data() feed in.
        QTest::newRow("name and message") << "org.example.Error.A" << "text" << "org.example.Error.A: text";
        // No dangling ": " may follow the name when there is no message.
        QTest::newRow("no message") << "org.example.Error.A" << "" << "org.example.Error.A";
        // A message that only repeats the name is not doubled into "org.example.Error.A:
        // org.example.Error.A".
        QTest::newRow("the name as message") << "org.example.Error.A" << "org.example.Error.A" << "org.example.Error.A";
        // Without a name the message stands alone, with no ": " in front.
        QTest::newRow("no name") << "" << "text" << "text";
    }

    void passedOn()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTEST(ErrorWords::passedOn(name, message), "passed");
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestErrorWords)
#include "test_errorwords.moc"
