// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

ImageFileError::ImageFileError(int error, const std::string& text, std::string why)
    : std::runtime_error(text), errorNumber(error), reason(std::move(why))
{
}

namespace {

// The folder part of a path as the kernel resolves it: "." for a bare name.
std::string ParentOf(const std::string& path)
{
    std::string::size_type end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const std::string::size_type slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Writes all bytes; returns 0 or the errno of the failed write.
int WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

[[noreturn]] void Refuse(int error, const std::string& path, const std::string& reason)
{
    throw ImageFileError(error, ImageFileErrorText(error, path), reason);
}

// The rule of fs.protected_symlinks: in a sticky, world-writable folder
// (/tmp) anyone may plant a link, so one is followed only by its owner or
// where the folder's owner owns it. The kernel applies it to the paths it
// resolves; the links resolved here to replace their target get it too.
void CheckMayFollow(const std::string& link, const struct stat& info)
{
    struct stat folder {};
    if (::stat(ParentOf(link).c_str(), &folder) != 0)
        ThrowFileError(errno, link);
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && info.st_uid != ::geteuid() && info.st_uid != folder.st_uid)
        Refuse(EACCES, link,
               "Permission denied (a symbolic link in a sticky, world-writable folder, owned by neither you "
               "nor the folder's owner)");
}

// Follows symbolic links at the end of the path, so a link to an image stays
// a link and the file it names is the one replaced. `found` tells whether the
// final name exists; `info` is its lstat then.
std::string ResolveLinks(const std::string& path, bool& found, struct stat& info)
{
    constexpr int MaxLinks = 40;  // the kernel's own limit before ELOOP
    std::string current = path;
    for (int hops = 0;; ++hops) {
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT)
                ThrowFileError(errno, current);
            found = false;
            return current;
        }
        if (!S_ISLNK(info.st_mode)) {
            found = true;
            return current;
        }
        if (hops == MaxLinks)
            ThrowFileError(ELOOP, path);
        CheckMayFollow(current, info);
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0)
            ThrowFileError(errno, current);
        if (static_cast<std::size_t>(n) >= link.size())
            ThrowFileError(ENAMETOOLONG, current);  // the link grew while we read it
        const std::string target(link.data(), static_cast<std::size_t>(n));
        current = target.starts_with('/') ? target : ParentOf(current).append("/").append(target);
    }
}

// The plain overwrite: create or empty the file, then write it. A file it
// created is removed again when the write fails.
void WriteInPlace(const std::string& target, bool existed, std::span<const std::uint8_t> bytes)
{
    // O_NONBLOCK: a FIFO without a reader is refused at once (ENXIO) instead
    // of hanging the program; one with a reader is then written blocking.
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0 && errno == ENXIO)
        Refuse(ENXIO, target, "a FIFO with no reader");
    if (fd < 0)
        ThrowFileError(errno, target);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int error = WriteAll(fd, bytes);
    if (error != 0)
        ::close(fd);
    else
        error = CloseChecked(fd);
    if (error != 0) {
        if (!existed)
            ::unlink(target.c_str());
        ThrowFileError(error, target);
    }
}

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: the rename is what keeps the old file whole
        ::close(fd);
    }
}

enum class TempResult { Replaced, NoTempFile, MetadataNotKept };

// Writes a temporary file beside the target, gives it the target's owner and
// permissions (or a new file's usual ones), flushes it and renames it over
// the target. A failure of the write, flush or rename removes the temporary
// file and leaves the target as it was.
TempResult ReplaceAtomically(const std::string& target, bool exists, const struct stat& info,
                             std::span<const std::uint8_t> bytes, int& tempError)
{
    const std::string folder = ParentOf(target);
    std::string name = folder + "/.spi93c46-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        tempError = errno;
        return TempResult::NoTempFile;
    }
    auto discard = [&] {
        ::close(fd);
        ::unlink(name.c_str());
    };

    mode_t mode = 0;
    if (exists) {
        struct stat own {};
        if (::fstat(fd, &own) != 0 || ((own.st_uid != info.st_uid || own.st_gid != info.st_gid) &&
                                       ::fchown(fd, info.st_uid, info.st_gid) != 0)) {
            discard();
            return TempResult::MetadataNotKept;
        }
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        discard();
        return TempResult::MetadataNotKept;
    }

    int error = WriteAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (error != 0) {
        discard();
        ThrowFileError(error, target);
    }
    error = CloseChecked(fd);
    if (error == 0 && ::rename(name.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(name.c_str());
        ThrowFileError(error, target);
    }
    SyncFolder(folder);
    return TempResult::Replaced;
}

}  // namespace

void ThrowFileError(int error, const std::string& path)
{
    throw ImageFileError(error, ImageFileErrorText(error, path));
}

int CloseChecked(int fd)
{
    // Linux has closed the descriptor even when it says EINTR, so that one is no failure.
    if (::close(fd) != 0 && errno != EINTR)
        return errno;
    return 0;
}

std::string SystemFileErrorText(int error, const std::string& path)
{
    return path + ": " + std::strerror(error != 0 ? error : EIO);
}

std::string ImageFileErrorText(int error, const std::string& path)
{
    switch (error) {
    case ENOENT: {
        // Linux says ENOENT for a missing file and for a missing folder on its path.
        struct stat folder {};
        if (::stat(ParentOf(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
            return "Invalid filename";
        return "File not found";
    }
    case ENOTDIR:
    case ENAMETOOLONG:
        return "Invalid filename";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
        return "File access denied";
    default:
        return "I/O error " + std::to_string(error);
    }
}

namespace {

enum class Fallback { InPlace, Refuse };

void Save(const std::string& path, std::span<const std::uint8_t> bytes, Fallback fallback)
{
    bool exists = false;
    struct stat info {};
    const std::string target = ResolveLinks(path, exists, info);
    constexpr const char* Untouched =
        "; it is left as it was, since writing it in place could leave it half written";

    if (exists && S_ISREG(info.st_mode)) {
        // What the plain overwrite refused stays refused: a file the user may
        // not write is not replaced through its folder.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0)
            ThrowFileError(errno, target);
        ::close(probe);
        if (info.st_nlink > 1 && fallback == Fallback::Refuse)
            Refuse(EMLINK, target,
                   "has " + std::to_string(info.st_nlink) + " hard links, which a replacement would part" +
                       Untouched);
    }
    // Devices and FIFOs are written, never replaced; a file with other hard
    // links is written in place so every name keeps seeing the same file.
    if (!exists || (S_ISREG(info.st_mode) && info.st_nlink == 1)) {
        int tempError = 0;
        switch (ReplaceAtomically(target, exists, info, bytes, tempError)) {
        case TempResult::Replaced:
            return;
        case TempResult::MetadataNotKept:
            if (fallback == Fallback::Refuse)
                Refuse(EPERM, target,
                       "belongs to user " + std::to_string(info.st_uid) +
                           ", whom a replacement cannot keep as its owner" + Untouched);
            break;
        case TempResult::NoTempFile: {
            // A writable file in a folder that is not: the file itself is
            // what the user may change, in place. Other failures (a full
            // disk, too many open files) leave the old file whole.
            const bool denied = tempError == EACCES || tempError == EPERM || tempError == EROFS;
            if (exists && denied && fallback == Fallback::Refuse)
                Refuse(tempError, target,
                       "no temporary file can be made in " + ParentOf(target) + " (" +
                           std::strerror(tempError) + ")" + Untouched);
            if ((exists && !denied) || fallback == Fallback::Refuse)
                ThrowFileError(tempError, target);
            break;
        }
        }
    }
    WriteInPlace(target, exists, bytes);
}

}  // namespace

std::string SystemFileErrorText(const ImageFileError& error, const std::string& path)
{
    return error.reason.empty() ? SystemFileErrorText(error.errorNumber, path) : path + ": " + error.reason;
}

void SaveFileBytes(const std::string& path, std::span<const std::uint8_t> bytes)
{
    Save(path, bytes, Fallback::InPlace);
}

void ReplaceFileBytes(const std::string& path, std::span<const std::uint8_t> bytes)
{
    Save(path, bytes, Fallback::Refuse);
}

std::string ResolvedFilePath(const std::string& path)
{
    bool found = false;
    struct stat info {};
    return ResolveLinks(path, found, info);
}
