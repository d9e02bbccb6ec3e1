// SPDX-License-Identifier: GPL-2.0-or-later
// Enter and Return press the focused button of the window's controls as Space does: a button, a
// switch, a check box, a row of a list. Qt Quick Controls take only Space, while people expect
// Enter to work as well, as it does on the desktop's other applications.
//
// Promises: installed on the application (install()), a press and a release of Return or Enter
// without modifiers (but for the keypad's) in a Qt Quick window whose focused item is an abstract
// button (QQuickAbstractButton and its kinds) reach that item as a press and a release of Space,
// auto-repeat included, and go no further. Every other key, and these keys elsewhere (a text
// field, a page), go on as they came.
// Left to the caller: installing it once, before the window takes keys.
#pragma once

#include <QObject>

class KeyActivation : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Installs one on the application, its child.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
