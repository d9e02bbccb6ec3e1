// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps the window's hidden items out of its accessibility tree; a screen reader's Press presses.
#include "accessiblewindow.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimerEvent>

namespace {

// An item's Accessible attached object (a child of the item), if QML or a control made one:
// only such an item is in the tree on its own.
QObject *accessibleOf(const QQuickItem *item)
{
    for (QObject *child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) {
            return child;
        }
    }
    return nullptr;
}

} // namespace

void AccessibleWindow::follow(QQuickWindow *window)
{
    new AccessibleWindow(window);
}

AccessibleWindow::AccessibleWindow(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
{
    // Before the scene is synchronised for the frame, on the window's own thread.
    connect(window, &QQuickWindow::afterAnimating, this, &AccessibleWindow::update);
    QAccessible::installActivationObserver(this);
    accessibilityActiveChanged(QAccessible::isActive());
}

AccessibleWindow::~AccessibleWindow()
{
    QAccessible::removeActivationObserver(this);
}

void AccessibleWindow::accessibilityActiveChanged(bool active)
{
    // Without assistive technology the window wakes for nothing of this.
    if (active) {
        m_timer.start(250, this);
    } else {
        m_timer.stop();
    }
}

void AccessibleWindow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId()) {
        update();
        return;
    }
    QObject::timerEvent(event);
}

void AccessibleWindow::update()
{
    if (!QAccessible::isActive()) {
        return;
    }
    visit(m_window->contentItem());
    for (auto it = m_ignored.begin(); it != m_ignored.end();) {
        it = it.value().isNull() ? m_ignored.erase(it) : std::next(it);
    }
}

void AccessibleWindow::pressOnAction(QObject *accessible)
{
    // By name: the attached object's class is private to Qt Quick. A handler connected takes the
    // place of Qt's own, on Qt 5 as on Qt 6.
    connect(accessible, SIGNAL(pressAction()), this, SLOT(pressButton()), Qt::UniqueConnection);
}

void AccessibleWindow::pressButton()
{
    // The accessible object is a child of its item.
    auto *const button = qobject_cast<QQuickItem *>(sender() ? sender()->parent() : nullptr);
    if (!button || !button->isEnabled() || !button->isVisible()) {
        return;
    }
    // Space, as from the keyboard: the control's own way to a click (a checkable one toggles, a
    // button of a dialog's box closes it), which no property or signal of QML's reaches all of.
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(button, &space);
    }
}

void AccessibleWindow::visit(QQuickItem *item)
{
    if (QObject *accessible = accessibleOf(item)) {
        const bool hidden = !item->isVisible();
        const auto ignored = m_ignored.find(accessible);
        if (hidden && ignored == m_ignored.end() && !accessible->property("ignored").toBool()) {
            accessible->setProperty("ignored", true);
            m_ignored.insert(accessible, accessible);
        } else if (!hidden && ignored != m_ignored.end()) {
            accessible->setProperty("ignored", false);
            m_ignored.erase(ignored);
        }
        if (item->inherits("QQuickAbstractButton")) {
            pressOnAction(accessible);
        }
    }
    // Hidden with it, its items are ignored one by one: ignoring an item puts its own items in
    // its place.
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        visit(child);
    }
}
