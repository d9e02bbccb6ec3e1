// SPDX-License-Identifier: GPL-2.0-or-later
// The root helper, activated on a private system bus, with a stand-in polkit and smartctl.
#include "smartctl.h"
#include "runverdict.h"
#include "smartctlhelper.h"

#include <privilegedaction.h>
#include <reportlimits.h>
#include <testbus.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <set>

#include <fcntl.h>
#include <linux/loop.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString helperName = QStringLiteral("org.orvo.hubd.smart");
const QString smartctlAction = QStringLiteral("org.orvo.hubd.smart.smartctl");
const QString selfTestAction = QStringLiteral("org.orvo.hubd.smart.selftest");
const QString errorPrefix = QStringLiteral("org.orvo.hubd.smart.Error.");
const QString polkitName = QStringLiteral("org.freedesktop.PolicyKit1");
const QString fixture = QStringLiteral(DISKHEALTH_TEST_DATA "/smart-ata.json");
constexpr int reportBytes = int(ReportLimits::maxReportBytes);
// The JSON report of the stand-in's "nul": a NUL, escaped as JSON escapes it.
constexpr char nulReport[] = R"({"model_name":"a\u0000b"})";
// A disk in a USB enclosure as sysfs has it (see linkDevice), and the minor of its node.
constexpr char usbDisk[] = "pci0000:00/0000:00:14.0@pci/usb2@usb/2-1@usb/2-1:1.0@usb/host6@scsi/target6:0:0@scsi/"
                           "6:0:0:0@scsi/block/sdb@block";
constexpr unsigned usbMinor = 240;

class TestableSMARTCtl : public SMARTCtl
{
public:
    explicit TestableSMARTCtl(RetryDelays retryDelays)
        : SMARTCtl(std::make_shared<Privileged::BusBackend>(), std::move(retryDelays))
    {
    }
};

struct Outcome {
    QString errorName;
    QVariantMap data;
};

// One check as the stand-in polkit took it.
struct Check {
    QString sender; // the helper's connection
    QString subject;
    QString action;
    QMap<QString, QString> details;
    uint flags = 0;
    QString cancellationId;
};

// One caller's calls in a step of the limits table, and how many of them are refused.
struct Calls {
    static constexpr int root = -1;
    int user; // an index into otherUsers(), or root
    int count;
    bool interactive;
    int refused;
};

// One CancelCheckAuthorization as the stand-in polkit took it.
struct Cancellation {
    QString id;
    bool replyAsked = false; // sent without the no-reply flag: the bus counted it as a reply due
};

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
        && (!permissions || file.setPermissions(permissions));
}

// A process that has not ended (a zombie has).
bool isAlive(uint pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const int state = line.lastIndexOf(')') + 2;
    return state > 1 && state < line.size() && line.at(state) != 'Z' && line.at(state) != 'X';
}

int childCount(uint pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    return children.open(QIODevice::ReadOnly) ? QString::fromLatin1(children.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts).size()
                                              : -1;
}

// The main thread of a Qt program waits on a futex in a blocking bus call, in poll otherwise.
bool inBlockingCall(uint pid)
{
    QFile syscallFile(QStringLiteral("/proc/%1/task/%1/syscall").arg(pid));
    return syscallFile.open(QIODevice::ReadOnly) && syscallFile.readAll().split(' ').value(0).toLong() == SYS_futex;
}

// The users of this system other than root, for callers of other users (the bus lets in only
// users it can look up).
QList<uid_t> otherUsers()
{
    std::set<uid_t> users;
    setpwent();
    while (const passwd *entry = getpwent()) {
        if (entry->pw_uid != 0) {
            users.insert(entry->pw_uid);
        }
    }
    endpwent();
    return QList<uid_t>(users.begin(), users.end());
}

// The bus takes a connection's user from its socket as it connects: for another user, this
// process (root) takes that user's identity for the connect alone.
QDBusConnection connectAs(const QString &address, const QString &name, uid_t user)
{
    const uid_t own = geteuid();
    if (user == own) {
        return QDBusConnection::connectToBus(address, name);
    }
    if (seteuid(user) != 0) {
        qWarning("cannot act as user %u: %s", user, strerror(errno));
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), name);
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (seteuid(own) != 0) {
        qFatal("cannot be user %u again: %s", own, strerror(errno));
    }
    return bus;
}

// A connection of its own to the bus, as the test's user or another: a caller other than the
// test's main one.
class Caller : public QObject
{
public:
    Caller(const QString &address, const QString &name, uid_t user = geteuid())
        : m_name(name)
        , m_bus(connectAs(address, name, user))
    {
        m_uniqueName = m_bus.baseService();
    }
    ~Caller() override { leave(); }

    QString uniqueName() const { return m_uniqueName; }
    bool isConnected() const { return m_bus.isConnected(); }
    // The error names of the answered calls, in the order they came; empty for a report.
    QStringList answers;

    // interactive: the call allows interactive authorisation, as a read the user asked for may.
    void send(const QString &deviceName, int times = 1, bool interactive = false)
    {
        for (int i = 0; i < times; ++i) {
            QDBusMessage call = QDBusMessage::createMethodCall(helperName, QStringLiteral("/"), helperName,
                                                               QStringLiteral("performAction"));
            call << smartctlAction << QVariantMap{{QStringLiteral("deviceName"), deviceName}} << QVariantMap();
            call.setInteractiveAuthorizationAllowed(interactive);
            auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 60000), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                answers << (w->isError() ? w->error().name() : QString());
            });
        }
    }

    int count(const QString &answer) const { return int(answers.count(answer)); }

    void leave()
    {
        qDeleteAll(findChildren<QDBusPendingCallWatcher *>());
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_name);
    }

private:
    const QString m_name;
    QDBusConnection m_bus;
    QString m_uniqueName;
};

// A loop device over a file of its own, for as long as the object lives. It is flagged to
// detach on its last close, which is the object's: a test that fails, or dies, leaves none.
class LoopDevice
{
public:
    explicit LoopDevice(const QString &backingFile)
    {
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), backingFile});
        if (!losetup.waitForFinished(30000) || losetup.exitStatus() != QProcess::NormalExit || losetup.exitCode() != 0) {
            m_problem = QStringLiteral("losetup failed: %1%2").arg(losetup.errorString(),
                                                                   QString::fromLocal8Bit(losetup.readAllStandardError()));
            return;
        }
        m_path = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        loop_info64 info{};
        bool flagged = m_fd >= 0 && ioctl(m_fd, LOOP_GET_STATUS64, &info) == 0;
        if (flagged) {
            info.lo_flags |= LO_FLAGS_AUTOCLEAR;
            flagged = ioctl(m_fd, LOOP_SET_STATUS64, &info) == 0;
        }
        if (!flagged) {
            m_problem = QStringLiteral("%1: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno)));
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("--detach"), m_path});
        }
    }
    ~LoopDevice()
    {
        if (m_fd < 0) {
            return;
        }
        ::close(m_fd);
        QFileInfo backingFile(QStringLiteral("/sys/block/%1/loop/backing_file").arg(QFileInfo(m_path).fileName()));
        QElapsedTimer waited;
        waited.start();
        while (backingFile.exists() && waited.elapsed() < 10000) {
            QTest::qWait(20);
            backingFile.refresh();
        }
        if (backingFile.exists()) {
            qWarning("%s is still attached 10 s after its last close", qPrintable(m_path));
        }
    }

    // Empty unless the device was attached.
    QString path() const { return m_problem.isEmpty() ? m_path : QString(); }
    QString problem() const { return m_problem; }

private:
    QString m_path;
    QString m_problem;
    int m_fd = -1;
};

} // namespace

Q_DECLARE_METATYPE(QList<Calls>)

// QSKIP returns from the function it is written in, so this has to be a macro.
#define REQUIRE_NODES()                                                                                               \
    if (!m_haveNodes)                                                                                                  \
    QSKIP("needs root to make device nodes with mknod")

class TestHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QVERIFY(m_dir.isValid());
        m_devDir = m_dir.filePath(QStringLiteral("dev"));
        QVERIFY(QDir().mkpath(m_devDir));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("services"))));
        QVERIFY(writeFile(dev(QStringLiteral("regular")), "not a device"));
        QVERIFY(writeFile(marker(), "inherited by the helper"));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("standin"))));
        QVERIFY(QFile::copy(QStringLiteral(DISKHEALTH_SMARTCTL_STANDIN), m_dir.filePath(QStringLiteral("standin/smartctl"))));
        // Block and character nodes need root (CI runs as root); tests that use them skip otherwise.
        m_haveNodes = geteuid() == 0 && makeNode(QStringLiteral("sdx"), S_IFBLK) && makeNode(QStringLiteral("chr"), S_IFCHR)
            && makeNode(QStringLiteral("-sdx"), S_IFBLK) && makeNode(QStringLiteral("hang"), S_IFBLK)
            && makeNode(QStringLiteral("big"), S_IFBLK) && makeNode(QStringLiteral("junk"), S_IFBLK)
            && makeNode(QStringLiteral("limit"), S_IFBLK) && makeNode(QStringLiteral("orphan"), S_IFBLK)
            && makeNode(QStringLiteral("killed"), S_IFBLK) && makeNode(QStringLiteral("nul"), S_IFBLK)
            && makeNode(QStringLiteral("usb"), S_IFBLK, usbMinor) && makeNode(QStringLiteral("sleepy"), S_IFBLK)
            && QFile::link(dev(QStringLiteral("sdx")), dev(QStringLiteral("link")));
        for (int i = 1; m_haveNodes && i <= 2 * SmartctlHelper::maxRuns; ++i) {
            m_haveNodes = makeNode(QStringLiteral("hang%1").arg(i), S_IFBLK);
        }
        // The helper's sysfs: "usb" behind a USB bridge, the other nodes nowhere in it.
        QVERIFY(linkDevice(usbMinor, QString::fromLatin1(usbDisk)));

        // The stand-in smartctl records its argument vector (one run per line) and its open
        // descriptors. While the file route names a program (and its first arguments), it hands
        // the run over to it. Otherwise it acts as an older smartctl, which leaves the text
        // report out of the JSON report: for "hang*" it starts a child and both wait, recording
        // their pids; "orphan" leaves a child running (its pid recorded) and ends; "killed" is
        // killed by a signal; "big" writes more than a report may have, "junk" a text report of
        // bytes that are not UTF-8, "limit" a text report of exactly the most a report may have,
        // "nul" reports with a NUL in each (escaped in the JSON report, raw in the text), and
        // "swapping" is replaced by another device while its JSON report is read.
        const QString script = QStringLiteral(
                                   "#!/bin/sh\n"
                                   "printf '%s\\037' \"$@\" >> '%1'\n"
                                   "printf '\\n' >> '%1'\n"
                                   "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done >> '%4'\n"
                                   "if [ -s '%7' ]; then read -r program arguments < '%7'; exec \"$program\" $arguments \"$@\"; fi\n"
                                   "for last in \"$@\"; do :; done\n"
                                   "case \"$last\" in\n"
                                   "*/hang*) sleep 600 & echo \"child $! $last\" >> '%2'\n"
                                   "         echo \"leader $$ $last\" >> '%2'; exec sleep 600 ;;\n"
                                   "*/orphan) sleep 600 & echo \"child $! $last\" >> '%2' ;;\n"
                                   "*/killed) kill -KILL $$ ;;\n"
                                   "*/big) head -c %5 /dev/zero; exit 0 ;;\n"
                                   "*/limit) case \"$*\" in *--json*) ;; *) head -c %6 /dev/zero | tr '\\0' x; exit 0 ;; esac ;;\n"
                                   "*/nul) case \"$*\" in *--json*) printf '%8' ;; *) printf 'before\\000after\\n' ;; esac\n"
                                   "       exit 0 ;;\n"
                                   "*/junk) case \"$*\" in *--json*) head -c %6 /dev/zero | tr '\\0' x ;;\n"
                                   "        *) head -c %6 /dev/zero | tr '\\0' '\\377' ;; esac; exit 0 ;;\n"
                                   "*/swapping) case \"$*\" in *--json*) rm \"$last\"; mknod \"$last\" b 7 253 ;; esac ;;\n"
                                   "esac\n"
                                   "case \"$*\" in *--json*) cat '%3'; exit 4 ;; esac\n"
                                   "echo \"text report of $last\"\n"
                                   "exit 4\n")
                                   .arg(argvLog(), pidFile(), fixture, fdLog())
                                   .arg(reportBytes + 1)
                                   .arg(reportBytes)
                                   .arg(routeFile())
                                   .arg(QString::fromLatin1(nulReport).replace(QLatin1Char('\\'), QLatin1String("\\\\")));
        const QString smartctl = m_dir.filePath(QStringLiteral("smartctl"));
        QVERIFY(writeFile(smartctl, script.toUtf8(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // Activation as the system bus would do it; the private bus is session-type, so the helper
        // learns the bus address from the activation environment. It inherits descriptors 3 (the
        // first one smartctl must not get) and 9, and takes further options from a file.
        const QString service = QStringLiteral(
                                    "[D-BUS Service]\n"
                                    "Name=org.orvo.hubd.smart\n"
                                    "Exec=/bin/sh -c 'exec 3<%4 9<%4; DBUS_SYSTEM_BUS_ADDRESS=\"$DBUS_STARTER_ADDRESS\" exec %1 "
                                    "--smartctl %2 --dev-dir %3 --sysfs-dir %6 --smartctl-timeout 5 --idle-exit 2 $(cat %5 2>/dev/null)'\n")
                                    .arg(QStringLiteral(DISKHEALTH_HELPER), smartctl, m_devDir, marker(), optionsFile(),
                                         sysfs());
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("services/org.orvo.hubd.smart.service")), service.toUtf8()));

        // The system bus's rules, opened up for the tests' own services and calls: other users
        // may connect, as they may to the system bus.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("policy"))));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("policy/open.conf")),
                          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><policy context=\"default\"><allow own=\"*\"/><allow send_destination=\"*\"/>"
                          "</policy></busconfig>\n"));
        m_bus = std::make_unique<TestBus>(TestBus::Kind::System, QStringList{m_dir.filePath(QStringLiteral("services"))},
                                          TestBus::Policy::SystemRules,
                                          QStringList{m_dir.filePath(QStringLiteral("policy"))});
        QVERIFY(m_bus->isValid());
        m_polkit = m_bus->startMock(QStringLiteral(DISKHEALTH_POLKIT_AUTHORITY), polkitName);
        QVERIFY(m_polkit);
    }

    void cleanupTestCase() { killHangingRuns(); }

    // The arguments each action checks, refused before polkit is asked or smartctl runs.
    void refusedArguments_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariantMap>("arguments");
        const auto row = [](const char *tag, const QString &action, const QVariantMap &arguments) {
            QTest::newRow(tag) << action << arguments;
        };
        const QVariant sdx = QStringLiteral("sdx");
        const auto test = [&](const QVariant &kind) {
            return QVariantMap{{QStringLiteral("deviceName"), sdx}, {QStringLiteral("test"), kind}};
        };
        row("self-test: no test", selfTestAction, {{QStringLiteral("deviceName"), sdx}});
        row("self-test: unknown test", selfTestAction, test(QStringLiteral("offline")));
        row("self-test: option as test", selfTestAction, test(QStringLiteral("-X")));
        row("self-test: test with a space", selfTestAction, test(QStringLiteral("short ")));
        row("self-test: test not a string", selfTestAction, test(1));
        row("self-test: bad name", selfTestAction,
            {{QStringLiteral("deviceName"), QStringLiteral("../sdx")}, {QStringLiteral("test"), QStringLiteral("short")}});
        row("self-test: option as name", selfTestAction,
            {{QStringLiteral("deviceName"), QStringLiteral("-sdx")}, {QStringLiteral("test"), QStringLiteral("short")}});
        QVariantMap typed = test(QStringLiteral("short"));
        typed.insert(QStringLiteral("deviceType"), QStringLiteral("megaraid,0"));
        row("self-test: unknown device type", selfTestAction, typed);
        row("read: unknown device type", smartctlAction,
            {{QStringLiteral("deviceName"), sdx}, {QStringLiteral("deviceType"), QStringLiteral("sat -a")}});
        row("read: device type not a string", smartctlAction,
            {{QStringLiteral("deviceName"), sdx}, {QStringLiteral("deviceType"), 12}});
        row("read: noWakeUp not a boolean", smartctlAction,
            {{QStringLiteral("deviceName"), sdx}, {QStringLiteral("noWakeUp"), QStringLiteral("yes")}});
    }

    void refusedArguments()
    {
        REQUIRE_NODES();
        QFETCH(QString, action);
        QFETCH(QVariantMap, arguments);
        const Outcome outcome = callWith(action, arguments);
        QCOMPARE(outcome.errorName, errorPrefix + QStringLiteral("InvalidArgument"));
        QVERIFY(checks().isEmpty());
        QVERIFY(!QFile::exists(argvLog()));
    }

    void selfTests_data()
    {
        QTest::addColumn<QString>("test");
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<QStringList>("run");
        const QString node = dev(QStringLiteral("sdx"));
        for (const char *test : {"short", "long", "conveyance"}) {
            QTest::newRow(test) << test << QString()
                                << QStringList{QStringLiteral("--json=c"), QStringLiteral("-t"), QString::fromLatin1(test), node};
        }
        QTest::newRow("abort") << "abort" << QString() << QStringList{QStringLiteral("--json=c"), QStringLiteral("-X"), node};
        QTest::newRow("short through a bridge")
            << "short" << "sat,12"
            << QStringList{QStringLiteral("--json=c"), QStringLiteral("-t"), QStringLiteral("short"), QStringLiteral("-d"),
                           QStringLiteral("sat,12"), node};
    }

    // The self-test action asks polkit about its own action, runs smartctl once and passes on
    // its answer, a refusal as much as a start.
    void selfTests()
    {
        REQUIRE_NODES();
        QFETCH(QString, test);
        QFETCH(QString, deviceType);
        QFETCH(QStringList, run);
        useStandin();
        QVariantMap arguments{{QStringLiteral("deviceName"), QStringLiteral("sdx")}, {QStringLiteral("test"), test}};
        if (!deviceType.isEmpty()) {
            arguments.insert(QStringLiteral("deviceType"), deviceType);
        }
        const auto answer = [](const char *file) {
            QFile fixture(QStringLiteral(DISKHEALTH_TEST_DATA "/") + QLatin1String(file));
            return fixture.open(QIODevice::ReadOnly) ? QString::fromUtf8(fixture.readAll()) : QString();
        };
        Outcome outcome = callWith(selfTestAction, arguments);
        QCOMPARE(outcome.errorName, QString());
        QCOMPARE(smartctlRuns(), QList<QStringList>{run});
        QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).toInt(), 0);
        QCOMPARE(outcome.data.value(QStringLiteral("data")).userType(), int(QMetaType::QString));
        QCOMPARE(outcome.data.value(QStringLiteral("data")).toString(),
                 answer(test == QLatin1String("abort") ? "smartctl-selftest-aborted.json" : "smartctl-selftest-started.json"));
        const QList<Check> asked = checks();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).action, selfTestAction);
        QCOMPARE(asked.at(0).details.value(QStringLiteral("polkit.message")),
                 QStringLiteral("Start or abort a SMART self-test on storage device %1").arg(dev(QStringLiteral("sdx"))));

        if (test != QLatin1String("abort")) {
            // A second test while the first runs: smartctl refuses, with its own status and answer.
            outcome = callWith(selfTestAction, arguments);
            QCOMPARE(outcome.errorName, QString());
            QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).toInt(), 4);
            QCOMPARE(outcome.data.value(QStringLiteral("data")).toString(), answer("smartctl-selftest-busy.json"));
        }

        // Refused by polkit: nothing runs. A read's authorisation is no self-test's.
        QFile::remove(argvLog());
        setAnswer(QStringLiteral("deny"));
        outcome = callWith(selfTestAction, arguments);
        QCOMPARE(outcome.errorName, errorPrefix + QStringLiteral("NotAuthorized"));
        QVERIFY(!QFile::exists(argvLog()));
    }

    // A drive behind a USB bridge that answers only one -d type (in the stand-in's usb.usb).
    void usbFallback_data()
    {
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("asleep"); // the drive is, and the read asks not to wake it
        QTest::addColumn<QStringList>("tried"); // the -d types of the runs, "" for none
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<int>("exitCode");
        const QStringList all{QString(), QStringLiteral("sat"), QStringLiteral("sat,12"), QStringLiteral("usbjmicron"),
                              QStringLiteral("usbprolific"), QStringLiteral("usbsunplus"), QStringLiteral("usbcypress")};
        QTest::newRow("sat") << "sat" << QString() << false << QStringList(all.mid(0, 2)) << "sat" << 0;
        QTest::newRow("sat,12") << "sat,12" << QString() << false << QStringList(all.mid(0, 3)) << "sat,12" << 0;
        QTest::newRow("usbcypress, the last") << "usbcypress" << QString() << false << all << "usbcypress" << 0;
        // No type reads it: the read without one is the answer.
        QTest::newRow("none") << "scsi" << QString() << false << all << QString() << 1;
        QTest::newRow("given type used as given") << "sat,12" << "sat,12" << false << QStringList{QStringLiteral("sat,12")}
                                                  << "sat,12" << 0;
        // smartctl's answer holds no text report: a plain-text run follows, with the same type.
        QTest::newRow("given type the bridge does not answer")
            << "sat,12" << "usbjmicron" << false
            << QStringList{QStringLiteral("usbjmicron"), QStringLiteral("text usbjmicron")} << "usbjmicron" << 2;
        QTest::newRow("no bridge: no fallback") << QString() << QString() << false << QStringList{QString()} << QString()
                                                << 0;
        // The standby check through the right type finds it asleep: that is the answer.
        QTest::newRow("asleep behind the bridge") << "sat,12" << QString() << true << QStringList(all.mid(0, 3))
                                                  << "sat,12" << 2;
    }

    void usbFallback()
    {
        REQUIRE_NODES();
        QFETCH(QString, answers);
        QFETCH(QString, given);
        QFETCH(bool, asleep);
        QFETCH(QStringList, tried);
        QFETCH(QString, deviceType);
        QFETCH(int, exitCode);
        useStandin();
        QFile::remove(standin(QStringLiteral("usb.usb")));
        if (!answers.isEmpty()) {
            QVERIFY(writeFile(standin(QStringLiteral("usb.usb")), answers.toUtf8() + '\n'));
        }
        if (asleep) {
            QVERIFY(writeFile(standin(QStringLiteral("usb.asleep")), ""));
        }
        QVariantMap arguments{{QStringLiteral("deviceName"), QStringLiteral("usb")}};
        if (!given.isEmpty()) {
            arguments.insert(QStringLiteral("deviceType"), given);
        }
        if (asleep) {
            arguments.insert(QStringLiteral("noWakeUp"), true);
        }
        const Outcome outcome = callWith(smartctlAction, arguments);
        QCOMPARE(outcome.errorName, QString());
        const QString node = dev(QStringLiteral("usb"));
        QList<QStringList> runs;
        for (QString type : tried) {
            QStringList run{QStringLiteral("--all")};
            if (!type.startsWith(QLatin1String("text "))) {
                run << QStringLiteral("--json=co");
            } else {
                type.remove(0, 5);
            }
            if (asleep) {
                run << QStringLiteral("-n") << QStringLiteral("standby");
            }
            if (!type.isEmpty()) {
                run << QStringLiteral("-d") << type;
            }
            runs << (run << node);
        }
        QCOMPARE(smartctlRuns(), runs);
        QCOMPARE(outcome.data.value(QStringLiteral("deviceType")).toString(), deviceType);
        QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).toInt(), exitCode);
        QCOMPARE(outcome.data.value(QStringLiteral("asleep")).toBool(), asleep);
        const QJsonObject report = QJsonDocument::fromJson(outcome.data.value(QStringLiteral("data")).toByteArray()).object();
        QCOMPARE(report.contains(QStringLiteral("smart_status")), exitCode == 0);
        QVERIFY(!outcome.data.value(QStringLiteral("cliData")).toString().isEmpty());
    }

    // The fallback's rule (opened, but no SMART data) fits a RAID volume read without a type as
    // well as a bridge: only a device on a USB transport gets the tries.
    void usbFallbackOnlyOnUsb_data()
    {
        QTest::addColumn<QString>("device"); // its place in sysfs, as linkDevice takes it
        QTest::addColumn<int>("runs");
        const int all = 1 + int(usbDeviceTypes().size());
        QTest::newRow("USB") << QString::fromLatin1(usbDisk) << all;
        QTest::newRow("USB attached NVMe") << "pci0000:00/0000:00:14.0@pci/usb3@usb/3-2@usb/3-2:1.0@usb/host7@scsi/"
                                              "target7:0:0@scsi/7:0:0:0@scsi/block/sdd@block"
                                           << all;
        QTest::newRow("SATA") << "pci0000:00/0000:00:17.0@pci/ata1/host0@scsi/target0:0:0@scsi/0:0:0:0@scsi/block/sda@block"
                              << 1;
        QTest::newRow("SAS") << "pci0000:00/0000:00:03.0@pci/0000:03:00.0@pci/host2@scsi/port-2:0@scsi/end_device-2:0@scsi/"
                                "target2:0:0@scsi/2:0:0:0@scsi/block/sdc@block"
                             << 1;
        QTest::newRow("NVMe") << "pci0000:00/0000:00:1d.0@pci/0000:3d:00.0@pci/nvme/nvme0@nvme/nvme0n1@block" << 1;
        QTest::newRow("RAID volume on a controller")
            << "pci0000:00/0000:00:01.0@pci/0000:01:00.0@pci/host0@scsi/target0:2:0@scsi/0:2:0:0@scsi/block/sdb@block" << 1;
        QTest::newRow("software RAID") << "virtual/block/md126@block" << 1;
        QTest::newRow("unknown to sysfs") << QString() << 1;
    }

    void usbFallbackOnlyOnUsb()
    {
        REQUIRE_NODES();
        QFETCH(QString, device);
        QFETCH(int, runs);
        static unsigned minor = 200; // a number of its own for each row
        ++minor;
        if (!device.isEmpty()) {
            QVERIFY(linkDevice(minor, device));
        }
        useStandin();
        // An Intel RAID 1 volume, read without a type: a SCSI device with no SMART data.
        const QString name = QStringLiteral("volume");
        QFile::remove(standin(name + QStringLiteral(".json")));
        QVERIFY(QFile::copy(QStringLiteral(DISKHEALTH_TEST_DATA "/smart-raid.json"), standin(name + QStringLiteral(".json"))));
        QVERIFY(writeFile(standin(name + QStringLiteral(".txt")), "text report\n"));
        QVERIFY(writeFile(standin(name + QStringLiteral(".status")), "4"));
        QVERIFY(makeNode(name, S_IFBLK, minor));
        const auto removeNode = qScopeGuard([&] { QFile::remove(dev(name)); });
        const Outcome outcome = call(name);
        QCOMPARE(outcome.errorName, QString());
        QCOMPARE(smartctlRuns().size(), runs);
        QCOMPARE(outcome.data.value(QStringLiteral("deviceType")).toString(), QString());
        QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).toInt(), 4);
    }

    // A bridge that takes its time over the read without a type and then stalls on a try: the
    // tries share the read's one time-out, each with what is left of it, so the read ends with
    // it whatever the bridge does.
    void usbFallbackWithinOneTimeOut()
    {
        REQUIRE_NODES();
        QVERIFY(restartHelper("--smartctl-timeout 2"));
        const auto restore = qScopeGuard([this] {
            QFile::remove(standin(QStringLiteral("delay")));
            QFile::remove(standin(QStringLiteral("usb.status")));
            restartHelper({});
        });
        useStandin();
        QFile::remove(standin(QStringLiteral("usb.usb")));
        QFile::remove(standin(QStringLiteral("usb.json")));
        QVERIFY(QFile::copy(QStringLiteral(DISKHEALTH_TEST_DATA "/smart-raid.json"), standin(QStringLiteral("usb.json"))));
        QVERIFY(writeFile(standin(QStringLiteral("usb.status")), "4"));
        QVERIFY(writeFile(standin(QStringLiteral("delay")), "1500"));
        const QString stalling = m_dir.filePath(QStringLiteral("stalling-bridge"));
        QVERIFY(writeFile(stalling,
                          QStringLiteral("#!/bin/sh\ncase \"$*\" in *\" -d \"*) exec sleep 600 ;; esac\nexec '%1' \"$@\"\n")
                              .arg(standin(QStringLiteral("smartctl")))
                              .toUtf8(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(writeFile(routeFile(), stalling.toUtf8()));
        QElapsedTimer took;
        took.start();
        const Outcome outcome = call(QStringLiteral("usb"));
        QCOMPARE(outcome.errorName, errorPrefix + QStringLiteral("Failed"));
        QVERIFY2(outcome.data.isEmpty(), "no report");
        QCOMPARE(smartctlRuns().size(), 2);
        // 2 s; with a time-out of its own, the stalled try would take 3.5 s.
        QVERIFY2(took.elapsed() < 3000, qPrintable(QStringLiteral("took %1 ms").arg(took.elapsed())));
    }

    void standbyCheck()
    {
        REQUIRE_NODES();
        useStandin();
        QVERIFY(writeFile(standin(QStringLiteral("sleepy.asleep")), ""));
        const QString node = dev(QStringLiteral("sleepy"));
        const QVariantMap arguments{{QStringLiteral("deviceName"), QStringLiteral("sleepy")},
                                    {QStringLiteral("noWakeUp"), true}};
        Outcome outcome = callWith(smartctlAction, arguments);
        QCOMPARE(outcome.errorName, QString());
        QCOMPARE(smartctlRuns(), (QList<QStringList>{{QStringLiteral("--all"), QStringLiteral("--json=co"), QStringLiteral("-n"),
                                                       QStringLiteral("standby"), node}}));
        QCOMPARE(outcome.data.value(QStringLiteral("asleep")).toBool(), true);
        QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).toInt(), 2);
        QCOMPARE(outcome.data.value(QStringLiteral("deviceType")).toString(), QString());
        const QJsonObject answer = QJsonDocument::fromJson(outcome.data.value(QStringLiteral("data")).toByteArray()).object();
        QVERIFY(!answer.contains(QStringLiteral("smart_status")));
        QCOMPARE(outcome.data.value(QStringLiteral("cliData")).toString().split(QLatin1Char('\n')).value(3),
                 QStringLiteral("Device is in STANDBY mode, exit(2)"));
        QVERIFY(QFile::exists(standin(QStringLiteral("sleepy.asleep")))); // not woken

        // Awake, or read without the check: the report, and the drive is awake after it.
        outcome = callWith(smartctlAction, {{QStringLiteral("deviceName"), QStringLiteral("sleepy")}});
        QCOMPARE(outcome.data.value(QStringLiteral("asleep")).toBool(), false);
        QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).toInt(), 0);
        QVERIFY(!QFile::exists(standin(QStringLiteral("sleepy.asleep"))));
        outcome = callWith(smartctlAction, arguments);
        QCOMPARE(outcome.data.value(QStringLiteral("asleep")).toBool(), false);
        QVERIFY(QJsonDocument::fromJson(outcome.data.value(QStringLiteral("data")).toByteArray()).object().contains(
            QStringLiteral("smart_status")));
    }

    void init()
    {
        killHangingRuns();
        QFile::remove(argvLog());
        QFile::remove(fdLog());
        QFile::remove(routeFile());
        polkit(QStringLiteral("Reset"));
    }

    void authorisedReadHasAllKeys()
    {
        REQUIRE_NODES();
        const Outcome outcome = call(QStringLiteral("sdx"));
        QCOMPARE(outcome.errorName, QString());

        QFile report(fixture);
        QVERIFY(report.open(QIODevice::ReadOnly));
        QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).userType(), int(QMetaType::Int));
        QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).toInt(), 4);
        QCOMPARE(outcome.data.value(QStringLiteral("data")).userType(), int(QMetaType::QByteArray));
        QCOMPARE(outcome.data.value(QStringLiteral("data")).toByteArray(), report.readAll());
        QCOMPARE(outcome.data.value(QStringLiteral("cliData")).userType(), int(QMetaType::QString));
        QCOMPARE(outcome.data.value(QStringLiteral("cliData")).toString(),
                 QStringLiteral("text report of %1\n").arg(dev(QStringLiteral("sdx"))));

        // smartctl got an argument vector, with the validated node as the only outside part,
        // and none of the descriptors the helper inherited. Like an older smartctl, this one
        // left its text report out of the JSON report: it was run again for it.
        const QString node = dev(QStringLiteral("sdx"));
        QCOMPARE(smartctlRuns(), (QList<QStringList>{{QStringLiteral("--all"), QStringLiteral("--json=co"), node},
                                                      {QStringLiteral("--all"), node}}));
        QFile fds(fdLog());
        QVERIFY(fds.open(QIODevice::ReadOnly));
        const QByteArray openFiles = fds.readAll();
        QVERIFY(openFiles.contains("/dev/null"));
        QVERIFY2(!openFiles.contains(QFile::encodeName(marker())), openFiles.constData());

        // polkit was asked about the caller, not interactively (an action allows it only when
        // told to), with the helper's own message.
        const QList<Check> asked = checks();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).subject, QDBusConnection::systemBus().baseService());
        QCOMPARE(asked.at(0).action, smartctlAction);
        QCOMPARE(asked.at(0).details,
                 (QMap<QString, QString>{{QStringLiteral("polkit.message"),
                                          QStringLiteral("Read SMART report for storage device %1").arg(node)}}));
        QCOMPARE(asked.at(0).flags, 0u);
        QVERIFY(!asked.at(0).cancellationId.isEmpty());
    }

    void interactionOnlyWhenTheCallerAllowsIt_data()
    {
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("allowed") << true << "allow" << QString();
        QTest::newRow("not allowed") << false << "allow" << QString();
        QTest::newRow("not allowed, authentication needed")
            << false << "challenge" << QString(errorPrefix + QStringLiteral("NotAuthorized"));
    }

    void interactionOnlyWhenTheCallerAllowsIt()
    {
        REQUIRE_NODES();
        QFETCH(bool, interactive);
        QFETCH(QString, answer);
        QFETCH(QString, error);
        setAnswer(answer);
        Caller caller(m_bus->address(), QStringLiteral("interaction"));
        caller.send(QStringLiteral("sdx"), 1, interactive);
        QTRY_COMPARE_WITH_TIMEOUT(caller.answers.size(), 1, 30000);
        QCOMPARE(caller.answers.at(0), error);
        const QList<Check> asked = checks();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).flags, interactive ? 1u : 0u);
    }

    // Only polkit's own "no" is a refusal; a polkit that fails says nothing about the caller.
    void polkitAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Privileged::AuthorizationStatus>("status");

        const QString notAuthorized = errorPrefix + QStringLiteral("NotAuthorized");
        const QString failed = errorPrefix + QStringLiteral("Failed");
        using Status = Privileged::AuthorizationStatus;
        QTest::newRow("not authorised") << "deny" << notAuthorized << Status::Denied;
        QTest::newRow("authentication failed or dismissed") << "challenge" << notAuthorized << Status::Denied;
        QTest::newRow("polkit fails") << "org.freedesktop.PolicyKit1.Error.Failed" << failed << Status::Unknown;
        QTest::newRow("polkit times out") << "org.freedesktop.DBus.Error.NoReply" << failed << Status::Unknown;
        // polkit refusing the helper the check says nothing about the caller either.
        QTest::newRow("check refused to the helper")
            << "org.freedesktop.PolicyKit1.Error.NotAuthorized" << failed << Status::Unknown;
    }

    void polkitAnswers()
    {
        REQUIRE_NODES();
        QFETCH(QString, answer);
        QFETCH(QString, error);
        QFETCH(Privileged::AuthorizationStatus, status);
        setAnswer(answer);
        const Outcome outcome = call(QStringLiteral("sdx"));
        QCOMPARE(outcome.errorName, error);
        QVERIFY(outcome.data.isEmpty());
        QVERIFY(!QFile::exists(argvLog()));
        Privileged::Action action(smartctlAction);
        action.setHelperId(helperName);
        QCOMPARE(action.authorizationStatus(), status);
    }

    void polkitAbsentIsAFailure()
    {
        REQUIRE_NODES();
        m_bus->stopMock(m_polkit, polkitName);
        const Outcome outcome = call(QStringLiteral("sdx"));
        m_polkit = m_bus->startMock(QStringLiteral(DISKHEALTH_POLKIT_AUTHORITY), polkitName);
        QVERIFY(m_polkit);
        QCOMPARE(outcome.errorName, errorPrefix + QStringLiteral("Failed"));
        QVERIFY(!QFile::exists(argvLog()));
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("deviceName");
        QTest::addColumn<bool>("needsNodes");
        QTest::addColumn<QString>("error");

        const QString invalid = errorPrefix + QStringLiteral("InvalidArgument");
        const auto row = [&](const char *tag, const QVariant &name, bool needsNodes = false) {
            QTest::newRow(tag) << smartctlAction << name << needsNodes << invalid;
        };
        row("empty", QString());
        row("absent", QVariant());
        row("not a string", 5);
        row("path", QStringLiteral("../dev/sdx"));
        row("absolute path", dev(QStringLiteral("sdx")));
        row("dot", QStringLiteral("."));
        row("dot dot", QStringLiteral(".."));
        row("option", QStringLiteral("-sdx")); // a block node of that name exists, when root
        row("long option", QStringLiteral("--scan"));
        row("control character", QStringLiteral("sd\nx"));
        row("too long", QString(256, QLatin1Char('a')));
        row("no such node", QStringLiteral("sdq"));
        row("regular file", QStringLiteral("regular"));
        row("symbolic link to a block device", QStringLiteral("link"), true);
        row("character device", QStringLiteral("chr"), true);
        QTest::newRow("unknown action") << QStringLiteral("org.orvo.hubd.smart.other") << QVariant(QStringLiteral("sdx"))
                                        << false << errorPrefix + QStringLiteral("UnknownAction");
    }

    void refusedRequests()
    {
        QFETCH(QString, action);
        QFETCH(QVariant, deviceName);
        QFETCH(bool, needsNodes);
        QFETCH(QString, error);
        if (needsNodes) {
            REQUIRE_NODES();
        }
        const Outcome outcome = call(deviceName, action);
        QCOMPARE(outcome.errorName, error);
        QVERIFY(outcome.data.isEmpty());
        QVERIFY(!QFile::exists(argvLog()));
    }

    // The node named in the call must still be the block device that was checked when smartctl
    // starts: polkit and smartctl take their time, and the folder may change meanwhile.
    void nodeReplacedAfterItWasChecked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("runs");
        QTest::newRow("another device while polkit decides") << "swap" << 0;
        QTest::newRow("another device while its JSON report is read") << "swapping" << 1;
    }

    void nodeReplacedAfterItWasChecked()
    {
        REQUIRE_NODES();
        QFETCH(QString, name);
        QFETCH(int, runs);
        QFile::remove(dev(name));
        QVERIFY(mknod(QFile::encodeName(dev(name)).constData(), S_IFBLK | 0600, makedev(7, 251)) == 0);
        setAnswer(QStringLiteral("hold"));
        QPointer<Privileged::Job> job = start(name);
        Outcome outcome{QStringLiteral("not finished"), {}};
        QObject scope; // ends the connections to this function's locals with it
        connect(job, &Privileged::Job::finished, &scope,
                [&](Privileged::Job *j) { outcome = {j->errorName(), j->data()}; });
        QTRY_COMPARE(held(), 1u);
        if (runs == 0) {
            QVERIFY(QFile::remove(dev(name)));
            QVERIFY(mknod(QFile::encodeName(dev(name)).constData(), S_IFBLK | 0600, makedev(7, 252)) == 0);
        }
        release(QStringLiteral("allow"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.errorName != QLatin1String("not finished"), 30000);
        QCOMPARE(outcome.errorName, errorPrefix + QStringLiteral("InvalidArgument"));
        QCOMPARE(smartctlRuns().size(), runs);
    }

    // How a run's end and its output make the reply. The reply holds both reports and must stay
    // within the bus's message limit (32 MiB), or the bus drops the helper with every call in
    // progress. Whatever the run left running goes with it.
    void runOutcomes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("dataBytes");
        QTest::addColumn<int>("cliBytes"); // -1: no text report
        QTest::addColumn<bool>("leavesProcesses");
        const QString failed = errorPrefix + QStringLiteral("Failed");
        const int fixtureBytes = int(QFileInfo(fixture).size());
        QTest::newRow("JSON report over the limit") << "big" << failed << 0 << -1 << false;
        // 8 MiB of 0xff become 24 MiB of U+FFFD in the text report; it is left out.
        QTest::newRow("text report that grows past the limit") << "junk" << QString() << reportBytes << -1 << false;
        QTest::newRow("text report of exactly the limit") << "limit" << QString() << fixtureBytes << reportBytes << false;
        QTest::newRow("killed by a signal") << "killed" << failed << 0 << -1 << false;
        QTest::newRow("leaves a process running")
            << "orphan" << QString() << fixtureBytes
            << int(QStringLiteral("text report of %1\n").arg(dev(QStringLiteral("orphan"))).toUtf8().size()) << true;
    }

    void runOutcomes()
    {
        REQUIRE_NODES();
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(int, dataBytes);
        QFETCH(int, cliBytes);
        QFETCH(bool, leavesProcesses);
        const Outcome outcome = call(name);
        QCOMPARE(outcome.errorName, error);
        QCOMPARE(outcome.data.value(QStringLiteral("data")).toByteArray().size(), dataBytes);
        QCOMPARE(outcome.data.contains(QStringLiteral("cliData")), cliBytes >= 0);
        if (cliBytes >= 0) {
            QCOMPARE(outcome.data.value(QStringLiteral("cliData")).toString().toUtf8().size(), cliBytes);
        }
        if (leavesProcesses) {
            QCOMPARE(pids(QStringLiteral("child"), name).size(), 2); // one from each run
            expectEnded(name);
        }
    }

    // A bus string ends at U+0000: in the text report it stands as U+FFFD, and what follows it
    // comes along. The JSON report is bytes, escape and all.
    void nulCharacters()
    {
        REQUIRE_NODES();
        const Outcome outcome = call(QStringLiteral("nul"));
        QCOMPARE(outcome.errorName, QString());
        QCOMPARE(outcome.data.value(QStringLiteral("data")).toByteArray(), QByteArray(nulReport));
        QCOMPARE(outcome.data.value(QStringLiteral("cliData")).toString(), QStringLiteral("before\ufffdafter\n"));
    }

    // smartctl 7 puts its text report in the JSON report; an older one needs a run for each. The
    // reply is the same either way, for every recorded report.
    void oneRunRepliesAsTwo_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<int>("runs"); // of the smartctl that puts the text in the JSON report
        const QDir data(QStringLiteral(DISKHEALTH_TEST_DATA));
        const QStringList reports = data.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        QVERIFY(reports.size() > 10);
        for (const QString &report : reports) {
            QFile file(data.filePath(report));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray json = file.readAll();
            // smartctl's answers in place of reports, and reports that send the helper through the
            // USB fallback (a SCSI device without a SMART status), have runs of their own: see
            // usbFallback and standbyCheck.
            const QJsonObject object = QJsonDocument::fromJson(json).object();
            if (report.startsWith(QLatin1String("smartctl-"))
                || needsDeviceType(json, object.value(QStringLiteral("smartctl")).toObject().value(QStringLiteral("exit_status")).toInt())) {
                continue;
            }
            // A report without a "smartctl" object has no place for the text.
            const bool hasPlace = object.value(QStringLiteral("smartctl")).isObject();
            QTest::newRow(qPrintable(report)) << report << (hasPlace ? 1 : 2);
        }
    }

    void oneRunRepliesAsTwo()
    {
        REQUIRE_NODES();
        QFETCH(QString, report);
        QFETCH(int, runs);
        const QString name = QFileInfo(report).completeBaseName();
        QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/") + report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray json = file.readAll();
        const QByteArray text = textReport(report, QJsonDocument::fromJson(json).object());
        const int status = QJsonDocument::fromJson(json).object().value(QStringLiteral("smartctl")).toObject()
                               .value(QStringLiteral("exit_status")).toInt();
        const QDir standin(m_dir.filePath(QStringLiteral("standin")));
        QVERIFY(writeFile(standin.filePath(name + QStringLiteral(".json")), json));
        QVERIFY(writeFile(standin.filePath(name + QStringLiteral(".txt")), text));
        QVERIFY(writeFile(standin.filePath(name + QStringLiteral(".status")), QByteArray::number(status)));
        QVERIFY(makeNode(name, S_IFBLK));
        const auto cleanup = qScopeGuard([&] {
            QFile::remove(dev(name));
            QFile::remove(standin.filePath(QStringLiteral("no-output")));
        });
        QVERIFY(writeFile(routeFile(), standin.filePath(QStringLiteral("smartctl")).toUtf8()));

        const auto read = [&](QStringList *started) {
            QFile::remove(standin.filePath(QStringLiteral("runs")));
            const Outcome outcome = call(name);
            QFile log(standin.filePath(QStringLiteral("runs")));
            if (log.open(QIODevice::ReadOnly)) {
                *started = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            }
            return outcome;
        };
        QStringList oneRun;
        const Outcome one = read(&oneRun);
        QVERIFY(writeFile(standin.filePath(QStringLiteral("no-output")), QByteArray()));
        QStringList twoRuns;
        const Outcome two = read(&twoRuns);

        const QStringList both{name + QStringLiteral(" json"), name + QStringLiteral(" text")};
        QCOMPARE(oneRun, both.mid(0, runs));
        QCOMPARE(twoRuns, both);
        QCOMPARE(one.errorName, QString());
        QCOMPARE(two.errorName, QString());
        QCOMPARE(two.data.value(QStringLiteral("exitCode")).toInt(), status);
        QCOMPARE(two.data.value(QStringLiteral("data")).toByteArray(), json);
        // The NUL, which no bus string can carry, as U+FFFD.
        QCOMPARE(two.data.value(QStringLiteral("cliData")).toString().toUtf8(), QByteArray(text).replace('\0', "\xef\xbf\xbd"));
        QCOMPARE(one.data, two.data);
    }

    // The real smartctl on the machine's disks and a loop device, tried as each kind of device,
    // which gives smartctl's different paths: the text report that the helper takes out of the
    // JSON report of its one run is smartctl's plain-text output, byte for byte.
    void realSmartctlTextInOneRun_data()
    {
        QTest::addColumn<QString>("type");
        for (const char *type : {"auto", "sat", "scsi", "nvme"}) {
            QTest::newRow(type) << QString::fromLatin1(type);
        }
    }

    void realSmartctlTextInOneRun()
    {
        QFETCH(QString, type);
        const QString smartctl = QStringLiteral("/usr/sbin/smartctl");
        if (geteuid() != 0) {
            QSKIP("needs root to run smartctl on block devices and to attach a loop device");
        }
        if (!QFileInfo(smartctl).isExecutable()) {
            QSKIP("needs smartctl (/usr/sbin/smartctl, from smartmontools)");
        }
        // Whole disks with hardware behind them (loop, RAM and compressed-swap devices have
        // none), and a loop device: each a node of the same device in the helper's folder.
        QStringList devices;
        const QDir sysBlock(QStringLiteral("/sys/block"));
        for (const QString &name : sysBlock.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (QFileInfo::exists(sysBlock.filePath(name + QStringLiteral("/device")))) {
                devices << name;
            }
        }
        QTemporaryDir loopDir(QDir::current().filePath(QStringLiteral("loop-XXXXXX")));
        QVERIFY(loopDir.isValid());
        QFile image(loopDir.filePath(QStringLiteral("disk.img")));
        QVERIFY(image.open(QIODevice::WriteOnly) && image.resize(16 * 1024 * 1024));
        image.close();
        const LoopDevice loop(image.fileName());
        if (!loop.path().isEmpty()) {
            devices << QFileInfo(loop.path()).fileName();
        }
        if (devices.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("no block device to read: no disk in /sys/block with a device behind it, "
                                            "and no loop device (%1)")
                                 .arg(loop.problem())));
        }
        if (!loop.problem().isEmpty()) {
            qInfo("without a loop device: %s", qPrintable(loop.problem()));
        }
        QVERIFY(writeFile(routeFile(), QStringLiteral("%1 -d %2").arg(smartctl, type).toUtf8()));

        for (const QString &device : devices) {
            QFile number(sysBlock.filePath(device + QStringLiteral("/dev")));
            QVERIFY(number.open(QIODevice::ReadOnly));
            const QList<QByteArray> majorMinor = number.readAll().trimmed().split(':');
            QCOMPARE(majorMinor.size(), 2);
            QFile::remove(dev(device));
            QVERIFY(mknod(QFile::encodeName(dev(device)).constData(), S_IFBLK | 0600,
                          makedev(majorMinor.at(0).toUInt(), majorMinor.at(1).toUInt()))
                    == 0);
            const auto removeNode = qScopeGuard([&] { QFile::remove(dev(device)); });
            QFile::remove(argvLog());
            const Outcome outcome = call(device);
            QCOMPARE(outcome.errorName, QString());
            QCOMPARE(smartctlRuns().size(), 1);

            // The plain-text run, in the environment the helper gives smartctl.
            QProcess text;
            QProcessEnvironment environment;
            environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
            environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
            text.setProcessEnvironment(environment);
            text.setStandardInputFile(QProcess::nullDevice());
            text.start(smartctl, {QStringLiteral("-d"), type, QStringLiteral("--all"), dev(device)});
            QVERIFY(text.waitForFinished(120000));
            const QString what = QStringLiteral("%1 as -d %2").arg(device, type);
            QVERIFY2(text.exitStatus() == QProcess::NormalExit, qPrintable(what));
            QCOMPARE(outcome.data.value(QStringLiteral("exitCode")).toInt(), text.exitCode());
            const QByteArray cliData = outcome.data.value(QStringLiteral("cliData")).toString().toUtf8();
            QVERIFY2(!cliData.isEmpty(), qPrintable(what));
            QCOMPARE(withoutTime(cliData), withoutTime(text.readAllStandardOutput()));

            const QJsonObject report = QJsonDocument::fromJson(outcome.data.value(QStringLiteral("data")).toByteArray()).object();
            const QJsonObject smartctlObject = report.value(QStringLiteral("smartctl")).toObject();
            QVERIFY2(smartctlObject.contains(QStringLiteral("exit_status")), qPrintable(what));
            QVERIFY2(!smartctlObject.contains(QStringLiteral("output")), qPrintable(what));
            qInfo("%s: exit status %d, %d lines alike", qPrintable(what), text.exitCode(), int(cliData.count('\n')));
        }
    }

    void hangingSmartctlIsBoundedAndQueueGoesOn()
    {
        REQUIRE_NODES();
        // One retry, soon: the run cut off at the time limit (the helper's Failed) is tried
        // again once the read queued behind it is done, and cut off again.
        TestableSMARTCtl ctl({std::chrono::milliseconds(100)});
        QSignalSpy finished(&ctl, &AbstractSMARTCtl::finished);
        ctl.run(dev(QStringLiteral("hang")));
        ctl.run(dev(QStringLiteral("sdx")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);

        QCOMPARE(finished.at(0).at(0).toString(), dev(QStringLiteral("sdx")));
        const QJsonDocument document = finished.at(0).at(1).value<QJsonDocument>();
        QVERIFY(document.object().contains(QStringLiteral("smart_status")));
        QVERIFY(!finished.at(0).at(2).toString().isEmpty());
        QCOMPARE(finished.at(1).at(0).toString(), dev(QStringLiteral("hang")));
        QVERIFY(finished.at(1).at(1).value<QJsonDocument>().isEmpty());
        QVERIFY(finished.at(1).at(2).toString().isEmpty());
        QCOMPARE(smartctlRuns().count({QStringLiteral("--all"), QStringLiteral("--json=co"), dev(QStringLiteral("hang"))}),
                 2);
        // Killed with what it started.
        expectEnded(QStringLiteral("hang"));
    }

    void slowCallDoesNotHoldUpOthers()
    {
        REQUIRE_NODES();
        QPointer<Privileged::Job> slow = start(QStringLiteral("hang"));
        QSignalSpy slowFinished(slow.data(), &Privileged::Job::finished);
        QString slowError;
        QObject scope; // ends the connections to this function's locals with it
        connect(slow, &Privileged::Job::finished, &scope, [&](Privileged::Job *job) { slowError = job->errorName(); });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argvLog()), 30000);

        const Outcome quick = call(QStringLiteral("sdx"));
        QCOMPARE(quick.errorName, QString());
        QVERIFY(slowFinished.isEmpty());
        QVERIFY(slowFinished.wait(60000));
        QCOMPARE(slowError, errorPrefix + QStringLiteral("Failed"));
    }

    void helperKilledMidCallEndsTheJob()
    {
        REQUIRE_NODES();
        QPointer<Privileged::Job> job = start(QStringLiteral("hang"));
        QSignalSpy finished(job.data(), &Privileged::Job::finished);
        QVariantMap data{{QStringLiteral("unset"), true}};
        QObject scope; // ends the connections to this function's locals with it
        connect(job, &Privileged::Job::finished, &scope, [&](Privileged::Job *j) { data = j->data(); });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argvLog()), 30000);

        const uint pid = m_bus->connection().interface()->servicePid(helperName);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.size(), 1);
        QVERIFY(data.isEmpty());
    }

    // Who may have a call in progress: each step of a row is one caller's calls, and how many of
    // them are refused. Interactive calls are held as by agents that never answer; plain ones are
    // answered at once, or held too where the row says so (to fill their places).
    void limits_data()
    {
        QTest::addColumn<bool>("holdPlain");
        QTest::addColumn<QList<Calls>>("steps");
        constexpr int root = Calls::root;
        constexpr int interactivePerUser = SmartctlHelper::maxInteractivePerUser;
        constexpr int interactiveUsers = SmartctlHelper::maxInteractive / interactivePerUser;
        QTest::newRow("interactive, one user") << false
            << QList<Calls>{{0, interactivePerUser + 1, true, 1}, {0, 1, false, 0}};
        QList<Calls> steps;
        for (int user = 0; user < interactiveUsers; ++user) {
            steps << Calls{user, interactivePerUser, true, 0};
        }
        steps << Calls{interactiveUsers, 1, true, 1} << Calls{interactiveUsers, 1, false, 0}
              << Calls{root, interactivePerUser, true, 0} << Calls{root, 1, false, 0} << Calls{root, 1, true, 1};
        QTest::newRow("interactive, many users: plain reads and root still get in") << false << steps;

        // The ordinary places filled (the shared ones four a user, the reserved ones one a user):
        // interactive calls still get theirs, and root its own.
        constexpr int perUser = SmartctlHelper::maxCallsPerUser;
        constexpr int shared = SmartctlHelper::maxCalls - SmartctlHelper::reservedCalls;
        steps.clear();
        int user = 0;
        for (; user < shared / perUser; ++user) {
            steps << Calls{user, perUser, false, 0};
        }
        for (int reserved = 0; reserved < SmartctlHelper::reservedCalls; ++reserved, ++user) {
            steps << Calls{user, 1, false, 0};
        }
        steps << Calls{user, 1, false, 1} << Calls{user, 1, true, 0} << Calls{root, perUser, false, 0}
              << Calls{root, 1, false, 1} << Calls{root, 1, true, 0};
        QTest::newRow("ordinary places full: interactive calls and root still get in") << true << steps;
    }

    void limits()
    {
        REQUIRE_NODES();
        QFETCH(bool, holdPlain);
        QFETCH(QList<Calls>, steps);
        int needed = 0;
        for (const Calls &calls : steps) {
            needed = std::max(needed, calls.user + 1);
        }
        const QList<uid_t> users = otherUsers();
        if (users.size() < needed) {
            QSKIP(qPrintable(QStringLiteral("needs %1 users besides root, has %2").arg(needed).arg(users.size())));
        }
        setAnswer(holdPlain ? QStringLiteral("hold") : QStringLiteral("allow"));
        setInteractiveAnswer(QStringLiteral("hold"));
        const QString limits = errorPrefix + QStringLiteral("LimitsExceeded");
        std::map<int, std::unique_ptr<Caller>> callers;
        std::map<int, int> refused;
        std::map<int, int> read;
        uint held = 0;
        for (const Calls &calls : steps) {
            std::unique_ptr<Caller> &caller = callers[calls.user];
            if (!caller) {
                caller = std::make_unique<Caller>(m_bus->address(), QStringLiteral("limits%1").arg(calls.user),
                                                  calls.user == Calls::root ? 0 : users.at(calls.user));
                QVERIFY(caller->isConnected());
            }
            caller->send(QStringLiteral("sdx"), calls.count, calls.interactive);
            refused[calls.user] += calls.refused;
            if (calls.interactive || holdPlain) {
                held += uint(calls.count - calls.refused);
            } else {
                read[calls.user] += calls.count - calls.refused;
            }
            const QString step = QStringLiteral("user %1, %2 %3 calls").arg(calls.user).arg(calls.count)
                                     .arg(calls.interactive ? QStringLiteral("interactive") : QStringLiteral("plain"));
            QTRY_VERIFY2(caller->count(limits) == refused[calls.user] && caller->count(QString()) == read[calls.user]
                             && this->held() == held,
                         qPrintable(step));
        }
        release(QStringLiteral("deny"));
    }

    // A user whose plain reads polkit holds (a polkit slow to answer), on many connections, gets
    // its share and no more: other users and root still get through to polkit, the last calls
    // are kept for users that have none going, and the user leaves nothing behind when it goes.
    void oneUserCannotLockOthersOut()
    {
        REQUIRE_NODES();
        constexpr int perUser = SmartctlHelper::maxCallsPerUser;
        constexpr int shared = SmartctlHelper::maxCalls - SmartctlHelper::reservedCalls;
        // The greedy one, those that fill the shared calls with it, one for each reserved call
        // and one more.
        constexpr int needed = 1 + (shared / perUser - 1) + SmartctlHelper::reservedCalls + 1;
        constexpr int ofRoot = perUser; // held too, in places of its own
        const QList<uid_t> users = otherUsers();
        if (users.size() < needed) {
            QSKIP(qPrintable(QStringLiteral("needs %1 users besides root, has %2").arg(needed).arg(users.size())));
        }
        setAnswer(QStringLiteral("hold"));
        const QString limits = errorPrefix + QStringLiteral("LimitsExceeded");
        const auto refused = [&](const std::vector<std::unique_ptr<Caller>> &callers) {
            int count = 0;
            for (const auto &caller : callers) {
                count += caller->count(limits);
            }
            return count;
        };
        std::vector<std::unique_ptr<Caller>> greedy;
        for (int i = 0; i < 9; ++i) {
            greedy.push_back(std::make_unique<Caller>(m_bus->address(), QStringLiteral("greedy%1").arg(i), users.at(0)));
            QVERIFY(greedy.back()->isConnected());
            greedy.back()->send(QStringLiteral("sdx"), perUser);
        }
        QTRY_COMPARE(refused(greedy), 9 * perUser - perUser);
        QTRY_COMPARE(held(), uint(perUser));

        // Root and another user get through at once.
        std::vector<std::unique_ptr<Caller>> others;
        Caller root(m_bus->address(), QStringLiteral("root"));
        root.send(QStringLiteral("sdx"));
        others.push_back(std::make_unique<Caller>(m_bus->address(), QStringLiteral("user1"), users.at(1)));
        others.back()->send(QStringLiteral("sdx"));
        QTRY_COMPARE(held(), uint(perUser + 2));

        // The shared calls filled, with that user's share (root's places are its own) ...
        root.send(QStringLiteral("sdx"), perUser - 1);
        others.back()->send(QStringLiteral("sdx"), perUser - 1);
        int user = 2;
        for (; (user + 1) * perUser <= shared; ++user) {
            others.push_back(std::make_unique<Caller>(m_bus->address(), QStringLiteral("user%1").arg(user), users.at(user)));
            others.back()->send(QStringLiteral("sdx"), perUser);
        }
        QTRY_COMPARE(held(), uint(shared + ofRoot));
        QCOMPARE(refused(others) + root.count(limits), 0);
        // ... the reserved ones take one call of each user that has none going,
        for (int reserved = 0; reserved < SmartctlHelper::reservedCalls; ++reserved, ++user) {
            others.push_back(std::make_unique<Caller>(m_bus->address(), QStringLiteral("user%1").arg(user), users.at(user)));
            others.back()->send(QStringLiteral("sdx"), 2);
            QTRY_COMPARE(held(), uint(shared + reserved + 1 + ofRoot));
            QTRY_COMPARE(others.back()->count(limits), 1);
        }
        // and past all of them even such a user is refused.
        Caller late(m_bus->address(), QStringLiteral("late"), users.at(user));
        late.send(QStringLiteral("sdx"));
        QTRY_COMPARE(late.count(limits), 1);
        QCOMPARE(held(), uint(SmartctlHelper::maxCalls + ofRoot));
        QCOMPARE(root.count(limits), 0);

        // The greedy user leaves: its checks are cancelled, without a reply asked for, and
        // others have room again.
        QStringList greedyChecks;
        for (const Check &check : checks()) {
            for (const auto &connection : greedy) {
                if (check.subject == connection->uniqueName()) {
                    greedyChecks << check.cancellationId;
                }
            }
        }
        QCOMPARE(greedyChecks.size(), perUser);
        greedy.clear();
        QTRY_COMPARE(held(), uint(SmartctlHelper::maxCalls - perUser + ofRoot));
        QStringList cancelledIds;
        for (const Cancellation &cancellation : cancelled()) {
            cancelledIds << cancellation.id;
            QVERIFY(!cancellation.replyAsked);
        }
        greedyChecks.sort();
        cancelledIds.sort();
        QCOMPARE(cancelledIds, greedyChecks);
        late.send(QStringLiteral("sdx"));
        QTRY_COMPARE(held(), uint(SmartctlHelper::maxCalls - perUser + 1 + ofRoot));

        release(QStringLiteral("deny"));
        const QString notAuthorized = errorPrefix + QStringLiteral("NotAuthorized");
        QTRY_COMPARE(root.count(notAuthorized), perUser);
        QTRY_COMPARE(late.count(notAuthorized), 1);
    }

    // A check that polkit does not answer in time (an agent that never answers) is given up: the
    // call fails, the check is cancelled without a reply asked for, and it counts against its
    // user until polkit lets go of it, as the bus counts it against the helper until then.
    void polkitTimeOutCancelsTheCheck()
    {
        REQUIRE_NODES();
        const QList<uid_t> users = otherUsers();
        if (users.isEmpty()) {
            QSKIP("needs a user besides root");
        }
        QVERIFY(restartHelper("--polkit-timeout 1"));
        const auto restore = qScopeGuard([this] { restartHelper({}); });
        constexpr int perUser = SmartctlHelper::maxInteractivePerUser;
        const QString failed = errorPrefix + QStringLiteral("Failed");
        const QString limits = errorPrefix + QStringLiteral("LimitsExceeded");
        setInteractiveAnswer(QStringLiteral("hold"));
        answerCancelled(false); // a polkit slow to let go
        Caller waiting(m_bus->address(), QStringLiteral("waiting"), users.at(0));
        QElapsedTimer sent;
        sent.start();
        waiting.send(QStringLiteral("sdx"), perUser, true);
        QTRY_COMPARE(held(), uint(perUser));
        QTRY_COMPARE_WITH_TIMEOUT(waiting.count(failed), perUser, 30000);
        QVERIFY2(sent.elapsed() >= 900, "failed before the time-out");

        QStringList checked;
        for (const Check &check : checks()) {
            checked << check.cancellationId;
        }
        QStringList cancelledIds;
        for (const Cancellation &cancellation : cancelled()) {
            cancelledIds << cancellation.id;
            QVERIFY(!cancellation.replyAsked);
        }
        checked.sort();
        cancelledIds.sort();
        QCOMPARE(cancelledIds, checked);

        // Not let go of yet: they still count for their user, and for nobody else.
        waiting.send(QStringLiteral("sdx"), 1, true);
        QTRY_COMPARE(waiting.count(limits), 1);
        setAnswer(QStringLiteral("allow"));
        QCOMPARE(call(QStringLiteral("sdx")).errorName, QString());
        // polkit answers them as it answers a cancelled check; then the user has room again.
        release(QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled"));
        waiting.send(QStringLiteral("sdx"), 1, true);
        QTRY_COMPARE(waiting.answers.size(), perUser + 2);
        QCOMPARE(waiting.answers.last(), QString());
    }

    void leavingCallerTakesItsRunsAlong()
    {
        REQUIRE_NODES();
        Caller caller(m_bus->address(), QStringLiteral("leaving"));
        caller.send(QStringLiteral("hang"));
        QTRY_COMPARE_WITH_TIMEOUT(pids(QStringLiteral("child"), QStringLiteral("hang")).size(), 1, 30000);
        QTRY_COMPARE(pids(QStringLiteral("leader"), QStringLiteral("hang")).size(), 1);
        caller.leave();
        expectEnded(QStringLiteral("hang"));
        // and the helper goes on for others
        QCOMPARE(call(QStringLiteral("sdx")).errorName, QString());
    }

    void runsAtMostAFewAtOnceInOrder()
    {
        REQUIRE_NODES();
        constexpr int runs = SmartctlHelper::maxRuns;
        constexpr int perUser = SmartctlHelper::maxCallsPerUser;
        const QList<uid_t> users = otherUsers();
        if (users.size() < 2 * runs / perUser + 1) {
            QSKIP("needs more users besides root");
        }
        // Calls for hang1, hang2, ... authorised in that order, and one more that waits last.
        setAnswer(QStringLiteral("hold"));
        std::vector<std::unique_ptr<Caller>> callers;
        for (int i = 1; i <= 2 * runs; ++i) {
            if ((i - 1) % perUser == 0) {
                callers.push_back(std::make_unique<Caller>(m_bus->address(), QStringLiteral("runner%1").arg(i),
                                                           users.at(int(callers.size()))));
            }
            callers.back()->send(QStringLiteral("hang%1").arg(i));
            QTRY_COMPARE(held(), uint(i));
        }
        Caller leaving(m_bus->address(), QStringLiteral("waiting"), users.at(int(callers.size())));
        leaving.send(QStringLiteral("sdx"));
        QTRY_COMPARE(held(), uint(2 * runs + 1));
        release(QStringLiteral("allow"));
        // Answered after the helper took in the authorisations, which came first.
        QCOMPARE(call(QStringLiteral("sdx"), QStringLiteral("org.orvo.hubd.smart.other")).errorName,
                 errorPrefix + QStringLiteral("UnknownAction"));
        const uint helper = m_bus->connection().interface()->servicePid(helperName);
        QCOMPARE(childCount(helper), runs);

        QStringList started;
        const auto startedNow = [&] {
            started.clear();
            for (const QString &name : leaders()) {
                started << name.section(QLatin1Char('/'), -1);
            }
            return started.size();
        };
        QTRY_COMPARE(startedNow(), runs);
        started.sort();
        QStringList first;
        for (int i = 1; i <= runs; ++i) {
            first << QStringLiteral("hang%1").arg(i);
        }
        QCOMPARE(started, first);
        // A call that ends while it waits gives back no run: it had none.
        leaving.leave();
        QVERIFY(m_bus->waitForName(leaving.uniqueName(), false));
        QCOMPARE(call(QStringLiteral("sdx"), QStringLiteral("org.orvo.hubd.smart.other")).errorName,
                 errorPrefix + QStringLiteral("UnknownAction"));
        QCOMPARE(childCount(helper), runs);
        QCOMPARE(startedNow(), runs);
        // Each run that ends lets the oldest waiting call start.
        for (int i = 1; i <= runs; ++i) {
            QCOMPARE(::kill(pid_t(pids(QStringLiteral("leader"), QStringLiteral("hang%1").arg(i)).value(0)), SIGKILL), 0);
            QTRY_COMPARE(startedNow(), runs + i);
            QCOMPARE(started.last(), QStringLiteral("hang%1").arg(runs + i));
            QCOMPARE(call(QStringLiteral("sdx"), QStringLiteral("org.orvo.hubd.smart.other")).errorName,
                     errorPrefix + QStringLiteral("UnknownAction"));
            QCOMPARE(childCount(helper), runs);
        }
        callers.clear();
        QTRY_COMPARE(childCount(helper), 0);
    }

    // While another user, or root, waits for a run, a user with half the runs going waits for
    // the next; alone, it may have them all. Each character of batches is a call (for hang1,
    // hang2, ...) of that user (an index into otherUsers(), 'r' for root), authorised in that
    // order, the batches one after the other; order is the calls in the order their runs start
    // as the oldest run ends, one after another.
    void runsShared_data()
    {
        QTest::addColumn<QString>("batches");
        QTest::addColumn<QString>("order");
        QTest::newRow("alone, a user has every run") << "0000" << "1234";
        QTest::newRow("every run taken, then another user: it has the next ones") << "0000|11" << "123456";
        QTest::newRow("another user waits: one with half the runs waits") << "1|0000|2" << "123465";
        QTest::newRow("root waits: likewise") << "1|0000|r" << "123465";
    }

    void runsShared()
    {
        REQUIRE_NODES();
        QFETCH(QString, batches);
        QFETCH(QString, order);
        static_assert(SmartctlHelper::maxRuns == 4, "the rows are written for 4 runs");
        const QList<uid_t> users = otherUsers();
        if (users.size() < 3) {
            QSKIP("needs 3 users besides root");
        }
        setAnswer(QStringLiteral("hold"));
        std::map<QChar, std::unique_ptr<Caller>> callers;
        int calls = 0;
        for (const QString &batch : batches.split(QLatin1Char('|'))) {
            uint inBatch = 0;
            for (const QChar who : batch) {
                std::unique_ptr<Caller> &caller = callers[who];
                if (!caller) {
                    caller = std::make_unique<Caller>(m_bus->address(), QStringLiteral("shared-%1").arg(who),
                                                      who == QLatin1Char('r') ? 0 : users.at(who.digitValue()));
                }
                caller->send(QStringLiteral("hang%1").arg(++calls));
                ++inBatch;
                QTRY_COMPARE(held(), inBatch); // authorised in the order sent
            }
            release(QStringLiteral("allow"));
            syncWithHelper();
        }
        const auto started = [this] {
            QStringList names;
            for (const QString &name : leaders()) {
                names << name.section(QLatin1Char('/'), -1);
            }
            return names;
        };
        const auto hang = [](QChar index) { return QStringLiteral("hang") + index; };
        const int first = std::min(calls, SmartctlHelper::maxRuns);
        QTRY_COMPARE_WITH_TIMEOUT(started().size(), first, 30000);
        QStringList expected;
        for (const QChar index : order.left(first)) {
            expected << hang(index);
        }
        QStringList wave = started();
        wave.sort();
        expected.sort();
        QCOMPARE(wave, expected);
        for (int ended = 0; first + ended < order.size(); ++ended) {
            QCOMPARE(::kill(pid_t(pids(QStringLiteral("leader"), hang(order.at(ended))).value(0)), SIGKILL), 0);
            QTRY_COMPARE(started().size(), first + ended + 1);
            QCOMPARE(started().last(), hang(order.at(first + ended)));
        }
        syncWithHelper();
        QCOMPARE(started().size(), order.size());
    }

    void stopsCleanlyOnSigterm()
    {
        REQUIRE_NODES();
        QPointer<Privileged::Job> running = start(QStringLiteral("hang"));
        QString runningError = QStringLiteral("not finished");
        QObject scope; // ends the connections to this function's locals with it
        connect(running, &Privileged::Job::finished, &scope, [&](Privileged::Job *j) { runningError = j->errorName(); });
        QTRY_COMPARE_WITH_TIMEOUT(pids(QStringLiteral("child"), QStringLiteral("hang")).size(), 1, 30000);
        QTRY_COMPARE(pids(QStringLiteral("leader"), QStringLiteral("hang")).size(), 1);
        setAnswer(QStringLiteral("hold"));
        Caller waiting(m_bus->address(), QStringLiteral("waiting"));
        waiting.send(QStringLiteral("sdx"));
        QTRY_COMPARE(held(), 1u);

        const uint pid = m_bus->connection().interface()->servicePid(helperName);
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        const QString failed = errorPrefix + QStringLiteral("Failed");
        QTRY_COMPARE(runningError, failed);
        QTRY_COMPARE(waiting.count(failed), 1);
        QTRY_COMPARE(held(), 0u); // cancelled
        expectEnded(QStringLiteral("hang"));
        QTRY_VERIFY(!isAlive(pid));
    }

    void exitsWhenIdleAndComesBack()
    {
        // Any answered call activates the helper; an unknown action needs no device node.
        QCOMPARE(call(QStringLiteral("sdx"), QStringLiteral("org.orvo.hubd.smart.other")).errorName,
                 errorPrefix + QStringLiteral("UnknownAction"));
        QVERIFY(m_bus->waitForName(helperName, false, 30000));
        QCOMPARE(call(QStringLiteral("sdx"), QStringLiteral("org.orvo.hubd.smart.other")).errorName,
                 errorPrefix + QStringLiteral("UnknownAction"));
    }

    void callsDeliveredAtTheIdleExitAreAnswered_data()
    {
        QTest::addColumn<bool>("stoppedWhenNameGoes");
        QTest::newRow("left to leave") << false;
        // As systemd stops a Type=dbus service once its name is gone: SIGTERM.
        QTest::newRow("stopped by systemd") << true;
    }

    void callsDeliveredAtTheIdleExitAreAnswered()
    {
        // The bus stands still while the helper's idle time ends and the helper asks it to take
        // back its name; calls sent meanwhile reach the bus first, and so the helper: they meet
        // its exit. polkit holds them until the name is gone, and the old helper must answer.
        QFETCH(bool, stoppedWhenNameGoes);
        REQUIRE_NODES();
        QCOMPARE(call(QStringLiteral("sdx")).errorName, QString());
        QElapsedTimer sinceReply;
        sinceReply.start();
        QDBusConnectionInterface *bus = m_bus->connection().interface();
        const QString helper = bus->serviceOwner(helperName);
        const uint helperPid = bus->servicePid(helperName);
        const uint daemonPid = bus->servicePid(QStringLiteral("org.freedesktop.DBus"));
        QVERIFY(helperPid > 0 && daemonPid > 0);
        setAnswer(QStringLiteral("hold"));

        QCOMPARE(::kill(pid_t(daemonPid), SIGSTOP), 0);
        const auto resume = qScopeGuard([daemonPid] { ::kill(pid_t(daemonPid), SIGCONT); });
        QStringList answers;
        constexpr int calls = 3;
        QObject scope; // ends the connections to this function's locals with it
        for (int i = 0; i < calls; ++i) {
            connect(start(QStringLiteral("sdx")), &Privileged::Job::finished, &scope,
                    [&](Privileged::Job *job) { answers << job->errorName(); });
        }
        QTRY_VERIFY_WITH_TIMEOUT(sinceReply.elapsed() > 1500 && inBlockingCall(helperPid), 10000);
        QCOMPARE(::kill(pid_t(daemonPid), SIGCONT), 0);

        QVERIFY(m_bus->waitForName(helperName, false, 30000));
        QTRY_COMPARE(held(), uint(calls));
        if (stoppedWhenNameGoes) {
            QCOMPARE(::kill(pid_t(helperPid), SIGTERM), 0);
            QTest::qWait(300); // time to act on it before polkit answers
        }
        for (const Check &check : checks()) {
            QCOMPARE(check.sender, helper);
        }
        release(QStringLiteral("allow"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), calls, 30000);
        QCOMPARE(answers, (QStringList{QString(), QString(), QString()}));
        QTRY_VERIFY(!isAlive(helperPid));
    }

private:
    QString dev(const QString &name) const { return m_devDir + QLatin1Char('/') + name; }
    QString argvLog() const { return m_dir.filePath(QStringLiteral("argv.log")); }
    QString fdLog() const { return m_dir.filePath(QStringLiteral("fds.log")); }
    QString pidFile() const { return m_dir.filePath(QStringLiteral("pids")); }
    QString marker() const { return m_dir.filePath(QStringLiteral("inherited")); }
    QString routeFile() const { return m_dir.filePath(QStringLiteral("route")); }
    QString standin(const QString &name) const { return m_dir.filePath(QStringLiteral("standin/") + name); }

    // Runs go to the sandbox's stand-in smartctl, with healthy reports for "sdx", "usb" and
    // "sleepy" and the answers of tests/data it gives in place of reports; no drive asleep, no
    // test running.
    void useStandin()
    {
        const QDir data(QStringLiteral(DISKHEALTH_TEST_DATA));
        for (const QString &answer : data.entryList({QStringLiteral("smartctl-*.json")}, QDir::Files)) {
            QFile::remove(standin(answer));
            QVERIFY(QFile::copy(data.filePath(answer), standin(answer)));
        }
        for (const QString &drive : {QStringLiteral("sdx"), QStringLiteral("usb"), QStringLiteral("sleepy")}) {
            QFile::remove(standin(drive + QStringLiteral(".json")));
            QVERIFY(QFile::copy(data.filePath(QStringLiteral("smart-ata.json")), standin(drive + QStringLiteral(".json"))));
            QVERIFY(writeFile(standin(drive + QStringLiteral(".txt")), "text report\n"));
            for (const char *state : {".asleep", ".testing"}) {
                QFile::remove(standin(drive + QLatin1String(state)));
            }
        }
        QVERIFY(writeFile(routeFile(), standin(QStringLiteral("smartctl")).toUtf8()));
    }
    QString optionsFile() const { return m_dir.filePath(QStringLiteral("options")); }

    // Stops the helper that runs, if one does, so that the next call starts one with these
    // options besides the usual ones.
    bool restartHelper(const QByteArray &options)
    {
        QFile::remove(optionsFile());
        if (!options.isEmpty() && !writeFile(optionsFile(), options)) {
            return false;
        }
        QDBusConnectionInterface *bus = m_bus->connection().interface();
        if (!bus->isServiceRegistered(helperName)) {
            return true;
        }
        const uint pid = bus->servicePid(helperName);
        if (pid == 0 || ::kill(pid_t(pid), SIGTERM) != 0) {
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (isAlive(pid) && waited.elapsed() < 30000) {
            QTest::qWait(20);
        }
        // Its checks, cancelled as it stopped, forgotten.
        polkit(QStringLiteral("Reset"));
        return !isAlive(pid) && m_bus->waitForName(helperName, false);
    }

    // A text report in smartctl's layout for a recorded JSON report, with what the text needs
    // escaped for in the JSON report: quotes, a backslash, a tab, a character outside ASCII, a
    // NUL, and the empty line smartctl's output ends with on some paths.
    static QByteArray textReport(const QString &file, const QJsonObject &report)
    {
        const auto field = [&](const char *key) {
            const QJsonValue value = report.value(QLatin1String(key));
            return value.isString() ? value.toString() : QStringLiteral("(unknown)");
        };
        const QJsonValue passed = report.value(QStringLiteral("smart_status")).toObject().value(QStringLiteral("passed"));
        const QStringList lines{
            QStringLiteral("smartctl 7.3 (stand-in replaying %1)").arg(file),
            QString(),
            QStringLiteral("=== START OF INFORMATION SECTION ==="),
            QStringLiteral("Device Model:     %1").arg(field("model_name")),
            QStringLiteral("Serial Number:    %1").arg(field("serial_number")),
            QStringLiteral("Firmware Version: %1").arg(field("firmware_version")),
            QStringLiteral("Comment:          \"quoted\" \\ back\tslash, caf\u00e9, ") + QChar(0) + QStringLiteral(" NUL"),
            QString(),
            QStringLiteral("=== START OF READ SMART DATA SECTION ==="),
            QStringLiteral("SMART overall-health self-assessment test result: %1")
                .arg(passed.isUndefined() ? QStringLiteral("(none)") : passed.toBool() ? QStringLiteral("PASSED") : QStringLiteral("FAILED!")),
            QString(),
        };
        return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    }

    // Without the line that tells the time, which differs between any two runs on a drive that answers.
    static QByteArray withoutTime(const QByteArray &text)
    {
        QList<QByteArray> lines = text.split('\n');
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QByteArray &line) { return line.startsWith("Local Time is:"); }),
                    lines.end());
        return lines.join('\n');
    }

    bool makeNode(const QString &name, mode_t type, unsigned minor = 250) const
    {
        return mknod(QFile::encodeName(dev(name)).constData(), type | 0600, makedev(7, minor)) == 0;
    }

    QString sysfs() const { return m_dir.filePath(QStringLiteral("sys")); }

    // The device number 7:minor in the helper's sysfs at devices/PATH, where each folder of PATH
    // written FOLDER@SUBSYSTEM gets its link "subsystem" to that subsystem, as the kernel's have.
    bool linkDevice(unsigned minor, const QString &path) const
    {
        QString device = sysfs() + QStringLiteral("/devices");
        for (const QString &folder : path.split(QLatin1Char('/'))) {
            device += QLatin1Char('/') + folder.section(QLatin1Char('@'), 0, 0);
            const QString subsystem = folder.section(QLatin1Char('@'), 1);
            const QString bus = sysfs() + QStringLiteral("/bus/") + subsystem;
            if (!QDir().mkpath(device)) {
                return false;
            }
            const QString link = device + QStringLiteral("/subsystem");
            if (!subsystem.isEmpty() && !QFileInfo(link).isSymLink() && (!QDir().mkpath(bus) || !QFile::link(bus, link))) {
                return false;
            }
        }
        const QString numbers = sysfs() + QStringLiteral("/dev/block");
        return QDir().mkpath(numbers) && QFile::link(device, numbers + QStringLiteral("/7:%1").arg(minor));
    }

    // Lines "leader|child PID NODE" of the hanging runs, in the order they were written.
    QStringList pidLines(const QString &kind) const
    {
        QFile file(pidFile());
        QStringList lines;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                if (line.section(QLatin1Char(' '), 0, 0) == kind) {
                    lines << line;
                }
            }
        }
        return lines;
    }

    QList<uint> pids(const QString &kind, const QString &node = {}) const
    {
        QList<uint> result;
        for (const QString &line : pidLines(kind)) {
            if (node.isEmpty() || line.section(QLatin1Char(' '), 2) == dev(node)) {
                result << line.section(QLatin1Char(' '), 1, 1).toUInt();
            }
        }
        return result;
    }

    QStringList leaders() const
    {
        QStringList nodes;
        for (const QString &line : pidLines(QStringLiteral("leader"))) {
            nodes << line.section(QLatin1Char(' '), 2);
        }
        return nodes;
    }

    // What a test left running, such as the runs of a helper that was killed.
    void killHangingRuns()
    {
        for (const uint pid : pids(QStringLiteral("leader")) + pids(QStringLiteral("child"))) {
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (isAlive(pid) && command.open(QIODevice::ReadOnly) && command.readAll().startsWith("sleep")) {
                ::kill(pid_t(pid), SIGKILL);
            }
        }
        QFile::remove(pidFile());
    }

    // Every process a hanging run on node started has ended, and its lines are forgotten.
    void expectEnded(const QString &node)
    {
        const QList<uint> started = pids(QStringLiteral("leader"), node) + pids(QStringLiteral("child"), node);
        QVERIFY(!started.isEmpty());
        for (const uint pid : started) {
            QTRY_VERIFY2_WITH_TIMEOUT(!isAlive(pid), qPrintable(QStringLiteral("%1 still runs").arg(pid)), 10000);
        }
        QFile::remove(pidFile());
    }

    QDBusMessage polkit(const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(polkitName, QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                                              QStringLiteral("org.freedesktop.DBus.Mock"), method);
        message.setArguments(arguments);
        const QDBusMessage reply = m_bus->connection().call(message);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qWarning() << "stand-in polkit:" << method << reply.errorMessage();
        }
        return reply;
    }
    void setAnswer(const QString &how) { polkit(QStringLiteral("SetAnswer"), {how}); }
    // Answered after the helper took in what reached it before (polkit's answers among them).
    void syncWithHelper()
    {
        QCOMPARE(call(QStringLiteral("sdx"), QStringLiteral("org.orvo.hubd.smart.other")).errorName,
                 errorPrefix + QStringLiteral("UnknownAction"));
    }
    void setInteractiveAnswer(const QString &how) { polkit(QStringLiteral("SetInteractiveAnswer"), {how}); }
    void release(const QString &how) { polkit(QStringLiteral("Release"), {how}); }
    uint held() { return polkit(QStringLiteral("Held")).arguments().value(0).toUInt(); }
    void answerCancelled(bool atOnce) { polkit(QStringLiteral("AnswerCancelled"), {atOnce}); }

    QList<Cancellation> cancelled()
    {
        QList<Cancellation> result;
        const QDBusArgument list = polkit(QStringLiteral("Cancelled")).arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Cancellation cancellation;
            list.beginStructure();
            list >> cancellation.id >> cancellation.replyAsked;
            list.endStructure();
            result << cancellation;
        }
        list.endArray();
        return result;
    }

    QList<Check> checks()
    {
        QList<Check> result;
        const QDBusArgument list = polkit(QStringLiteral("Checks")).arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Check check;
            list.beginStructure();
            list >> check.sender >> check.subject >> check.action >> check.details >> check.flags >> check.cancellationId;
            list.endStructure();
            result << check;
        }
        list.endArray();
        return result;
    }

    QPointer<Privileged::Job> start(const QVariant &deviceName, const QString &actionName = smartctlAction)
    {
        Privileged::Action action(actionName);
        action.setHelperId(helperName);
        // The helper must ignore this and show its own text.
        action.setDetails({{QStringLiteral("message"), QStringLiteral("caller's text")}});
        if (deviceName.isValid()) {
            action.addArgument(QStringLiteral("deviceName"), deviceName);
        }
        QPointer<Privileged::Job> job = action.execute();
        job->start();
        return job;
    }

    Outcome callWith(const QString &actionName, const QVariantMap &arguments)
    {
        Privileged::Action action(actionName);
        action.setHelperId(helperName);
        for (auto argument = arguments.cbegin(); argument != arguments.cend(); ++argument) {
            action.addArgument(argument.key(), argument.value());
        }
        QPointer<Privileged::Job> job = action.execute();
        job->start();
        return outcomeOf(job);
    }

    Outcome call(const QVariant &deviceName, const QString &actionName = smartctlAction)
    {
        return outcomeOf(start(deviceName, actionName));
    }

    Outcome outcomeOf(QPointer<Privileged::Job> job)
    {
        Outcome outcome{QStringLiteral("not finished"), {}};
        QSignalSpy finished(job.data(), &Privileged::Job::finished);
        QObject scope; // ends the connections to this function's locals with it
        connect(job, &Privileged::Job::finished, &scope, [&](Privileged::Job *j) {
            outcome = {j->errorName(), j->data()};
        });
        finished.wait(60000);
        return outcome;
    }

    QList<QStringList> smartctlRuns() const
    {
        QFile log(argvLog());
        QList<QStringList> runs;
        if (!log.open(QIODevice::ReadOnly)) {
            return runs;
        }
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (!line.isEmpty()) {
                QStringList run = QString::fromUtf8(line).split(QChar(0x1f));
                run.removeLast(); // every argument ends with the separator
                runs << run;
            }
        }
        return runs;
    }

    QTemporaryDir m_dir;
    QString m_devDir;
    bool m_haveNodes = false;
    std::unique_ptr<TestBus> m_bus;
    QProcess *m_polkit = nullptr;
};

QTEST_GUILESS_MAIN(TestHelper)
#include "test_helper.moc"
