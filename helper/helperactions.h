// SPDX-License-Identifier: GPL-2.0-or-later
// The helper's one table of actions: action id -> polkit action -> argument check -> runner.
//
// Promises: findAction() knows "org.orvo.hubd.smart.smartctl" (a read) and
// "org.orvo.hubd.smart.selftest" (a self-test), each checked under the polkit action of its own
// name, so that no action authorises another; any other id gives nullptr. An action's check
// looks at the arguments and the node only (no run, no bus): it returns what is wrong, in words
// for an InvalidArgument reply, or an empty string and fills the request. Left to the caller:
// the limits, polkit, and the runs the runner stands for.
#pragma once

#include "devicename.h"

#include <QString>
#include <QVariantMap>

struct ActionRequest {
    DeviceNode node;
    QString deviceType; // one of usbDeviceTypes(), or empty: none given
    bool noWakeUp = false; // a read: smartctl's standby check first
    QString test;          // a self-test: one isSelfTest() accepts
};

struct HelperAction {
    enum class Runner { Read, SelfTest };

    QString id;
    QString polkitAction;
    Runner runner;
    // The polkit message, looked up with Translation::message; %1 is the node's path.
    const char *messageContext;
    const char *messageText;
    QString refusal; // the text of the NotAuthorized reply
    QString (*check)(const QVariantMap &arguments, const QString &deviceDirectory, ActionRequest *request);
};

const HelperAction *findAction(const QString &id);
