// SPDX-License-Identifier: GPL-2.0-or-later
// A file replaced whole without following a link: what diskhealth metrics --output writes, as root
// from a timer, into a folder whose parent may belong to another user.
//
// Promises:
// - The constructor reaches the file's folder from "/" (from the current folder for a relative
//   name) one component at a time without following a symbolic link: a link on the way is
//   refused, named. The folder stays held until the object goes, so a folder swapped or renamed on
//   the path after that changes nothing about where the file goes.
// - Run as root, a folder another user owns is refused, and so is one a user other than root can
//   write (group write for a group other than root's, write for all, an access ACL that grants
//   write), unless it is sticky and the entry at the file's name, if any, is root's. The folder is
//   judged when it is opened and again in commit(). Another user's run is not judged so: it can
//   write nothing its user could not.
// - commit() creates a new file in the folder under a random name, exclusively and without
//   following a link (mode 0644 under the umask; the old file's permission bits when a regular
//   file is replaced), writes it, fsyncs it, renames it over the name within the folder and fsyncs
//   the folder. The entry at the name is replaced as it is: a symbolic link there is replaced by
//   the file, its target never opened.
// - Whatever is refused or fails leaves the entry at the name as it was and no temporary file
//   behind (unless the folder fsync fails, which comes after the rename).
// Left to the caller: wording the problem for the user; a process killed between the creation of
// the temporary file and its rename leaves it behind (hidden, named ".diskhealth-*.tmp").
#pragma once

#include <QByteArray>

#include <optional>

#include <sys/types.h>

class FileReplacement
{
public:
    struct Problem {
        enum class Kind {
            NoFileName, // the name ends in a folder ("", "x/", ".", "..")
            LinkOnPath, // path: the symbolic link on the way to the folder
            FolderOfOtherUser, // folderOwner: the user, not root, who owns the folder
            FolderWritableByOthers, // users besides root may write the folder, which is not sticky
            FileOfOtherUser, // the sticky folder holds the name as fileOwner's, not root's
            SystemError, // error: errno, path: the folder or the component it is about
        };
        Kind kind;
        QByteArray path; // the folder, unless said otherwise above
        uid_t folderOwner = 0;
        uid_t fileOwner = 0;
        int error = 0;
    };

    // path: the file's name as bytes, absolute or relative to the current folder.
    explicit FileReplacement(const QByteArray &path);
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Why the folder cannot be written into; nullopt when it can.
    const std::optional<Problem> &problem() const { return m_problem; }
    // The folder's name as given ("." when the name has none).
    QByteArray folder() const { return m_folder; }

    // Replaces the file with content; nullopt when it is in place. After a problem of the
    // constructor, that problem again.
    std::optional<Problem> commit(const QByteArray &content);

private:
    // The problem with the folder as it is now, and with the entry at the name.
    std::optional<Problem> judgeFolder() const;
    Problem systemError(int error) const;

    QByteArray m_folder;
    QByteArray m_name;
    int m_folderFd = -1; // O_PATH: reached without following links
    int m_readableFolderFd = -1; // the same folder opened for fsync; -1 when it cannot be read
    std::optional<Problem> m_problem;
};
