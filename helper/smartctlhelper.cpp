// One call: validate the device name, ask polkit for the caller, run smartctl twice, reply once.
#include "smartctlhelper.h"

#include <translation.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

const QString actionName = QStringLiteral("org.orvo.hubd.smart.smartctl");
const QString errorPrefix = QStringLiteral("org.orvo.hubd.smart.Error.");
constexpr qint64 maxOutputBytes = 16 * 1024 * 1024;
// Long enough for a person to answer the authentication dialog; the client waits longer still.
constexpr int polkitTimeoutMs = 2 * 60 * 1000;
constexpr uint allowUserInteraction = 0x1;

using StringMap = QMap<QString, QString>;

QString error(const char *name)
{
    return errorPrefix + QLatin1String(name);
}

// A bare node name in the device folder that is a block device itself (lstat: links refused).
// Returns the problem, or an empty string when the name is acceptable.
QString checkDeviceName(const QVariant &value, const QString &deviceDirectory, QString *devicePath)
{
    if (value.userType() != QMetaType::QString) {
        return QStringLiteral("deviceName must be a string");
    }
    const QString name = value.toString();
    if (name.isEmpty()) {
        return QStringLiteral("deviceName is empty");
    }
    if (name.toUtf8().size() > 255) {
        return QStringLiteral("deviceName is longer than 255 bytes");
    }
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1Char('-'))) {
        return QStringLiteral("deviceName \"%1\" is not a bare device node name").arg(name);
    }
    for (const QChar c : name) {
        if (!c.isPrint()) {
            return QStringLiteral("deviceName contains a character that is not printable");
        }
    }
    const QString path = deviceDirectory + QLatin1Char('/') + name;
    struct stat status;
    if (lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISBLK(status.st_mode)) {
        return QStringLiteral("%1 is not a block device").arg(path);
    }
    *devicePath = path;
    return {};
}

// One run of a program, killed when it outlives its time or writes more than maxOutputBytes.
class BoundedRun : public QObject
{
public:
    struct Result {
        bool ok = false;
        int exitCode = 0;
        QByteArray output;
        QString problem;
    };
    using Done = std::function<void(const Result &)>;

    BoundedRun(const QString &program, const QStringList &arguments, int timeoutMs, Done done, QObject *parent)
        : QObject(parent)
        , m_done(std::move(done))
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(QStringLiteral("/"));
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setProgram(program);
        m_process.setArguments(arguments);

        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { collect(); });
        connect(&m_process, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                finish(QStringLiteral("%1 could not be started: %2").arg(program, m_process.errorString()));
            }
        });
        connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                [this, program](int, QProcess::ExitStatus status) {
                    collect();
                    finish(status == QProcess::CrashExit ? QStringLiteral("%1 crashed").arg(program) : QString());
                });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this, program, timeoutMs] {
            fail(QStringLiteral("%1 did not finish within %2 s").arg(program).arg(timeoutMs / 1000.0));
        });
        m_timer.start(timeoutMs);
        m_process.start(QIODevice::ReadOnly);
    }

private:
    void collect()
    {
        m_output += m_process.readAllStandardOutput();
        if (m_output.size() > maxOutputBytes) {
            fail(QStringLiteral("%1 wrote more than %2 bytes").arg(m_process.program()).arg(maxOutputBytes));
        }
    }

    // Kills the run; the problem given first is the one reported once the process is gone.
    void fail(const QString &problem)
    {
        if (m_problem.isEmpty()) {
            m_problem = problem;
        }
        m_process.kill();
    }

    void finish(const QString &problem)
    {
        if (!m_done) {
            return;
        }
        m_timer.stop();
        Result result;
        result.problem = m_problem.isEmpty() ? problem : m_problem;
        result.ok = result.problem.isEmpty();
        result.exitCode = m_process.exitCode();
        result.output = result.ok ? m_output : QByteArray();
        const Done done = std::move(m_done);
        m_done = nullptr;
        deleteLater();
        done(result);
    }

    Done m_done;
    QProcess m_process;
    QTimer m_timer;
    QByteArray m_output;
    QString m_problem;
};

// The life of one performAction call after its arguments were found sound.
class Call : public QObject
{
public:
    Call(const QDBusConnection &bus, const QDBusMessage &request, const QString &devicePath,
         const SmartctlHelper::Options &options, std::function<void()> ended, QObject *parent)
        : QObject(parent)
        , m_bus(bus)
        , m_request(request)
        , m_devicePath(devicePath)
        , m_options(options)
        , m_ended(std::move(ended))
    {
        authorize();
    }

private:
    void authorize()
    {
        QDBusMessage check = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
            QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
        QDBusArgument subject;
        subject.beginStructure();
        subject << QStringLiteral("system-bus-name")
                << QVariantMap{{QStringLiteral("name"), QVariant::fromValue(m_request.service())}};
        subject.endStructure();
        // Our own text with the path we checked; whatever the caller put in its details is ignored.
        const QString message =
            Translation::message("@label description of authentication request to read SMART data. %1 is a device "
                                 "path e.g. /dev/sda",
                                 "Read SMART report for storage device %1")
                .arg(m_devicePath)
                .toString();
        const StringMap details{{QStringLiteral("polkit.message"), message}};
        check << QVariant::fromValue(subject) << actionName << QVariant::fromValue(details)
              << allowUserInteraction << QString();

        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(check, polkitTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            bool authorized = false;
            if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("(bba{ss})")) {
                const QDBusArgument result = reply.arguments().at(0).value<QDBusArgument>();
                bool challenge = false;
                StringMap resultDetails;
                result.beginStructure();
                result >> authorized >> challenge >> resultDetails;
                result.endStructure();
            }
            if (!authorized) {
                const QString why = reply.type() == QDBusMessage::ErrorMessage
                    ? QStringLiteral("polkit did not answer: %1").arg(reply.errorMessage())
                    : QStringLiteral("Not authorized to read SMART data");
                endWithError(error("NotAuthorized"), why);
                return;
            }
            readJsonReport();
        });
    }

    void readJsonReport()
    {
        run({QStringLiteral("--all"), QStringLiteral("--json=c"), m_devicePath}, [this](const BoundedRun::Result &json) {
            if (!json.ok) {
                endWithError(error("Failed"), json.problem);
                return;
            }
            // A failing text report still leaves the JSON report, which is what the monitor judges.
            run({QStringLiteral("--all"), m_devicePath}, [this, json](const BoundedRun::Result &text) {
                QVariantMap reply{{QStringLiteral("exitCode"), json.exitCode}, {QStringLiteral("data"), json.output}};
                if (text.ok) {
                    reply.insert(QStringLiteral("cliData"), QString::fromUtf8(text.output));
                }
                end(m_request.createReply(QVariant(reply)));
            });
        });
    }

    void run(const QStringList &arguments, BoundedRun::Done done)
    {
        new BoundedRun(m_options.smartctl, arguments, m_options.smartctlTimeoutMs, std::move(done), this);
    }

    void endWithError(const QString &name, const QString &text)
    {
        end(m_request.createErrorReply(name, text));
    }

    void end(const QDBusMessage &reply)
    {
        m_bus.send(reply);
        m_ended();
        deleteLater();
    }

    QDBusConnection m_bus;
    const QDBusMessage m_request;
    const QString m_devicePath;
    const SmartctlHelper::Options m_options;
    const std::function<void()> m_ended;
};

} // namespace

SmartctlHelper::SmartctlHelper(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    qDBusRegisterMetaType<StringMap>();
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &SmartctlHelper::idle);
    if (m_options.idleExitMs > 0) {
        m_idleTimer.start(m_options.idleExitMs);
    }
}

QVariantMap SmartctlHelper::performAction(const QString &action, const QVariantMap &arguments, const QVariantMap &)
{
    if (action != actionName) {
        sendErrorReply(error("UnknownAction"), QStringLiteral("Unknown action \"%1\"").arg(action));
        return {};
    }
    QString devicePath;
    const QString problem =
        checkDeviceName(arguments.value(QStringLiteral("deviceName")), m_options.deviceDirectory, &devicePath);
    if (!problem.isEmpty()) {
        sendErrorReply(error("InvalidArgument"), problem);
        return {};
    }
    setDelayedReply(true);
    callStarted();
    new Call(connection(), message(), devicePath, m_options, [this] { callEnded(); }, this);
    return {};
}

void SmartctlHelper::callStarted()
{
    ++m_activeCalls;
    m_idleTimer.stop();
}

void SmartctlHelper::callEnded()
{
    if (--m_activeCalls == 0 && m_options.idleExitMs > 0) {
        m_idleTimer.start(m_options.idleExitMs);
    }
}
