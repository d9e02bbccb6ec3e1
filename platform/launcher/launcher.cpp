// Desktop-entry lookup and detached launches through GIO's GDesktopAppInfo.
#include "launcher.h"

#include <gio/gdesktopappinfo.h>

namespace Launcher {

Service::Service(GDesktopAppInfo *info)
    : m_info(info)
{
}

Service::~Service()
{
    g_object_unref(m_info);
}

std::shared_ptr<const Service> Service::find(const QString &name)
{
    if (name.isEmpty()) {
        return nullptr;
    }
    QString id = name;
    if (!id.endsWith(QLatin1String(".desktop"))) {
        id += QLatin1String(".desktop");
    }
    GDesktopAppInfo *info = g_desktop_app_info_new(id.toUtf8().constData());
    if (!info) {
        return nullptr;
    }
    return std::shared_ptr<const Service>(new Service(info));
}

bool Service::isValid() const
{
    if (g_desktop_app_info_get_boolean(m_info, "DBusActivatable")) {
        return true;
    }
    const char *executable = g_app_info_get_executable(G_APP_INFO(m_info));
    if (!executable || !*executable) {
        return false;
    }
    gchar *found = g_find_program_in_path(executable);
    const bool runnable = found != nullptr;
    g_free(found);
    return runnable;
}

QString Service::storageId() const
{
    return QString::fromUtf8(g_app_info_get_id(G_APP_INFO(m_info)));
}

QString Service::name() const
{
    return QString::fromUtf8(g_app_info_get_name(G_APP_INFO(m_info)));
}

void launch(const ServicePtr &service)
{
    if (!service) {
        return;
    }
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib spawns through an intermediate child that it reaps
    // at once, so the application is detached and no main-loop child watch is involved.
    g_app_info_launch(G_APP_INFO(service->m_info), nullptr, nullptr, nullptr);
}

} // namespace Launcher
