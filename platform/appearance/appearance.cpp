// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's light or dark choice, from GTK's environment and GNOME's settings through GIO.
#include "appearance.h"

#include <gio/gio.h>

#include <QByteArray>
#include <QColor>

namespace Appearance {
namespace {

// Works out whether the desktop asks for light or dark and builds a matching dark palette, leaving
// its use to the caller. desktopScheme() asks its sources in turn and stops at the first that
// answers: the environment override, then, on a fixed list of desktops, the explicit color-scheme
// key, then the theme's name. Both theme names, from GTK_THEME and from the settings, are judged
// by namesDarkTheme(), while settingsString() turns a missing schema or key into an empty string,
// which matches no choice.
bool namesDarkTheme(const QByteArray &theme)
{
    const QByteArray lower = theme.toLower();
    // Lower-casing lets "Adwaita:dark" and "Adwaita-Dark" both match. The last test finds a dark
    // theme that is followed by a variant, as in "Foo-dark:bar"; a name like "Darkness" matches
    // none of the three.
    return lower.endsWith(":dark") || lower.endsWith("-dark") || lower.contains("-dark:");
}

// A string key of a schema that may not be installed, or that may lack the key.
QByteArray settingsString(const char *schemaId, const char *key)
{
    GSettingsSchemaSource *const source = g_settings_schema_source_get_default();
    if (!source) {
        return {};
    }
    // The schema is looked up first because GIO aborts the process when settings are created for
    // one that is not installed. TRUE searches the parent sources too. The result is a reference
    // of our own, released below; the source is only borrowed.
    GSettingsSchema *const schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema) {
        return {};
    }
    QByteArray value;
    // Reading a key the schema lacks is a fatal error in GIO, so it is checked beforehand.
    if (g_settings_schema_has_key(schema, key)) {
        GSettings *const settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar *const text = g_settings_get_string(settings, key);
        value = text;
        g_free(text);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return value;
}

// Desktops that keep their look in GNOME's settings; elsewhere reading them would only cost the
// window's start the loading of GIO's settings modules.
bool usesGnomeSettings()
{
    static const QByteArrayList gnomeLike{"GNOME", "Unity", "Budgie", "Pantheon", "X-Cinnamon", "Cinnamon"};
    // The variable is a colon-separated list: "ubuntu:GNOME" matches by its second part. The
    // comparison is case-sensitive.
    for (const QByteArray &desktop : qgetenv("XDG_CURRENT_DESKTOP").split(':')) {
        if (gnomeLike.contains(desktop)) {
            return true;
        }
    }
    return false;
}

} // namespace

Scheme desktopScheme()
{
    const QByteArray gtkTheme = qgetenv("GTK_THEME");
    if (!gtkTheme.isEmpty()) {
        // A set GTK_THEME settles the matter alone: a name without a dark mark means Light, and
        // the settings are not asked.
        return namesDarkTheme(gtkTheme) ? Scheme::Dark : Scheme::Light;
    }
    if (!usesGnomeSettings()) {
        return Scheme::Default;
    }
    const QByteArray colorScheme = settingsString("org.gnome.desktop.interface", "color-scheme");
    if (colorScheme == "prefer-dark") {
        return Scheme::Dark;
    }
    if (colorScheme == "prefer-light") {
        return Scheme::Light;
    }
    // Reached when color-scheme is missing or states no preference. A theme name that is not dark
    // is no request for light, hence Default here.
    return namesDarkTheme(settingsString("org.gnome.desktop.interface", "gtk-theme")) ? Scheme::Dark : Scheme::Default;
}

QPalette darkPalette()
{
    const QColor window(0x30, 0x30, 0x30);
    const QColor base(0x24, 0x24, 0x24);
    const QColor text(0xee, 0xee, 0xee);
    const QColor disabledText(0x80, 0x80, 0x80);
    const QColor highlight(0x35, 0x84, 0xe4);
    QPalette palette(window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    palette.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
    palette.setColor(QPalette::Dark, QColor(0x1c, 0x1c, 0x1c));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    palette.setColor(QPalette::LinkVisited, QColor(0xc0, 0x97, 0xe6));
    // Has to come after the calls above: setColor() without a group writes all groups, so it would
    // overwrite these disabled colours.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
    return palette;
}

} // namespace Appearance
