// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the root helper's device-name check: nothing but a block node directly in the device folder passes.
//
// The device folder is a temporary one holding a block node (when the fuzzer may create one), a
// regular file, a folder, and symbolic links to the block node and to the real /dev. Checked for
// every input taken as a name: an accepted name is one plain entry of that folder, no option, and
// the node it gives is that entry, a block device that is not reached through a link; a refused
// name gets a reason.
#include "fuzzcheck.h"

#include <devicename.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::unique_ptr<QTemporaryDir> deviceFolder;

void makeFolder()
{
    deviceFolder = std::make_unique<QTemporaryDir>();
    const QString root = deviceFolder->path();
    const QByteArray block = QFile::encodeName(root + QStringLiteral("/vda"));
    // A loop device's numbers: the node is never opened, only looked at.
    if (mknod(block.constData(), S_IFBLK | 0600, makedev(7, 0)) != 0) {
        std::fprintf(stderr, "fuzz_devicename: no block node (not root?); only refusals are reached\n");
    }
    QFile regular(root + QStringLiteral("/sda"));
    regular.open(QIODevice::WriteOnly);
    QDir(root).mkdir(QStringLiteral("sub"));
    QFile::link(root + QStringLiteral("/vda"), root + QStringLiteral("/link"));
    QFile::link(QStringLiteral("/dev"), root + QStringLiteral("/dev"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    makeFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QString root = deviceFolder->path();

    DeviceNode node;
    const QString problem = checkDeviceName(name, root, &node);
    if (!problem.isEmpty()) {
        FUZZ_CHECK(node.path.isEmpty(), name, node.path);
        return 0;
    }
    FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('-')), name, node.path);
    FUZZ_CHECK(node.path == root + QLatin1Char('/') + name, name, node.path);
    const QFileInfo info(node.path);
    FUZZ_CHECK(!info.isSymLink() && info.absoluteDir() == QDir(root), name, node.path);
    struct stat status;
    FUZZ_CHECK(lstat(QFile::encodeName(node.path).constData(), &status) == 0 && S_ISBLK(status.st_mode)
                   && status.st_rdev == node.device,
               name, node.path);
    FUZZ_CHECK(stillTheSame(node).isEmpty(), name, node.path);
    return 0;
}
