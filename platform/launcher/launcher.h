// SPDX-License-Identifier: GPL-2.0-or-later
// Applications known by their desktop entries, looked up and launched through GIO (opened on the
// first lookup, so a process that never launches anything does not carry it).
//
// Promises:
// - Service::find(name) looks up the desktop entry "<name>.desktop" (the suffix may also be
//   given) in the "applications" folders of the XDG data dirs, as every desktop does; it gives a
//   shared handle, null when there is no such entry or the entry is hidden or not an application
//   (and when GIO cannot be opened, which is said on standard error).
//   The data dirs are read once per process, on the first lookup.
// - isValid(): the entry names a program that can be found and run.
// - launch(service) starts the entry's application with no files, detached: the process is not
//   our child, nothing of the launch is kept and its outcome is not reported. A null or invalid
//   service launches nothing. The application starts with no signal blocked and default signal
//   actions, whichever thread launched it.
// - launch(service, arguments) starts the entry's program with its own arguments (field codes
//   dropped) and then `arguments`, each as one argument, never through a shell, detached as
//   launch(). That holds for an entry that desktops start over D-Bus too (DBusActivatable), whose
//   activation cannot carry arguments: its Exec program is started, as the entry's own fallback.
//   Without arguments it launches as launch() does. It says whether the program was started:
//   NoService for a null service, NoProgram for an entry that names no program to start with
//   arguments (one started only over D-Bus), Failed when it could not be started (`reason`, if
//   given, then holds GLib's words, in English). What the program does once started is not followed.
// Left to the caller: deciding whether to launch at all; telling the user what went wrong.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

typedef struct _GDesktopAppInfo GDesktopAppInfo;

namespace Launcher {

// What launch(service, arguments) could do.
enum class Result { Started, NoService, NoProgram, Failed };

class Service
{
public:
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    static std::shared_ptr<const Service> find(const QString &name);

    bool isValid() const;
    // The entry's id, such as "smart.desktop".
    QString storageId() const;
    // The application's name as the entry gives it for the current language.
    QString name() const;

private:
    explicit Service(GDesktopAppInfo *info);
    friend void launch(const std::shared_ptr<const Service> &service);
    friend Result launch(const std::shared_ptr<const Service> &service, const QStringList &arguments, QString *reason);

    GDesktopAppInfo *const m_info;
};

using ServicePtr = std::shared_ptr<const Service>;

void launch(const ServicePtr &service);
Result launch(const ServicePtr &service, const QStringList &arguments, QString *reason = nullptr);

} // namespace Launcher
