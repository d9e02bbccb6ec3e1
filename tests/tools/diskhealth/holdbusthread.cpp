// SPDX-License-Identifier: GPL-2.0-or-later
// Preloaded into a program under test: holds QtDBus's own thread for a moment where it hands over
// an error reply, after the caller waiting for that reply has been let go. The program then
// returns from main() and runs its exit while the thread is still busy with the reply, as a
// loaded machine may happen to make it. When it holds the thread, it creates the file that
// DISKHEALTH_TEST_HOLD_MARK names, so that a test knows the hold took place.
#include <QByteArray>
#include <QFile>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <dlfcn.h>

namespace {

using Activate = void (*)(QObject *, const QMetaObject *, int, void **);

constexpr unsigned long holdMs = 300;

// The signal QtDBus's thread emits for every error reply, once the waiting caller has been woken.
bool isErrorReplyHandover(const QMetaObject *meta, int localSignalIndex)
{
    return qstrcmp(meta->className(), "QDBusConnectionPrivate") == 0
        && meta->method(meta->methodOffset() + localSignalIndex).name() == "callWithCallbackFailed";
}

} // namespace

// Takes the place of Qt's own for the callers outside Qt Core, QtDBus among them.
void QMetaObject::activate(QObject *sender, const QMetaObject *meta, int localSignalIndex, void **argv)
{
    static const auto next = reinterpret_cast<Activate>(
        dlsym(RTLD_NEXT, "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv"));
    if (isErrorReplyHandover(meta, localSignalIndex)) {
        QFile mark(QFile::decodeName(qgetenv("DISKHEALTH_TEST_HOLD_MARK")));
        if (!mark.fileName().isEmpty()) {
            mark.open(QIODevice::WriteOnly);
        }
        QThread::msleep(holdMs);
    }
    next(sender, meta, localSignalIndex, argv);
}
