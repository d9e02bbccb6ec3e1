// SPDX-License-Identifier: GPL-2.0-or-later
// A umockdev testbed with the project's simulated drive descriptions.
#include "testbed.h"

#include <umockdev.h>

#include <QDirIterator>
#include <QTest>

Testbed::Testbed()
    : m_testbed(umockdev_testbed_new())
{
}

Testbed::~Testbed()
{
    g_object_unref(m_testbed);
}

bool Testbed::load(const QString &name)
{
    // The name becomes a file name under the test data folder: "disk" reads udev/disk.umockdev.
    QFile file(QStringLiteral(DISKHEALTH_TEST_DATA "/udev/%1.umockdev").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "cannot read" << file.fileName();
        return false;
    }
    // Going through add() also records the devices for clear(), and passes on its failure.
    return add(QString::fromUtf8(file.readAll()));
}

bool Testbed::add(const QString &description)
{
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, description.toUtf8().constData(), &error)) {
        qWarning() << "cannot add devices:" << (error ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    // Reached only when umockdev accepted the description, so a rejected one records nothing. A
    // "P: " line holds the path without its /sys prefix: "P: /devices/x" is kept as
    // "/sys/devices/x".
    for (const QString &line : description.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("P: "))) {
            m_added.append(QLatin1String("/sys") + line.mid(3).trimmed());
        }
    }
    return true;
}

void Testbed::uevent(const QString &syspath, const char *action)
{
    umockdev_testbed_uevent(m_testbed, syspath.toUtf8().constData(), action);
}

void Testbed::remove(const QString &syspath)
{
    umockdev_testbed_remove_device(m_testbed, syspath.toUtf8().constData());
    // umockdev leaves the device's class and bus links and its /dev node behind, so the same
    // device could not be added again.
    const QString sys = sysDir();
    for (const QString &links : {QStringLiteral("/block"), QStringLiteral("/class"), QStringLiteral("/bus")}) {
        // QDir::System is needed here, as Qt leaves broken symlinks out of a listing without it.
        QDirIterator it(sys + links, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo link(it.next());
            // exists() follows the link, so only links whose target is gone are deleted.
            if (link.isSymLink() && !link.exists()) {
                QFile::remove(link.filePath());
            }
        }
    }
    // The node is looked for under the last part of the path: ".../block/sda" gives dev/sda. A
    // device without a node makes this fail, which is ignored.
    QFile::remove(rootDir() + QStringLiteral("/dev/") + syspath.section(QLatin1Char('/'), -1));
}

void Testbed::clear()
{
    // Descriptions list children before their parents, so each removal finds its device.
    for (const QString &syspath : qAsConst(m_added)) {
        // mid(4) cuts "/sys", as sysDir() already stands for it. The check skips devices that a
        // test has taken out itself.
        if (QFileInfo::exists(sysDir() + syspath.mid(4))) {
            remove(syspath);
        }
    }
    m_added.clear();
}

QString Testbed::sysDir() const
{
    // The caller owns the returned string, so it is copied before it is freed.
    gchar *dir = umockdev_testbed_get_sys_dir(m_testbed);
    const QString result = QFile::decodeName(dir);
    g_free(dir);
    return result;
}

QString Testbed::rootDir() const
{
    gchar *dir = umockdev_testbed_get_root_dir(m_testbed);
    const QString result = QFile::decodeName(dir);
    g_free(dir);
    return result;
}
