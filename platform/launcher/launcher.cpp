// SPDX-License-Identifier: GPL-2.0-or-later
// Desktop-entry lookup and detached launches through GIO's GDesktopAppInfo, loaded on first use.
#include "launcher.h"

#include <gio/gdesktopappinfo.h>

#include <QList>
#include <QVector>

#include <dlfcn.h>
#include <signal.h>

#include <cstdio>

namespace Launcher {

namespace {

// GIO, with GObject and the libraries they bring along, costs a resident process about 150 kB
// of private memory; launching is rare (the "Manage" action of a failure notification), so the
// library is opened on the first lookup and then kept, as GObject types cannot be unloaded.
struct Gio {
    decltype(&g_desktop_app_info_new) desktopAppInfoNew = nullptr;
    decltype(&g_desktop_app_info_get_boolean) desktopAppInfoGetBoolean = nullptr;
    decltype(&g_app_info_get_executable) appInfoGetExecutable = nullptr;
    decltype(&g_app_info_get_id) appInfoGetId = nullptr;
    decltype(&g_app_info_get_name) appInfoGetName = nullptr;
    decltype(&g_desktop_app_info_launch_uris_as_manager) desktopAppInfoLaunch = nullptr;
    decltype(&g_find_program_in_path) findProgramInPath = nullptr;
    decltype(&g_app_info_get_commandline) appInfoGetCommandline = nullptr;
    decltype(&g_shell_parse_argv) shellParseArgv = nullptr;
    decltype(&g_spawn_async) spawnAsync = nullptr;
    decltype(&g_strfreev) strfreev = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    bool loaded = false;
};

template<typename Function>
bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Null when GIO cannot be opened: then no entry is found, as on a system without desktop entries.
const Gio *gio()
{
    static const Gio functions = [] {
        Gio gio;
        void *library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "launcher: cannot open GIO, no application can be launched: %s\n", dlerror());
            return gio;
        }
        gio.loaded = resolve(library, "g_desktop_app_info_new", gio.desktopAppInfoNew)
            && resolve(library, "g_desktop_app_info_get_boolean", gio.desktopAppInfoGetBoolean)
            && resolve(library, "g_app_info_get_executable", gio.appInfoGetExecutable)
            && resolve(library, "g_app_info_get_id", gio.appInfoGetId)
            && resolve(library, "g_app_info_get_name", gio.appInfoGetName)
            && resolve(library, "g_desktop_app_info_launch_uris_as_manager", gio.desktopAppInfoLaunch)
            && resolve(library, "g_find_program_in_path", gio.findProgramInPath)
            && resolve(library, "g_app_info_get_commandline", gio.appInfoGetCommandline)
            && resolve(library, "g_shell_parse_argv", gio.shellParseArgv)
            && resolve(library, "g_spawn_async", gio.spawnAsync) && resolve(library, "g_strfreev", gio.strfreev)
            && resolve(library, "g_error_free", gio.errorFree)
            && resolve(library, "g_free", gio.free) && resolve(library, "g_object_unref", gio.objectUnref);
        if (!gio.loaded) {
            std::fprintf(stderr, "launcher: GIO lacks a function, no application can be launched: %s\n", dlerror());
        }
        return gio;
    }();
    return functions.loaded ? &functions : nullptr;
}

// In the child before the program starts: it begins with no signal blocked and every signal at
// its default action, whatever thread of ours or of GLib's it was forked from (GLib's own threads
// block all signals, and a child of theirs would ignore a SIGTERM for good).
void resetSignals(gpointer)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        sigaction(number, &byDefault, nullptr); // SIGKILL and SIGSTOP refuse: they are default anyway
    }
}

// A GDesktopAppInfo is a GAppInfo: GObject interfaces are reached through the same pointer.
GAppInfo *appInfo(GDesktopAppInfo *info)
{
    return reinterpret_cast<GAppInfo *>(info);
}

} // namespace

Service::Service(GDesktopAppInfo *info)
    : m_info(info)
{
}

// A Service exists only once GIO was opened.
Service::~Service()
{
    gio()->objectUnref(m_info);
}

std::shared_ptr<const Service> Service::find(const QString &name)
{
    if (name.isEmpty()) {
        return nullptr;
    }
    const Gio *const functions = gio();
    if (!functions) {
        return nullptr;
    }
    QString id = name;
    if (!id.endsWith(QLatin1String(".desktop"))) {
        id += QLatin1String(".desktop");
    }
    GDesktopAppInfo *info = functions->desktopAppInfoNew(id.toUtf8().constData());
    if (!info) {
        return nullptr;
    }
    return std::shared_ptr<const Service>(new Service(info));
}

bool Service::isValid() const
{
    const Gio *const functions = gio();
    if (functions->desktopAppInfoGetBoolean(m_info, "DBusActivatable")) {
        return true;
    }
    const char *executable = functions->appInfoGetExecutable(appInfo(m_info));
    if (!executable || !*executable) {
        return false;
    }
    gchar *found = functions->findProgramInPath(executable);
    const bool runnable = found != nullptr;
    functions->free(found);
    return runnable;
}

QString Service::storageId() const
{
    return QString::fromUtf8(gio()->appInfoGetId(appInfo(m_info)));
}

QString Service::name() const
{
    return QString::fromUtf8(gio()->appInfoGetName(appInfo(m_info)));
}

void launch(const ServicePtr &service)
{
    if (!service) {
        return;
    }
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib spawns through an intermediate child that it reaps
    // at once, so the application is detached and no main-loop child watch is involved.
    gio()->desktopAppInfoLaunch(service->m_info, nullptr, nullptr, G_SPAWN_SEARCH_PATH, &resetSignals, nullptr,
                                nullptr, nullptr, nullptr);
}

Result launch(const ServicePtr &service, const QStringList &arguments, QString *reason)
{
    if (!service) {
        return Result::NoService;
    }
    const Gio *const functions = gio();
    GError *error = nullptr;
    if (arguments.isEmpty()) {
        // As launch(): over D-Bus for an entry that asks for it, else its program.
        if (functions->desktopAppInfoLaunch(service->m_info, nullptr, nullptr, G_SPAWN_SEARCH_PATH, &resetSignals,
                                            nullptr, nullptr, nullptr, &error)) {
            return Result::Started;
        }
    } else {
        // D-Bus activation passes files at most, never arguments of ours: the entry's Exec
        // program is started instead, as desktops do for an entry without a D-Bus service.
        const char *commandLine = functions->appInfoGetCommandline(appInfo(service->m_info));
        gchar **exec = nullptr;
        if (!commandLine || !*commandLine || !functions->shellParseArgv(commandLine, nullptr, &exec, &error)) {
            if (error) {
                functions->errorFree(error);
            }
            return Result::NoProgram;
        }
        // The entry's program and its own arguments without field codes (no files are passed),
        // then ours as they are: they go to the program as single arguments, never through a shell.
        QList<QByteArray> words;
        for (gchar **word = exec; *word; ++word) {
            const QByteArray text(*word);
            if (text.size() == 2 && text.startsWith('%') && text != "%%") {
                continue;
            }
            words.append(QByteArray(text).replace("%%", "%"));
        }
        functions->strfreev(exec);
        if (words.isEmpty()) {
            return Result::NoProgram;
        }
        for (const QString &argument : arguments) {
            words.append(argument.toLocal8Bit());
        }
        QVector<char *> argv;
        for (QByteArray &word : words) {
            argv.append(word.data());
        }
        argv.append(nullptr);
        // As launch(): no child watch, so GLib detaches the program through an intermediate
        // child, and still tells of a program that cannot be run.
        if (functions->spawnAsync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, &resetSignals, nullptr, nullptr,
                                  &error)) {
            return Result::Started;
        }
    }
    if (reason) {
        *reason = error ? QString::fromUtf8(error->message) : QString();
    }
    if (error) {
        functions->errorFree(error);
    }
    return Result::Failed;
}

} // namespace Launcher
