// SPDX-License-Identifier: GPL-2.0-or-later
// What assistive technology gets of the window: only what it shows, and buttons that do what a
// screen reader asks of them.
//
// Qt Quick lists a hidden item (its own `visible` false, or an ancestor's) in the accessibility
// tree all the same, marked invisible, so that a screen reader finds buttons no one can see ("Run
// a Short Test (about undefined min)"), and a page behind the one shown. And Qt 6's Quick Controls
// offer a button's "Press" action but do nothing on it.
//
// Promises: follow(window) watches the window while accessibility is active (a screen reader or
// another assistive technology asked for it), after each of its frames and a few times a second
// (what changes out of sight, on a page behind the one shown, brings no frame):
// - every item with an accessible object of its own (QML's Accessible attached) that is not
//   visible is ignored by accessibility, so that neither it nor anything in it is in the tree, and
//   an item it ignored is taken back once it is visible again; items the QML ignores itself stay
//   ignored;
// - the "Press" action of a button of any kind (QQuickAbstractButton: buttons, switches, rows of a
//   list) presses it as Space does, when it is enabled and visible: what a click does, the same on
//   Qt 5 and Qt 6.
// Without accessibility it does nothing: no timer runs, it only hears when accessibility starts.
// Left to the caller: following each window once; giving no button an Accessible.onPressAction of
// its own (it would run as well); the window outliving nothing of it (it is a child of the
// window).
#pragma once

#include <QAccessible>
#include <QBasicTimer>
#include <QHash>
#include <QObject>
#include <QPointer>

class QQuickItem;
class QQuickWindow;

class AccessibleWindow : public QObject, private QAccessible::ActivationObserver
{
    Q_OBJECT

public:
    static void follow(QQuickWindow *window);
    ~AccessibleWindow() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void accessibilityActiveChanged(bool active) override;

private:
    explicit AccessibleWindow(QQuickWindow *window);
    void update();
    void visit(QQuickItem *item);
    void pressOnAction(QObject *accessible);

private Q_SLOTS:
    // By name, as the accessible objects' signals are known only by name.
    void pressButton();

private:
    QQuickWindow *const m_window;
    QBasicTimer m_timer;
    // The accessible objects this has ignored, and so may take back (null once gone).
    QHash<const QObject *, QPointer<QObject>> m_ignored;
};
