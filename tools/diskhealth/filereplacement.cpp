// SPDX-License-Identifier: GPL-2.0-or-later
// A file replaced whole in a folder reached without following links.
#include "filereplacement.h"

#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int maxNameTries = 16;

void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// An access ACL is stored only when it names users or groups besides the three of the mode.
bool hasAccessAcl(int readableFd)
{
    if (readableFd < 0) {
        return true; // cannot tell: taken as one that may grant write
    }
    return fgetxattr(readableFd, "system.posix_acl_access", nullptr, 0) > 0;
}

bool writeAll(int fd, const QByteArray &content)
{
    const char *data = content.constData();
    qint64 left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

QByteArray temporaryName()
{
    // Hidden and without the final name's suffix, so a reader of "*.prom" never takes it.
    return ".diskhealth-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')
        + ".tmp";
}

} // namespace

FileReplacement::FileReplacement(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    m_name = path.mid(slash + 1);
    m_folder = slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
    if (m_name.isEmpty() || m_name == "." || m_name == "..") {
        m_problem = Problem{Problem::Kind::NoFileName, path};
        return;
    }

    const bool absolute = path.startsWith('/');
    m_folderFd = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0) {
        m_problem = Problem{Problem::Kind::SystemError, absolute ? QByteArrayLiteral("/") : QByteArrayLiteral("."), 0, 0, errno};
        return;
    }
    // Each component opened as itself (O_PATH | O_NOFOLLOW gives the link, not its target), then
    // looked at: a link is refused, whatever it points to.
    int end = absolute ? 1 : 0;
    while (slash >= 0 && end <= slash) {
        int next = path.indexOf('/', end);
        if (next < 0 || next > slash) {
            next = slash;
        }
        const QByteArray component = path.mid(end, next - end);
        const QByteArray reached = path.left(next);
        end = next + 1;
        if (component.isEmpty() || component == ".") {
            continue;
        }
        const int fd = ::openat(m_folderFd, component.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            m_problem = Problem{Problem::Kind::SystemError, reached, 0, 0, errno};
            return;
        }
        closeFd(m_folderFd);
        m_folderFd = fd;
        struct stat status;
        if (fstat(m_folderFd, &status) != 0) {
            m_problem = Problem{Problem::Kind::SystemError, reached, 0, 0, errno};
            return;
        }
        if (S_ISLNK(status.st_mode)) {
            m_problem = Problem{Problem::Kind::LinkOnPath, reached};
            return;
        }
        if (!S_ISDIR(status.st_mode)) {
            m_problem = Problem{Problem::Kind::SystemError, reached, 0, 0, ENOTDIR};
            return;
        }
    }
    // An O_PATH descriptor cannot be synced; one that reads the folder can, where it may be read.
    m_readableFolderFd = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_problem = judgeFolder();
}

FileReplacement::~FileReplacement()
{
    closeFd(m_readableFolderFd);
    closeFd(m_folderFd);
}

FileReplacement::Problem FileReplacement::systemError(int error) const
{
    return Problem{Problem::Kind::SystemError, m_folder, 0, 0, error};
}

std::optional<FileReplacement::Problem> FileReplacement::judgeFolder() const
{
    struct stat folder;
    if (fstat(m_folderFd, &folder) != 0) {
        return systemError(errno);
    }
    struct stat file;
    const bool fileExists = fstatat(m_folderFd, m_name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    if (!fileExists && errno != ENOENT) {
        return systemError(errno);
    }
    if (fileExists && S_ISDIR(file.st_mode)) {
        return systemError(EISDIR);
    }
    // The attack is on root's powers: another user's run writes nothing its user could not.
    if (geteuid() != 0) {
        return std::nullopt;
    }
    Problem problem{Problem::Kind::FolderOfOtherUser, m_folder, folder.st_uid};
    // The owner may always change the mode, and remove any entry even from a sticky folder.
    if (folder.st_uid != 0) {
        return problem;
    }
    const bool othersWrite = (folder.st_mode & S_IWOTH) != 0
        || ((folder.st_mode & S_IWGRP) != 0 && (folder.st_gid != 0 || hasAccessAcl(m_readableFolderFd)));
    if (!othersWrite) {
        return std::nullopt;
    }
    // In a sticky folder no other user can remove or rename root's entries, nor reach into the
    // temporary file: an entry of another user at the name is the one danger left.
    if ((folder.st_mode & S_ISVTX) == 0) {
        problem.kind = Problem::Kind::FolderWritableByOthers;
        return problem;
    }
    if (fileExists && file.st_uid != 0) {
        problem.kind = Problem::Kind::FileOfOtherUser;
        problem.fileOwner = file.st_uid;
        return problem;
    }
    return std::nullopt;
}

std::optional<FileReplacement::Problem> FileReplacement::commit(const QByteArray &content)
{
    if (m_problem) {
        return m_problem;
    }
    if (const auto problem = judgeFolder()) {
        return problem;
    }
    struct stat old;
    const bool replacesRegularFile =
        fstatat(m_folderFd, m_name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);

    QByteArray temporary;
    int fd = -1;
    for (int i = 0; i < maxNameTries && fd < 0; ++i) {
        temporary = temporaryName();
        fd = ::openat(m_folderFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) {
            return systemError(errno);
        }
    }
    if (fd < 0) {
        return systemError(EEXIST);
    }
    const auto fail = [&](int error) {
        if (fd >= 0) {
            ::close(fd);
        }
        unlinkat(m_folderFd, temporary.constData(), 0);
        return systemError(error);
    };
    if (replacesRegularFile && fchmod(fd, old.st_mode & 0777) != 0) {
        return fail(errno);
    }
    if (!writeAll(fd, content) || fsync(fd) != 0) {
        return fail(errno);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        return fail(errno);
    }
    if (renameat(m_folderFd, temporary.constData(), m_folderFd, m_name.constData()) != 0) {
        return fail(errno);
    }
    // The rename lasts once the folder is on disk; a file system that cannot sync a folder says
    // EINVAL, and there the rename is as lasting as it gets.
    if (m_readableFolderFd >= 0 && fsync(m_readableFolderFd) != 0 && errno != EINVAL) {
        return systemError(errno);
    }
    return std::nullopt;
}
