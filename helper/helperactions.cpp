// SPDX-License-Identifier: GPL-2.0-or-later
// The read and self-test actions: their polkit actions, messages and argument checks.
#include "helperactions.h"

#include "runverdict.h"
#include "selftestarguments.h"

#include <array>

namespace {

// The checks cheapest first: a bad test or type is refused before the node is looked at.
QString checkDeviceType(const QVariantMap &arguments, ActionRequest *request)
{
    // No type is a valid request: deviceType stays empty, smartctl chooses for itself, and only
    // then may a read go on to the USB fallback.
    const auto type = arguments.constFind(QStringLiteral("deviceType"));
    if (type == arguments.cend()) {
        return {};
    }
    // Tested before toString(), which would quietly turn a number into text.
    if (type->userType() != QMetaType::QString) {
        return QStringLiteral("deviceType must be a string");
    }
    // The match is exact and case-sensitive: "sat,12" passes, "SAT" is refused. What passes
    // becomes the argument after -d.
    if (!usbDeviceTypes().contains(type->toString())) {
        return QStringLiteral("Unknown device type \"%1\"; known are: %2")
            .arg(type->toString(), usbDeviceTypes().join(QStringLiteral(", ")));
    }
    request->deviceType = type->toString();
    return {};
}

QString checkNode(const QVariantMap &arguments, const QString &deviceDirectory, ActionRequest *request)
{
    // A missing key gives an invalid QVariant, so an absent name is refused by the same test as
    // one of the wrong type.
    const QVariant deviceName = arguments.value(QStringLiteral("deviceName"));
    if (deviceName.userType() != QMetaType::QString) {
        return QStringLiteral("deviceName must be a string");
    }
    return checkDeviceName(deviceName.toString(), deviceDirectory, &request->node);
}

QString checkRead(const QVariantMap &arguments, const QString &deviceDirectory, ActionRequest *request)
{
    const auto noWakeUp = arguments.constFind(QStringLiteral("noWakeUp"));
    if (noWakeUp != arguments.cend()) {
        // Without this test toBool() would take a string such as "no" for true.
        if (noWakeUp->userType() != QMetaType::Bool) {
            return QStringLiteral("noWakeUp must be a boolean");
        }
        request->noWakeUp = noWakeUp->toBool();
    }
    QString problem = checkDeviceType(arguments, request);
    return problem.isEmpty() ? checkNode(arguments, deviceDirectory, request) : problem;
}

QString checkSelfTest(const QVariantMap &arguments, const QString &deviceDirectory, ActionRequest *request)
{
    const QVariant test = arguments.value(QStringLiteral("test"));
    // An absent test fails the type comparison, so it gets the same answer as an unknown one.
    if (test.userType() != QMetaType::QString || !isSelfTest(test.toString())) {
        return QStringLiteral("test must be one of short, long, conveyance and abort");
    }
    // A later check may still fail and leave the request half filled; performAction() drops it
    // whenever a problem comes back.
    request->test = test.toString();
    QString problem = checkDeviceType(arguments, request);
    return problem.isEmpty() ? checkNode(arguments, deviceDirectory, request) : problem;
}

const std::array<HelperAction, 2> &actions()
{
    // Built on the first call and kept until the process ends, because a Call holds a reference to
    // its entry while polkit and smartctl take their time. The array size must match the number of
    // entries: a spare one would have an empty id and a null check.
    static const std::array<HelperAction, 2> table{{
        {QStringLiteral("org.orvo.hubd.smart.smartctl"), QStringLiteral("org.orvo.hubd.smart.smartctl"),
         HelperAction::Runner::Read,
         "@label description of authentication request to read SMART data. %1 is a device path e.g. /dev/sda",
         "Read SMART report for storage device %1", QStringLiteral("Not authorized to read SMART data"), &checkRead},
        {QStringLiteral("org.orvo.hubd.smart.selftest"), QStringLiteral("org.orvo.hubd.smart.selftest"),
         HelperAction::Runner::SelfTest,
         "@label description of authentication request to start or abort a SMART self-test. %1 is a device path "
         "e.g. /dev/sda",
         "Start or abort a SMART self-test on storage device %1",
         QStringLiteral("Not authorized to start or abort a SMART self-test"), &checkSelfTest},
    }};
    return table;
}

} // namespace

// The pointer leads into the static table, so the caller must not delete it. performAction()
// answers nullptr with UnknownAction.
const HelperAction *findAction(const QString &id)
{
    for (const HelperAction &action : actions()) {
        if (action.id == id) {
            return &action;
        }
    }
    return nullptr;
}
