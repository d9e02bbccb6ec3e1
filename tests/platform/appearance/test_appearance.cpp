// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's light or dark choice: GTK_THEME first, then GNOME's settings (a schema of the
// test's own, in memory), and the dark palette's contrast.
#include <appearance.h>

#include <gio/gio.h>

#include <QCoreApplication>
#include <QTest>

using Appearance::Scheme;
// QFETCH and addColumn carry values through QVariant, which needs Scheme registered as a metatype.
// The macro specialises a Qt template, so it stays at global scope, outside any namespace.
Q_DECLARE_METATYPE(Appearance::Scheme)

class TestAppearance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty gtkTheme stands for the variable being unset, not for a theme with an empty name.
    void desktopScheme_data()
    {
        QTest::addColumn<QByteArray>("gtkTheme");
        QTest::addColumn<QByteArray>("colorScheme");
        QTest::addColumn<QByteArray>("gnomeTheme");
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<Scheme>("scheme");
        const QByteArray gnome("ubuntu:GNOME");
        QTest::newRow("nothing said") << QByteArray() << QByteArray("default") << QByteArray("Adwaita") << gnome << Scheme::Default;
        QTest::newRow("GNOME prefers dark") << QByteArray() << QByteArray("prefer-dark") << QByteArray("Adwaita") << gnome << Scheme::Dark;
        // An explicit preference beats the theme name: prefer-light gives Light even with
        // Adwaita-dark, while "default" in the next row lets the same name decide.
        QTest::newRow("GNOME prefers light") << QByteArray() << QByteArray("prefer-light") << QByteArray("Adwaita-dark") << gnome << Scheme::Light;
        QTest::newRow("a dark GTK theme in GNOME") << QByteArray() << QByteArray("default") << QByteArray("Adwaita-dark") << gnome << Scheme::Dark;
        QTest::newRow("GNOME's settings on another desktop") << QByteArray() << QByteArray("prefer-dark") << QByteArray("Adwaita-dark") << QByteArray("X-Other") << Scheme::Default;
        QTest::newRow("GTK_THEME's dark variant") << QByteArray("Adwaita:dark") << QByteArray("prefer-light") << QByteArray("Adwaita") << gnome << Scheme::Dark;
        // The capital D and the empty desktop are deliberate: the match ignores case, and
        // GTK_THEME counts outside GNOME too.
        QTest::newRow("GTK_THEME named dark") << QByteArray("Yaru-Dark") << QByteArray("default") << QByteArray("Adwaita") << QByteArray() << Scheme::Dark;
        // A GTK_THEME without a dark marker means Light, not Default, so GNOME's two dark settings
        // must not show through.
        QTest::newRow("GTK_THEME light over GNOME") << QByteArray("Adwaita") << QByteArray("prefer-dark") << QByteArray("Adwaita-dark") << gnome << Scheme::Light;
    }
    void desktopScheme()
    {
        QFETCH(QByteArray, gtkTheme);
        QFETCH(QByteArray, colorScheme);
        QFETCH(QByteArray, gnomeTheme);
        QFETCH(QByteArray, desktop);
        QFETCH(Scheme, scheme);
        // The environment outlives a row, so each row sets or clears both variables; otherwise a
        // GTK_THEME from one row would decide the next.
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        if (gtkTheme.isEmpty()) {
            qunsetenv("GTK_THEME");
        } else {
            qputenv("GTK_THEME", gtkTheme);
        }
        // GLib aborts the process when the schema is not found, so main() must have set the schema
        // folder by now.
        GSettings *const settings = g_settings_new("org.gnome.desktop.interface");
        QVERIFY(g_settings_set_string(settings, "color-scheme", colorScheme.constData()));
        QVERIFY(g_settings_set_string(settings, "gtk-theme", gnomeTheme.constData()));
        g_object_unref(settings);
        QCOMPARE(Appearance::desktopScheme(), scheme);
    }

    void darkPaletteKeepsContrast()
    {
        const QPalette palette = Appearance::darkPalette();
        QVERIFY(palette.color(QPalette::Window).lightness() < 80);
        for (const auto &[ground, ink] : {std::pair{QPalette::Window, QPalette::WindowText}, std::pair{QPalette::Base, QPalette::Text},
                                          std::pair{QPalette::Button, QPalette::ButtonText},
                                          std::pair{QPalette::Highlight, QPalette::HighlightedText}}) {
            // The difference is signed, so the ink must be the lighter one: on a ground of
            // lightness 60 it needs at least 161 of 255.
            QVERIFY2(palette.color(ink).lightness() - palette.color(ground).lightness() > 100, qPrintable(QString::number(ground)));
        }
        QVERIFY(palette.color(QPalette::Disabled, QPalette::Text) != palette.color(QPalette::Active, QPalette::Text));
    }
};

int main(int argc, char **argv)
{
    // Before GIO reads them: the test's schema, kept in memory, never the user's settings.
    qputenv("GSETTINGS_SCHEMA_DIR", DISKHEALTH_TEST_SCHEMA_DIR);
    // GIO picks its default backend once per process, so setting this after the first GSettings
    // object would change nothing.
    qputenv("GSETTINGS_BACKEND", "memory");
    QCoreApplication app(argc, argv);
    TestAppearance test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_appearance.moc"
