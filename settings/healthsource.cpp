// SPDX-License-Identifier: GPL-2.0-or-later
// Follows the monitor's health objects over the session bus, without blocking the window.
#include "healthsource.h"

#include <drivewords.h>

#include <wirenames.h>

#include "counternames.h"
#include "dbusobjectmanagerserver.h"
#include "healthwords.h"
#include "org.freedesktop.DBus.ObjectManager.h"

#include <errorwords.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QSet>

#include <algorithm>

namespace {

// Mirrors the monitor's health objects into one DriveHealthState per drive, keyed by UDI. Full
// fetches and bus signals both end in publish() or unpublish(), which keep the raw properties;
// apply() then hands the whole set to the drive's state, and show() derives the display values and
// signals a difference. Method calls run the other way, from a state through call() to the bus,
// with the answer handled in finish(). A generation counter lets replies that were overtaken by a
// newer fetch or a lost service be dropped.
const QString &hostName = WireNames::hostName;
const QString &managerPath = WireNames::healthPath;
const QString &healthInterface = WireNames::healthInterface;
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The monitor gives a read 5 minutes; its own answer, in words, is better than a time-out here.
constexpr int refreshTimeoutMs = 6 * 60 * 1000;

// A health object's properties, each unpacked.
QVariantMap unpacked(const QVariantMap &values)
{
    QVariantMap result;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        result.insert(it.key(), OrvoDBus::unpacked(it.value()));
    }
    return result;
}

// A missing property yields an invalid variant, whose conversion leaves ok false, so absent and
// unconvertible values both become the caller's marker. A real 0 stays 0.
int intOf(const QVariantMap &values, const char *name, int unknown)
{
    bool ok = false;
    const int value = values.value(QLatin1String(name)).toInt(&ok);
    return ok ? value : unknown;
}

// Unknown is -1 here, which suits Formats: it writes negative figures as an empty text.
qint64 numberOf(const QVariantMap &values, const char *name)
{
    bool ok = false;
    const qint64 value = values.value(QLatin1String(name)).toLongLong(&ok);
    return ok ? value : -1;
}

} // namespace

// show() relies on this to decide whether anything changed. A field added to Values must be
// compared here too, or an update that touches only that field is neither stored nor signalled.
bool DriveHealthState::Values::operator==(const Values &other) const
{
    return kind == other.kind && serial == other.serial && firmware == other.firmware && capacity == other.capacity
        && temperature == other.temperature && temperatureWarning == other.temperatureWarning
        && powerOnHours == other.powerOnHours && lastRead == other.lastRead && warnings == other.warnings
        && urgentCount == other.urgentCount && attributes == other.attributes && selfTests == other.selfTests
        && signs == other.signs && signTexts == other.signTexts && selfTestLog == other.selfTestLog
        && newestSelfTests == other.newestSelfTests && extendedFailure == other.extendedFailure
        && wearUsed == other.wearUsed && hasAccepted == other.hasAccepted && percentageUsed == other.percentageUsed && availableSpare == other.availableSpare
        && availableSpareThreshold == other.availableSpareThreshold && selfTest == other.selfTest
        && selfTestMinutes == other.selfTestMinutes && asleep == other.asleep;
}

// The source is also the QObject parent, so it owns this state and m_source stays valid for as
// long as the state is in use.
DriveHealthState::DriveHealthState(const QString &udi, HealthSource *source)
    : QObject(source)
    , m_source(source)
    , m_udi(udi)
{
}

QString DriveHealthState::udi() const
{
    return m_udi;
}

QString DriveHealthState::objectPath() const
{
    return m_path;
}

// Tells whether there is an object to call, not whether there are values to show: after the object
// goes, the path is empty while the last values remain.
bool DriveHealthState::known() const
{
    return !m_path.isEmpty();
}

QString DriveHealthState::kind() const
{
    return m_values.kind;
}

QString DriveHealthState::serial() const
{
    return m_values.serial;
}

QString DriveHealthState::firmware() const
{
    return m_values.firmware;
}

qint64 DriveHealthState::capacity() const
{
    return m_values.capacity;
}

int DriveHealthState::temperature() const
{
    return m_values.temperature;
}

int DriveHealthState::temperatureWarning() const
{
    return m_values.temperatureWarning;
}

// Both figures must be known, -1000 being the marker for unknown. The limit itself is not yet hot:
// 70 against a warning limit of 70 gives false, 71 gives true.
bool DriveHealthState::hot() const
{
    return m_values.temperature != -1000 && m_values.temperatureWarning != -1000
        && m_values.temperature > m_values.temperatureWarning;
}

qint64 DriveHealthState::powerOnHours() const
{
    return m_values.powerOnHours;
}

QDateTime DriveHealthState::lastRead() const
{
    return m_values.lastRead;
}

QVariantList DriveHealthState::warnings() const
{
    return m_values.warnings;
}

int DriveHealthState::urgentCount() const
{
    return m_values.urgentCount;
}

QVariantList DriveHealthState::attributes() const
{
    return m_values.attributes;
}

QVariantList DriveHealthState::selfTests() const
{
    return m_values.selfTests;
}

QStringList DriveHealthState::signs() const
{
    return m_values.signs;
}

QStringList DriveHealthState::signTexts() const
{
    return m_values.signTexts;
}

QVariantList DriveHealthState::selfTestLog() const
{
    return m_values.selfTestLog;
}

QVariantList DriveHealthState::newestSelfTests() const
{
    return m_values.newestSelfTests;
}

QString DriveHealthState::extendedFailure() const
{
    return m_values.extendedFailure;
}

int DriveHealthState::wearUsed() const
{
    return m_values.wearUsed;
}

bool DriveHealthState::hasAccepted() const
{
    return m_values.hasAccepted;
}

int DriveHealthState::percentageUsed() const
{
    return m_values.percentageUsed;
}

int DriveHealthState::availableSpare() const
{
    return m_values.availableSpare;
}

int DriveHealthState::availableSpareThreshold() const
{
    return m_values.availableSpareThreshold;
}

QVariantMap DriveHealthState::selfTest() const
{
    return m_values.selfTest;
}

QVariantMap DriveHealthState::selfTestMinutes() const
{
    return m_values.selfTestMinutes;
}

bool DriveHealthState::asleep() const
{
    return m_values.asleep;
}

bool DriveHealthState::starting() const
{
    // A count and not a flag, so with two calls under way the answer stays true until both have
    // returned. busy() works the same way for refreshes.
    return m_selfTestCalls > 0;
}

bool DriveHealthState::busy() const
{
    return m_refreshes > 0;
}

QString DriveHealthState::error() const
{
    return m_error;
}

QString DriveHealthState::errorDetails() const
{
    return m_errorDetails;
}

// Takes the drive's full property set, or an empty path when its object is gone. The fields are
// stored before any signal goes out, so a handler reads the new state.
void DriveHealthState::show(const QString &path, const QVariantMap &published, bool notify)
{
    // Gone, the drive keeps what the window last knew of it.
    const Values values = path.isEmpty() ? m_values : valuesOf(published);
    // The path is compared as well, because losing the object leaves the values equal but changes
    // known(), which listeners must hear about.
    if (path == m_path && values == m_values) {
        return;
    }
    m_path = path;
    m_values = values;
    // DriveList sorts again on the source's signal, and its comparisons are what call drive().
    // Signalling a first fill would therefore restart a sort from inside itself.
    if (!notify) {
        return;
    }
    Q_EMIT changed();
    Q_EMIT m_source->changed(m_udi);
}

// Builds from a fresh Values, so a property that is absent falls back to its default and not to
// the previous reading; callers must pass the merged set, not just the changes. The order of steps
// matters: power-on hours feed the attributes and the self-test log, and the sign texts need the
// finished attributes and warnings.
DriveHealthState::Values DriveHealthState::valuesOf(const QVariantMap &published)
{
    Values values;
    values.kind = published.value(QStringLiteral("kind"), values.kind).toString();
    values.serial = published.value(QStringLiteral("serial")).toString();
    values.firmware = published.value(QStringLiteral("firmware")).toString();
    values.capacity = numberOf(published, "capacity");
    values.temperature = intOf(published, "temperature", -1000);
    values.temperatureWarning = intOf(published, "temperatureWarning", -1000);
    values.powerOnHours = numberOf(published, "powerOnHours");
    // A missing time reads as -1 and leaves lastRead invalid; 0 is accepted as a real time, the
    // start of the epoch.
    if (const qint64 seconds = numberOf(published, "lastRead"); seconds >= 0) {
        values.lastRead = QDateTime::fromSecsSinceEpoch(seconds);
    }
    // The sentences are dated as the monitor dates them: by the day of the read.
    const QDate today = values.lastRead.isValid() ? values.lastRead.date() : QDate::currentDate();

    const QVariantList warnings = published.value(QStringLiteral("warnings")).toList();
    for (const QVariant &entry : warnings) {
        QVariantMap warning = entry.toMap();
        const qint64 accepted = warning.value(QStringLiteral("accepted"), -1).toLongLong();
        warning.insert(QStringLiteral("worse"), DriveWords::hasRisen(warning));
        warning.insert(QStringLiteral("text"), HealthWords::warningText(warning, today));
        // This tally is what DriveList passes on as a drive's urgent warnings, so it affects the
        // sort order as well as the page.
        if (warning.value(QStringLiteral("urgent")).toBool()) {
            ++values.urgentCount;
        }
        // An accepted value of 0 counts as accepted; a warning without the entry reads as -1 and
        // does not. One accepted warning is enough for the whole drive.
        values.hasAccepted = values.hasAccepted || accepted >= 0;
        values.warnings.append(warning);
    }
    for (const QVariant &entry : published.value(QStringLiteral("attributes")).toList()) {
        QVariantMap attribute = entry.toMap();
        const CounterNames::Described described = CounterNames::describe(attribute, values.powerOnHours);
        attribute.insert(QStringLiteral("label"), described.name);
        attribute.insert(QStringLiteral("explanation"), described.explanation);
        attribute.insert(QStringLiteral("valueText"), described.value);
        attribute.insert(QStringLiteral("warning"), std::any_of(warnings.cbegin(), warnings.cend(), [&](const QVariant &warning) {
                             return CounterNames::warnedBy(warning.toMap().value(QStringLiteral("id")).toString(), attribute);
                         }));
        // Entries with an id are marked failed when their whenFailed text is not empty. Those
        // without one are told apart by name, and three of them are also copied into fields of
        // their own; if one is not published, its field keeps the default.
        if (attribute.contains(QStringLiteral("id"))) {
            attribute.insert(QStringLiteral("failed"), !attribute.value(QStringLiteral("whenFailed")).toString().isEmpty());
        } else {
            const QString name = attribute.value(QStringLiteral("name")).toString();
            const int value = attribute.value(QStringLiteral("value")).toInt();
            if (name == QLatin1String("percentage_used")) {
                values.percentageUsed = value;
            } else if (name == QLatin1String("available_spare")) {
                values.availableSpare = value;
            } else if (name == QLatin1String("available_spare_threshold")) {
                values.availableSpareThreshold = value;
            }
        }
        values.attributes.append(attribute);
    }
    // Must follow the loop: the NVMe figure is picked up in it, and for other kinds the wear is
    // worked out from the completed attribute list.
    values.wearUsed = values.kind == QLatin1String("nvme") ? values.percentageUsed : CounterNames::ataWearUsed(values.attributes);
    values.signs = published.value(QStringLiteral("signs")).toStringList();
    values.signTexts = HealthWords::signTexts(values.signs, values.attributes, values.warnings, values.kind);
    values.selfTests = published.value(QStringLiteral("selfTests")).toList();
    const HealthWords::SelfTestLog log = HealthWords::selfTestLog(values.selfTests, values.powerOnHours, values.kind);
    values.selfTestLog = log.entries;
    values.newestSelfTests = log.newest;
    values.extendedFailure = log.extendedFailure;
    values.selfTest = published.value(QStringLiteral("selfTest")).toMap();
    // Guarantees a "state" entry, so readers of the map and the text made from it below need not
    // handle its absence.
    if (!values.selfTest.contains(QStringLiteral("state"))) {
        values.selfTest.insert(QStringLiteral("state"), QStringLiteral("none"));
    }
    values.selfTest.insert(QStringLiteral("text"), HealthWords::selfTestText(values.selfTest, values.kind));
    values.selfTestMinutes = published.value(QStringLiteral("selfTestMinutes")).toMap();
    values.asleep = published.value(QStringLiteral("asleep")).toBool();
    return values;
}

void DriveHealthState::refresh()
{
    call(QStringLiteral("Refresh"));
}

// Unlike a refresh or a self-test call, this one moves neither counter, so busy() and starting()
// do not reflect it, and it runs with the bus library's default time-out.
void DriveHealthState::acknowledge()
{
    call(QStringLiteral("Acknowledge"));
}

void DriveHealthState::forgetAccepted()
{
    call(QStringLiteral("ForgetAccepted"));
}

void DriveHealthState::startSelfTest(const QString &type)
{
    call(QStringLiteral("StartSelfTest"), {type});
}

void DriveHealthState::abortSelfTest()
{
    call(QStringLiteral("AbortSelfTest"));
}

// Sends a method to the drive's object without waiting for the answer. The method name also steers
// the bookkeeping: "Refresh" counts towards busy(), and names ending in "SelfTest", which covers
// both starting and aborting, count towards starting(). Renaming a method means checking these
// tests.
void DriveHealthState::call(const QString &method, const QVariantList &arguments)
{
    const bool refresh = method == QLatin1String("Refresh");
    // No message is sent and no counter moves. The error depends on whether the monitor is there
    // at all: reachable but without this drive's object, or not reachable.
    if (!known()) {
        // Nothing to call: said as the monitor would have.
        QDBusMessage reply = QDBusMessage::createError(
            m_source->available() ? QStringLiteral("org.freedesktop.DBus.Error.UnknownObject")
                                  : QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
            QString());
        m_error.clear();
        m_errorDetails.clear();
        finish(method, reply);
        return;
    }
    const bool selfTest = method.endsWith(QLatin1String("SelfTest"));
    QDBusMessage message = QDBusMessage::createMethodCall(hostName, m_path, healthInterface, method);
    message.setArguments(arguments);
    // Lets the called service ask the user for authorization during the call; without this flag it
    // is told not to prompt.
    message.setInteractiveAuthorizationAllowed(true);
    // Refreshes and self-test calls wait up to 360,000 ms; -1 leaves the default. As a child of
    // this state, the watcher goes when the state does.
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(message, refresh || selfTest ? refreshTimeoutMs : -1), this);
    if (refresh) {
        ++m_refreshes;
    }
    if (selfTest) {
        ++m_selfTestCalls;
    }
    // An earlier error is dropped as soon as a new call is under way, and the one signal below
    // announces this together with the raised counter.
    m_error.clear();
    m_errorDetails.clear();
    Q_EMIT changed();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method, refresh, selfTest](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // The counters go down before finish() emits its signals, so a handler that reads busy()
        // or starting() then no longer counts this call.
        if (refresh) {
            --m_refreshes;
        }
        if (selfTest) {
            --m_selfTestCalls;
        }
        finish(method, QDBusPendingReply<>(*call).reply());
    });
}

// A failure ends in changed() and failed(); a success in changed(), followed by refreshed() for a
// refresh only. New readings do not come from the reply: they arrive through the source's property
// signals.
void DriveHealthState::finish(const QString &method, const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        setError(ErrorWords::forCall(reply.errorName(), reply.errorMessage()));
        return;
    }
    Q_EMIT changed();
    if (method == QLatin1String("Refresh")) {
        Q_EMIT refreshed();
    }
}

// Words and details are stored first, so handlers of either signal can read both. failed() carries
// the words alone; the details are to be had from errorDetails().
void DriveHealthState::setError(const ErrorWords::Said &error)
{
    m_error = error.words;
    m_errorDetails = error.details;
    Q_EMIT changed();
    Q_EMIT failed(error.words);
}

HealthSource::HealthSource(QObject *parent)
    : QObject(parent)
{
    // Qt's D-Bus layer has to know custom container types before it can unpack signals and replies
    // that carry them, so this precedes the interface object and the first fetch.
    OrvoDBusObjectManagerServer::registerTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto *watcher = new QDBusServiceWatcher(hostName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // An empty new owner means the service has left: raising the generation voids
                // replies still on their way, which would otherwise bring the drives back. Any
                // other owner, also one taking over directly, calls for a full fetch.
                if (newOwner.isEmpty()) {
                    ++m_generation;
                    forgetAll();
                    setAvailable(false);
                } else {
                    fetch();
                }
            });
    m_manager = new OrgFreedesktopDBusObjectManagerInterface(hostName, managerPath, bus, this);
    connect(m_manager, &OrgFreedesktopDBusObjectManagerInterface::InterfacesAdded, this,
            [this](const QDBusObjectPath &path, const OrvoDBusObjectManagerInterfacePropertiesMap &interfaces) {
                const auto health = interfaces.constFind(healthInterface);
                if (health != interfaces.cend()) {
                    // The signal brings an object's complete interface, so it replaces what was
                    // kept; objects without the health interface are passed over.
                    publish(path.path(), unpacked(*health), true);
                }
            });
    connect(m_manager, &OrgFreedesktopDBusObjectManagerInterface::InterfacesRemoved, this,
            [this](const QDBusObjectPath &path, const QStringList &interfaces) {
                if (interfaces.contains(healthInterface)) {
                    unpublish(path.path());
                }
            });
    // One match rule for the changes of every health object, only those of the Health interface.
    bus.connect(hostName, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), {healthInterface},
                QString(), this, SLOT(propertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    // Comes after the signal connections, so that a change made while the reply is on its way is
    // not missed. The constructor does not wait for it: drives fill in once it arrives.
    fetch();
}

HealthSource::~HealthSource() = default;

bool HealthSource::available() const
{
    return m_available;
}

// Gives a state for whatever UDI is asked for, creating it on first use, so callers such as
// DriveList::state() can use the result without a null check. A drive not published yet gets a
// state whose known() is false, filled later by apply().
DriveHealthState *HealthSource::drive(const QString &udi)
{
    // A reference into the hash, so the new pointer lands in the table at once. It holds only
    // while nothing else is inserted, another reason why the fill below must not signal.
    DriveHealthState *&state = m_drives[udi];
    if (!state) {
        state = new DriveHealthState(udi, this);
        const auto published = m_published.constFind(udi);
        if (published != m_published.cend()) {
            // Asked for while sorting, among others: no signal.
            state->show(published->path, published->values, false);
        }
    }
    return state;
}

// Asks for all objects at once and brings the tables in line with the answer. Each call takes a
// new generation, so of two overlapping fetches numbered 1 and 2, the reply to 1 finds the counter
// at 2 and is dropped.
void HealthSource::fetch()
{
    const quint64 generation = ++m_generation;
    auto *watcher = new QDBusPendingCallWatcher(m_manager->GetManagedObjects(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (generation != m_generation) {
            return;
        }
        const QDBusPendingReply<OrvoDBusObjectManagerObjectPathInterfacePropertiesMap> reply = *call;
        // Treated like a departed service: the drives lose their objects but their states keep the
        // last values.
        if (reply.isError()) {
            forgetAll();
            setAvailable(false);
            return;
        }
        // The reply is the whole state: what it lacks is gone.
        QSet<QString> paths;
        const OrvoDBusObjectManagerObjectPathInterfacePropertiesMap objects = reply.value();
        for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
            const auto health = it.value().constFind(healthInterface);
            if (health != it.value().cend()) {
                paths.insert(it.key().path());
                publish(it.key().path(), unpacked(*health), true);
            }
        }
        // Works on a copy of the keys, since unpublish() removes entries from the map while the
        // loop runs.
        const QList<QString> known = m_udiByPath.keys();
        for (const QString &path : known) {
            if (!paths.contains(path)) {
                unpublish(path);
            }
        }
        // Comes last, so that whoever reacts to availableChanged() already finds the drives in
        // place.
        setAvailable(true);
    });
}

void HealthSource::propertiesChanged(const QString &interface, const QVariantMap &changedProperties,
                                     const QStringList &invalidatedProperties, const QDBusMessage &message)
{
    const QString path = message.path();
    // A path not yet in the table is skipped: a change holds only some properties, and the full
    // set comes with InterfacesAdded or a fetch.
    if (interface != healthInterface || !m_udiByPath.contains(path)) {
        return;
    }
    publish(path, unpacked(changedProperties), false);
    if (invalidatedProperties.isEmpty()) {
        return;
    }
    // The monitor sends values; should it ever only name them, they are asked for.
    QDBusMessage getAll = QDBusMessage::createMethodCall(hostName, path, propertiesInterface, QStringLiteral("GetAll"));
    getAll << healthInterface;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(getAll), this);
    // Read but not raised: this request covers one object and must not void a fetch under way. It
    // merely ties the reply to the present generation.
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path, generation](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *call;
        // The object may have been removed while the reply was on its way; publishing it then
        // would bring back a drive that is gone.
        if (generation == m_generation && !reply.isError() && m_udiByPath.contains(path)) {
            publish(path, unpacked(reply.value()), false);
        }
    });
}

// Records properties for an object and updates its drive. With replace set, the values are the
// complete set and absent ones are forgotten; otherwise they are merged over those kept, so a
// change naming only the temperature leaves the rest alone.
void HealthSource::publish(const QString &path, const QVariantMap &values, bool replace)
{
    // The path is looked up first because a partial change need not repeat the UDI. An object seen
    // for the first time must bring one, or it is ignored.
    QString udi = m_udiByPath.value(path);
    if (udi.isEmpty()) {
        udi = values.value(QStringLiteral("udi")).toString();
        if (udi.isEmpty()) {
            return;
        }
        m_udiByPath.insert(path, udi);
    }
    Published &published = m_published[udi];
    // Another path for the same drive: the old one is no longer its object.
    if (!published.path.isEmpty() && published.path != path) {
        m_udiByPath.remove(published.path);
    }
    published.path = path;
    if (replace) {
        published.values = values;
    } else {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            published.values.insert(it.key(), it.value());
        }
    }
    apply(udi);
}

// Drops a drive only if this path is still its current object. If a drive moved from path A to
// path B, a late removal of A finds no entry and leaves B's data alone.
void HealthSource::unpublish(const QString &path)
{
    const QString udi = m_udiByPath.take(path);
    if (udi.isEmpty() || m_published.value(udi).path != path) {
        return;
    }
    m_published.remove(udi);
    apply(udi);
}

void HealthSource::forgetAll()
{
    // The UDIs are noted before the tables are emptied, and the tables are emptied before the
    // first apply(), which looks there to learn that a drive is gone. Handlers thus never see a
    // half-cleared table.
    const QList<QString> udis = m_published.keys();
    m_published.clear();
    m_udiByPath.clear();
    for (const QString &udi : udis) {
        apply(udi);
    }
}

// Passes the kept data, or its absence, to the drive's state. Without a state the source signals
// directly, as nothing can be compared; with one, show() signals for both, and only on a
// difference.
void HealthSource::apply(const QString &udi)
{
    // Looked up with value() and not drive(), so publishing a drive does not create a state that
    // nobody asked for.
    DriveHealthState *const state = m_drives.value(udi);
    if (!state) {
        Q_EMIT changed(udi);
        return;
    }
    const auto published = m_published.constFind(udi);
    if (published == m_published.cend()) {
        state->show(QString(), QVariantMap());
    } else {
        state->show(published->path, published->values);
    }
}

void HealthSource::setAvailable(bool available)
{
    if (available == m_available) {
        return;
    }
    m_available = available;
    Q_EMIT availableChanged();
}
