// SPDX-License-Identifier: GPL-2.0-or-later
// The few places where Qt 5.15 and Qt 6 differ in what the code needs, each said once here so
// that the rest of the tree reads the same under both.
//
// Promises: each function does under either Qt what its comment says. Leaves to the caller:
// everything else; a difference that is not here does not matter to this code.
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>
#include <QtGlobal>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif
#if defined(QT_DBUS_LIB)
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#endif

namespace QtCompat {

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
namespace Detail {
// UTF-8 for Qt 5's INI writer, which hands its codec one UTF-16 unit at a time: plain UTF-8 would
// drop every character outside the Basic Multilingual Plane (a pair of units). This one holds a
// leading surrogate until its partner comes. Only whole characters reach it from Configuration,
// which refuses text that is not valid UTF-16.
class WholeCharacterUtf8 : public QTextCodec
{
public:
    QByteArray name() const override { return QByteArrayLiteral("x-diskhealth-utf-8-whole-characters"); }
    int mibEnum() const override { return -4106; }

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override
    {
        return QTextCodec::codecForMib(106)->toUnicode(in, length, state);
    }
    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *state) const override
    {
        // The writer runs on one thread at a time per file; a pending half belongs to that thread.
        thread_local QChar pending;
        QString text;
        if (!pending.isNull()) {
            text += pending;
            pending = QChar();
        }
        text.append(in, length);
        if (!text.isEmpty() && text.at(text.size() - 1).isHighSurrogate()) {
            pending = text.at(text.size() - 1);
            text.chop(1);
        }
        return QTextCodec::codecForMib(106)->fromUnicode(text.constData(), text.size(), state);
    }
};
} // namespace Detail
#endif

// INI files are UTF-8, so that either Qt reads what the other wrote. Qt 6 always reads and writes
// them so; Qt 5 reads them as Latin-1 and escapes what is not ASCII unless told (and its rewrite of
// a whole file would then turn another Qt's UTF-8 into Latin-1 pairs for good).
inline void useUtf8(QSettings &settings)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt takes ownership of a codec once it exists.
    static QTextCodec *const codec = new Detail::WholeCharacterUtf8;
    settings.setIniCodec(codec);
#else
    Q_UNUSED(settings)
#endif
}

// Scales the user interface by the screen's device pixel ratio. Qt 6 always does; Qt 5 only when
// asked before the application object exists.
inline void enableHighDpiScaling()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif
}

// The id of a registered meta type by its name, QMetaType::UnknownType when there is none.
inline int metaTypeId(const char *name)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QMetaType::type(name);
#else
    return QMetaType::fromName(name).id();
#endif
}

// The type of a timer's interval in QAbstractEventDispatcher::registerTimer.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using TimerInterval = int;
#else
using TimerInterval = qint64;
#endif

// A default-constructed value of the given meta type (Qt 6 takes a QMetaType, Qt 5 its id).
inline QVariant defaultValue(int typeId)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QVariant(typeId, nullptr);
#else
    return QVariant(QMetaType(typeId));
#endif
}

#if defined(QT_DBUS_LIB)
// The D-Bus signature of a meta type, null when it has none.
inline const char *dbusSignature(int typeId)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QDBusMetaType::typeToSignature(typeId);
#else
    return QDBusMetaType::typeToSignature(QMetaType(typeId));
#endif
}

// Makes Qt's table of meta types now, for a program to call before its first connection to a
// bus. At exit the table goes with the other statics, the last made first, and QtDBus's thread,
// started by that first connection, stops only when QtDBus's own static goes: a table made after
// the thread started would be gone while the thread may still be handing over a last reply (Qt 6
// then warns "Trying to construct an instance of an invalid type"; Qt 5 stays silent).
inline void prepareForBus()
{
    // Registering any type of QtDBus's own makes the table.
    qRegisterMetaType<QDBusMessage>();
}

// Reads an argument into data, a value of the given meta type; false when it does not fit.
inline bool dbusDemarshall(const QDBusArgument &argument, int typeId, void *data)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QDBusMetaType::demarshall(argument, typeId, data);
#else
    return QDBusMetaType::demarshall(argument, QMetaType(typeId), data);
#endif
}
#endif

} // namespace QtCompat
