// SPDX-License-Identifier: GPL-2.0-or-later
// Return and Enter on a focused button, turned into the Space that Qt Quick Controls take.
#include "keyactivation.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

void KeyActivation::install()
{
    QCoreApplication *const application = QCoreApplication::instance();
    application->installEventFilter(new KeyActivation(application));
}

bool KeyActivation::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return false;
    }
    // Key events reach a window before its items: the window decides which item gets one.
    auto *const window = qobject_cast<QQuickWindow *>(watched);
    if (!window) {
        return false;
    }
    const auto *const key = static_cast<const QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier)) {
        return false;
    }
    const QQuickItem *const item = window->activeFocusItem();
    if (!item || !item->inherits("QQuickAbstractButton")) {
        return false;
    }
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(window, &space);
    return true;
}
