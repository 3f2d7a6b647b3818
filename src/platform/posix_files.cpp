// POSIX files: file descriptors with the flags that keep them from blocking, following links or
// leaking into children, and the inter-process lock through flock().

#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <sys/types.h>
#include <unistd.h>

#include "posix_error.h"

namespace sorvan::platform {

char nativeSeparator() { return '/'; }

result<entryStatus> statPath(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return sysError("stat", path, errno);
    entryStatus s;
    s.isDir = S_ISDIR(st.st_mode);
    s.readOnly = (st.st_mode & S_IWUSR) == 0;
    s.size = static_cast<std::uint64_t>(st.st_size);
    return s;
}

status writeWholeFile(const std::string& path, std::string_view data)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return sysError("open", path, errno);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            return sysError("write", path, code);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        return sysError("close", path, errno);
    return {};
}

status clearReadOnly(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return sysError("stat", path, errno);
    if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR))
        return {};
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return sysError("chmod", path, errno);
    return {};
}

status removeEntry(const std::string& path)
{
    // Unlinking does not care about the file's own write bit; folders go through rmdir, which
    // refuses a folder that is not empty.
    if (::unlink(path.c_str()) == 0)
        return {};
    int code = errno;
    if (code == EISDIR || code == EPERM) {
        if (::rmdir(path.c_str()) == 0)
            return {};
        code = errno;
    }
    return sysError("remove", path, code);
}

status renameReplace(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return error("rename " + from + " " + to + ": " + std::strerror(errno), errorKind::fileSystem, errno);
    return {};
}

status makeDirs(const std::string& path)
{
    if (path.empty())
        return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return sysError("mkdir", path, ENOTDIR);
    }
    std::size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && cut > 0) {
        std::size_t end = path.find_last_not_of('/', cut);
        if (end != std::string::npos) {
            if (auto st2 = makeDirs(path.substr(0, end + 1)))
                return st2;
        }
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return sysError("mkdir", path, errno);
    return {};
}

result<file> file::openRead(const std::string& path)
{
    // Non-blocking, so that a FIFO does not wait for a writer before the check below refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return sysError("open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int code = errno;
        ::close(fd);
        return sysError("open", path, code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return error("open " + path + ": not a regular file", errorKind::fileSystem);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file(fd);
}

result<file> file::createFresh(const std::string& path)
{
    // A write past the file-size limit (ulimit -f) must fail like a full disk, with EFBIG, so that
    // the copy fails and its temporary file goes; by default the signal would end the launcher.
    static std::once_flag ignoreFileSizeSignal;
    std::call_once(ignoreFileSizeSignal, [] { ::signal(SIGXFSZ, SIG_IGN); });
    (void)removeEntry(path);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return sysError("open", path, errno);
    return file(fd);
}

result<file> file::openExisting(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return sysError("open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return error("open " + path + ": not a regular file", errorKind::fileSystem);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file(fd);
}

bool file::isOpen() const { return handle_ >= 0; }

result<std::size_t> file::read(void* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return error(std::string("read: ") + std::strerror(errno), errorKind::fileSystem, errno);
    }
}

result<std::size_t> file::readAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return error(std::string("read: ") + std::strerror(errno), errorKind::fileSystem, errno);
    }
}

status file::writeAll(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(static_cast<int>(handle_), p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return error(std::string("write: ") + std::strerror(errno), errorKind::fileSystem, errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

status file::flush()
{
    if (::fsync(static_cast<int>(handle_)) != 0)
        return error(std::string("flush: ") + std::strerror(errno), errorKind::fileSystem, errno);
    return {};
}

status file::copyPermissionsFrom(const std::string& model)
{
    struct stat st {};
    if (::lstat(model.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    if (::fchmod(static_cast<int>(handle_), (st.st_mode & 0777) | S_IWUSR) != 0)
        return sysError("chmod", model, errno);
    return {};
}

status file::close()
{
    if (handle_ < 0)
        return {};
    int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (::close(fd) != 0)
        return error(std::string("close: ") + std::strerror(errno), errorKind::fileSystem, errno);
    return {};
}

// flock() locks an open file description, so two holders in one process exclude each other too.
// Removing the file at release has one hazard, met here: a contender that opened the file just
// before the holder removed it gets the lock on a file that no longer has the name. It checks
// that the name still leads to the file it locked, and starts again when not.
//
// Whatever else stands at the name (a folder, a link, a FIFO, a file it cannot open) would leave
// every launcher without the lock: it is removed, as before a ".part", and the lock made afresh.
result<fileLock> fileLock::acquire(const std::string& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0 && errno == EACCES) // a read-only lock file: flock() needs no write access
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        int code = errno;
        struct stat held {};
        if (fd >= 0 && (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))) {
            ::close(fd);
            fd = -1;
            code = EINVAL;
        }
        if (fd < 0) {
            struct stat there {};
            if (::lstat(path.c_str(), &there) != 0) // nothing at the name: the folder is missing or closed
                return sysError("lock", path, code);
            if (auto st = removeEntry(path))
                return error::wrap("lock " + path + ": something else stands at its name", std::move(*st));
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            code = errno;
            ::close(fd);
            if (code == EWOULDBLOCK)
                return error("lock " + path + ": held by another process", errorKind::busy);
            return sysError("lock", path, code);
        }
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fileLock(fd, path);
        ::close(fd);
    }
    return error("lock " + path + ": held by another process", errorKind::busy);
}

namespace {

std::int64_t nanoseconds(const struct timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

result<statKey> fileStatKey(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return sysError("stat", path, errno);
    if (!S_ISREG(st.st_mode))
        return error("stat " + path + ": not a regular file", errorKind::fileSystem);
    statKey key;
    key.size = static_cast<std::uint64_t>(st.st_size);
    key.modified = nanoseconds(st.st_mtim);
    key.changed = nanoseconds(st.st_ctim);
    key.volume = static_cast<std::uint64_t>(st.st_dev);
    key.idLow = static_cast<std::uint64_t>(st.st_ino);
    return key;
}

result<folderClock> folderClockOf(const std::string& folder)
{
    const std::string path = folder.empty() ? std::string(".") : folder;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return sysError("stat", path, errno);
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return sysError("statfs", path, errno);
    folderClock clock;
    clock.volume = static_cast<std::uint64_t>(st.st_dev);
    // vfat and exFAT keep modification times in 2 s steps. Elsewhere the kernel stamps files from
    // its coarse clock: two writes within one of its ticks can share a time.
    constexpr long msdosMagic = 0x4d44, exfatMagic = 0x2011BAB0;
    if (static_cast<long>(fs.f_type) == msdosMagic || static_cast<long>(fs.f_type) == exfatMagic) {
        clock.granularity = 2000000000;
    } else {
        struct timespec res {};
        clock.granularity =
            ::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0 ? std::max<std::int64_t>(1, nanoseconds(res)) : 10000000;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    clock.now = nanoseconds(now);
    return clock;
}

result<std::string> resolvedPath(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return sysError("resolve", path, errno);
    std::string out(real);
    std::free(real);
    return out;
}

bool entryExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void fileLock::release()
{
    if (handle_ == -1)
        return;
    int fd = static_cast<int>(handle_);
    handle_ = -1;
    // Removed while still locked, and only when the name still leads to the locked file.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        ::unlink(path_.c_str());
    ::close(fd);
}

std::string currentDir()
{
    std::string buf(256, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE)
            return {};
        buf.resize(buf.size() * 2);
    }
}

} // namespace sorvan::platform
