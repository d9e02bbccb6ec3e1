// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the panel's QML tests with the panel's types and the catalogue, as the application has them;
// the QML module org.orvo.hubd.smart comes from QML2_IMPORT_PATH. The tests get the sandbox, an
// HTTP listener and the folder for their screenshots. tst_panel.qml by default, in the sandbox;
// tst_charts.qml (-input) on data of its own, without one.
#include "keyactivation.h"
#include "panel.h"
#include "sandboxcontrol.h"

#include <appearance.h>
#include <translation.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtQuickTest>

#include <clocale>

// Lets a QML test drive the sandbox it runs in.
class Sandbox : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The command's output, or null (undefined in QML) when it failed.
    Q_INVOKABLE QString run(const QString &action, const QString &argument = QString()) const
    {
        return SandboxControl::run(action, argument);
    }

    // How often the test's disk utility has been started.
    Q_INVOKABLE int diskUtilityStarts() const
    {
        QFile file(QStringLiteral(DISKHEALTH_DISK_UTILITY_STARTS));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }

    // The arguments of the disk utility's last start, space-separated.
    Q_INVOKABLE QString diskUtilityArguments() const
    {
        QFile file(QStringLiteral(DISKHEALTH_DISK_UTILITY_STARTS));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        return QString::fromUtf8(lines.constLast()).section(QLatin1Char(' '), 1);
    }

    // A local file's text, as a test reads what the window saved; null when it cannot be read.
    Q_INVOKABLE QString readFile(const QUrl &file) const
    {
        QFile in(file.toLocalFile());
        return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
    }

    // Whether a local URL names a folder that exists.
    Q_INVOKABLE bool isFolder(const QUrl &folder) const { return QFileInfo(folder.toLocalFile()).isDir(); }

    // Whether a shared library whose file name has `part` in it is loaded into this process.
    Q_INVOKABLE bool libraryLoaded(const QString &part) const
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(part.toUtf8());
    }

    // The colours of the dark palette the window takes on a dark desktop, by the names of QML's
    // palette roles.
    Q_INVOKABLE QVariantMap darkPalette() const
    {
        const QPalette palette = Appearance::darkPalette();
        const std::pair<const char *, QPalette::ColorRole> roles[] = {
            {"alternateBase", QPalette::AlternateBase}, {"base", QPalette::Base}, {"brightText", QPalette::BrightText},
            {"button", QPalette::Button}, {"buttonText", QPalette::ButtonText}, {"dark", QPalette::Dark},
            {"highlight", QPalette::Highlight}, {"highlightedText", QPalette::HighlightedText}, {"light", QPalette::Light},
            {"link", QPalette::Link}, {"linkVisited", QPalette::LinkVisited}, {"mid", QPalette::Mid},
            {"midlight", QPalette::Midlight}, {"shadow", QPalette::Shadow}, {"text", QPalette::Text},
            {"toolTipBase", QPalette::ToolTipBase}, {"toolTipText", QPalette::ToolTipText}, {"window", QPalette::Window},
            {"windowText", QPalette::WindowText},
        };
        QVariantMap colors;
        for (const auto &[name, role] : roles) {
            colors.insert(QString::fromLatin1(name), palette.color(QPalette::Active, role));
        }
        return colors;
    }

    // The window's texts in `language` ("de"; empty: untranslated) from the build's catalogues.
    Q_INVOKABLE void setLanguage(const QString &language) const
    {
        qputenv("LANGUAGE", language.toUtf8());
        setlocale(LC_ALL, "");
        // The engine is the parent this object was made with.
        qobject_cast<QQmlEngine *>(parent())->retranslate();
    }
};

// A local TCP port that counts the connections made to it: for markup in drive data that would
// fetch from the network if it were taken for rich text.
class Listener : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)
    Q_PROPERTY(int connections READ connections NOTIFY connectionsChanged)

public:
    explicit Listener(QObject *parent = nullptr)
        : QObject(parent)
    {
        // Any free port: a fixed one may be taken by other work on the machine.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->deleteLater();
                ++m_connections;
                Q_EMIT connectionsChanged();
            }
        });
    }

    int port() const { return m_server.isListening() ? m_server.serverPort() : 0; }
    int connections() const { return m_connections; }

Q_SIGNALS:
    void connectionsChanged();

private:
    QTcpServer m_server;
    int m_connections = 0;
};

class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        // The build's catalogues, found as the window finds them when it runs from the build tree.
        QCoreApplication::installTranslator(new Translation::QtTranslator(QCoreApplication::instance()));
        Panel::registerTypes();
        KeyActivation::install();
        // The window's own style, unless one is asked for.
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Fusion"));
        }
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("sandbox"), new Sandbox(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("listener"), new Listener(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotFolder"), QStringLiteral(DISKHEALTH_SCREENSHOT_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("panelSource"),
                                                  QUrl::fromLocalFile(QStringLiteral(DISKHEALTH_PANEL_QML_DIR "/")));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(panel, Setup)

#include "test_panel.moc"
