// The POSIX (Linux) half of the platform layer: files through file descriptors, processes through
// posix_spawn, the browser through xdg-open, fonts through fontconfig, SHA-256 through libcrypto.

#include "platform.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <openssl/evp.h>

extern char** environ;

namespace sorvan::platform {

namespace {

error sysError(const std::string& what, const std::string& path, int code)
{
    return error(what + " " + path + ": " + std::strerror(code), errorKind::fileSystem);
}

// Waits for a child in the background so that it never lingers as a zombie.
void reapLater(pid_t pid)
{
    try {
        std::thread([pid] {
            int st = 0;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until the launcher exits, which is harmless.
    }
}

} // namespace

char nativeSeparator() { return '/'; }

// ---- Files ---------------------------------------------------------------------------------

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
        return error("rename " + from + " " + to + ": " + std::strerror(errno), errorKind::fileSystem);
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

bool file::isOpen() const { return handle_ >= 0; }

result<std::size_t> file::read(void* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return error(std::string("read: ") + std::strerror(errno), errorKind::fileSystem);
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
            return error(std::string("write: ") + std::strerror(errno), errorKind::fileSystem);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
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
        return error(std::string("close: ") + std::strerror(errno), errorKind::fileSystem);
    return {};
}

// flock() locks an open file description, so two holders in one process exclude each other too.
// Removing the file at release has one hazard, met here: a contender that opened the file just
// before the holder removed it gets the lock on a file that no longer has the name. It checks
// that the name still leads to the file it locked, and starts again when not.
result<fileLock> fileLock::acquire(const std::string& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0)
            return sysError("lock", path, errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int code = errno;
            ::close(fd);
            if (code == EWOULDBLOCK)
                return error("lock " + path + ": held by another process", errorKind::busy);
            return sysError("lock", path, code);
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fileLock(fd, path);
        ::close(fd);
    }
    return error("lock " + path + ": held by another process", errorKind::busy);
}

void fileLock::release()
{
    if (handle_ == -1)
        return;
    int fd = static_cast<int>(handle_);
    handle_ = -1;
    // Removed while still locked, and only when the name still leads to the locked file.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        ::unlink(path_.c_str());
    ::close(fd);
}

std::string executablePath()
{
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

bool isOwnExecutable(const std::string& path)
{
    struct stat own {}, other {};
    return ::stat("/proc/self/exe", &own) == 0 && ::stat(path.c_str(), &other) == 0 &&
           own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

status replaceOwnExecutable(const std::string& from, const std::string& to)
{
    // The download is an ordinary file: it takes the running file's permission bits, so that the
    // next start can run it. A new build that could not be run does not take the name.
    struct stat st {};
    if (::stat(to.c_str(), &st) != 0)
        return sysError("stat", to, errno);
    if (::chmod(from.c_str(), st.st_mode & 0777) != 0)
        return sysError("chmod", from, errno);
    // The running program keeps its file open by inode: a new file may take the name at once.
    return renameReplace(from, to);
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

// ---- Processes and the browser -------------------------------------------------------------

namespace {

status spawn(const std::string& program, const std::vector<std::string>& args,
             const std::string& workDir, bool searchPath)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child changes folder before it executes the program, so a relative program path is
    // resolved here, against our own current folder, as CreateProcess does on Windows.
    std::string image = program;
    if (!searchPath && !workDir.empty() && !program.empty() && program.front() != '/') {
        const std::string here = currentDir();
        if (!here.empty())
            image = here + "/" + program;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Sockets of a concurrent download and the display connection stay with the launcher.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    // The child starts with no blocked signals and SIGPIPE at its default, whatever the calling
    // thread or the HTTP library did to them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                        : posix_spawn(&pid, image.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return error(program + ": " + std::strerror(rc));
    reapLater(pid);
    return {};
}

} // namespace

status startProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir)
{
    return spawn(program, args, workDir, false);
}

status openInBrowser(const std::string& address)
{
    return spawn("xdg-open", {address}, {}, true);
}

// ---- Taskbar -------------------------------------------------------------------------------

// Desktops here show no progress on a window's button through any interface common to them.
void showTaskbarProgress(void*, std::optional<float>) {}

// ---- Fonts ---------------------------------------------------------------------------------

namespace {

struct mappedFile {
    void* base = MAP_FAILED;
    std::size_t size = 0;
    ~mappedFile()
    {
        if (base != MAP_FAILED)
            ::munmap(base, size);
    }
};

// Maps the file rather than reading it: only the pages the glyph rasteriser touches count.
bool mapFont(const std::string& path, int index, const std::string& name, fontData& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    auto m = std::make_shared<mappedFile>();
    m->size = static_cast<std::size_t>(st.st_size);
    m->base = ::mmap(nullptr, m->size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (m->base == MAP_FAILED)
        return false;
    out.bytes = static_cast<const unsigned char*>(m->base);
    out.size = m->size;
    out.owner = m;
    out.faceIndex = index;
    out.name = name;
    return true;
}

// The best installed face for `lang` (may be empty) that covers every code point of `need`.
bool matchFont(const char* lang, const std::u32string& need, bool bold, fontData& out)
{
    FcPattern* pat = FcPatternCreate();
    if (lang)
        FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddString(pat, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
    FcPatternAddString(pat, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("CFF"));
    FcCharSet* cs = FcCharSetCreate();
    for (char32_t c : need)
        FcCharSetAddChar(cs, c);
    FcPatternAddCharSet(pat, FC_CHARSET, cs);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);

    bool found = false;
    FcResult res = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &res);
    if (set) {
        for (int i = 0; i < set->nfont && !found; ++i) {
            FcPattern* f = set->fonts[i];
            FcCharSet* have = nullptr;
            if (FcPatternGetCharSet(f, FC_CHARSET, 0, &have) != FcResultMatch)
                continue;
            if (FcCharSetSubtractCount(cs, have) != 0)
                continue;
            FcChar8* file = nullptr;
            int index = 0;
            FcChar8* family = nullptr;
            if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch)
                continue;
            FcPatternGetInteger(f, FC_INDEX, 0, &index);
            FcPatternGetString(f, FC_FAMILY, 0, &family);
            std::string path(reinterpret_cast<const char*>(file));
            // ImGui's rasteriser reads TrueType/OpenType only.
            if (path.size() < 4)
                continue;
            std::string ext = path.substr(path.size() - 4);
            for (auto& ch : ext)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (ext != ".ttf" && ext != ".ttc" && ext != ".otf" && ext != ".otc")
                continue;
            found = mapFont(path, index, family ? reinterpret_cast<const char*>(family) : path, out);
        }
        FcFontSetDestroy(set);
    }
    FcCharSetDestroy(cs);
    FcPatternDestroy(pat);
    return found;
}

} // namespace

std::vector<fontData> systemTextFonts(bool bold)
{
    std::vector<fontData> fonts;
    if (!FcInit())
        return fonts;
    fontData hangul;
    // "가" and "힣" bound the Hangul syllables block.
    if (matchFont("ko", U"\uAC00\uD7A3", bold, hangul))
        fonts.push_back(hangul);
    fontData symbols;
    const std::u32string marks = U"\u2026\u26A0";
    if (matchFont(nullptr, marks, bold, symbols) &&
        (fonts.empty() || symbols.name != fonts.front().name || symbols.faceIndex != fonts.front().faceIndex))
        fonts.push_back(symbols);
    return fonts;
}

// ---- SHA-256 -------------------------------------------------------------------------------

sha256State::sha256State() : impl_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(impl_), EVP_sha256(), nullptr);
}

sha256State::~sha256State() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(impl_)); }

void sha256State::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(impl_), data, size);
}

std::array<std::uint8_t, 32> sha256State::finish()
{
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(impl_), out.data(), &len);
    return out;
}

} // namespace sorvan::platform
