// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the QML tests of tests/e2e/qml, which import org.orvo.hubd.smart through QML2_IMPORT_PATH.
#include <QtQuickTest>

QUICK_TEST_MAIN(settingsplugin)
