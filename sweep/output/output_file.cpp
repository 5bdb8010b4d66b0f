#include "output/output_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/signals.hpp"

namespace fs = std::filesystem;

namespace {

// The path with every link in its last part resolved: a link to a file not yet there (a dangling
// link) resolves to that file, so that the link is kept and the file it names is written. A
// relative path stays relative, each link's relative target taken from the link's directory as
// the kernel takes it: the work is done from the current directory, however deep it lies, as the
// shell's own writes are. Nothing for a loop of links.
std::optional<fs::path> resolved(const std::string& path)
{
    std::error_code ec;
    fs::path p = path;
    for (int hops = 0;; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            return p;
        if (hops == 40) // as the kernel counts: beyond this it is a loop
            return std::nullopt;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return p;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
}

// The file a path names when it is not one to replace by a rename (a device, a FIFO, a socket;
// /dev/stdout on a pipe): the path as given, which open follows to it; nothing otherwise.
std::optional<fs::path> in_place_target(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return std::nullopt;
    return fs::path(path);
}

// The target a write reaches: a file written in place as it is named, else the path resolved.
std::optional<fs::path> write_target(const std::string& path)
{
    if (std::optional<fs::path> in_place = in_place_target(path))
        return in_place;
    return resolved(path);
}

// The temporary file beside target that is renamed onto it: ".NAME.XXXXXX", or, where that name
// would be longer than the directory takes, a short one of the sweep's own.
std::string temporary_name(const fs::path& target)
{
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = 255;
    const std::string own = "." + target.filename().string() + ".XXXXXX";
    return (dir / (static_cast<long>(own.size()) <= longest ? own : std::string(".gridtally.XXXXXX"))).string();
}

// Whether the file's attributes forbid replacing it: immutable or append-only. A file whose
// attributes cannot be read is left to the write to find out.
bool replace_forbidden(const fs::path& target)
{
    const int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    return known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// Whether target is the root of a mount (a file bound over it), as statx says. Not a device
// number that differs from the directory's: overlayfs gives its lower layers' files their own.
bool mounted_over(const fs::path& target)
{
    struct statx sx {};
    if (statx(AT_FDCWD, target.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &sx) != 0)
        return false;
    return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::string why(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Writes all of bytes to fd, through short writes and interruptions.
bool write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

problem output_problem(const std::string& path)
{
    if (path.empty())
        return "an empty file name";
    const std::optional<fs::path> found = write_target(path);
    if (!found)
        return std::string(std::strerror(ELOOP));
    const fs::path& target = *found;
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return "is a directory";
        if (S_ISSOCK(st.st_mode))
            return "is a socket, which takes no file";
        if (S_ISCHR(st.st_mode)) {
            // A device is opened as the write will open it (/dev/tty without a terminal fails
            // here); opening and closing one leaves it as it was. A FIFO is not: its reader
            // would take the close for the end of the output.
            const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                return std::string(std::strerror(errno));
            close(fd);
            return std::nullopt;
        }
        if (!S_ISREG(st.st_mode))
            return access(target.c_str(), W_OK) == 0 ? std::nullopt : std::optional(std::string(std::strerror(errno)));
    }
    // A regular or new file is replaced by a rename in its directory.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    struct stat dst;
    if (stat(dir.c_str(), &dst) != 0)
        return std::string(std::strerror(errno));
    if (!S_ISDIR(dst.st_mode))
        return std::string(std::strerror(ENOTDIR));
    if (target.string().size() >= pending_path_limit)
        return "the path is too long: " + std::string(std::strerror(ENAMETOOLONG));
    // An immutable or append-only file (chattr +i, +a) cannot be replaced, not even by root.
    if (exists && replace_forbidden(target))
        return "it is immutable or append-only (chattr), so it cannot be replaced";
    // A file with another mounted over it (mount --bind) is busy: no rename replaces it.
    if (exists && mounted_over(target))
        return "a file is mounted on it, so it cannot be replaced";
    // In a sticky directory only the owner of a file (or of the directory) may rename onto it.
    if (exists && (dst.st_mode & S_ISVTX) != 0 && geteuid() != 0 && geteuid() != st.st_uid && geteuid() != dst.st_uid)
        return "it belongs to another user in a sticky directory, so it cannot be replaced";
    // The one sure test is to create the temporary file the write will use, under the name it
    // will have; it is removed at once, so nothing is left.
    std::string probe = temporary_name(target);
    if (probe.size() >= pending_path_limit)
        return "the path is too long: " + std::string(std::strerror(ENAMETOOLONG));
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return "cannot create files in " + dir.string() + ": " + std::strerror(errno);
    unlink(probe.c_str());
    close(fd);
    return std::nullopt;
}

std::optional<output_identity> identify_output(const std::string& path)
{
    const std::optional<fs::path> found = write_target(path);
    if (!found)
        return std::nullopt;
    const fs::path& target = *found;
    struct stat st;
    if (stat(target.c_str(), &st) == 0)
        return output_identity{st.st_dev, st.st_ino, ""};
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (stat(dir.c_str(), &st) != 0)
        return std::nullopt;
    return output_identity{st.st_dev, st.st_ino, target.filename().string()};
}

problem write_output(const std::string& path, const std::string& bytes)
{
    const std::optional<fs::path> found = write_target(path);
    if (!found) {
        errno = ELOOP;
        return why("cannot open");
    }
    const fs::path& target = *found;
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISSOCK(st.st_mode))
        return "cannot open: it is a socket, which takes no file";
    if (exists && !S_ISREG(st.st_mode)) { // a device or a FIFO: no rename can replace it
        // Without waiting: a FIFO that no process reads would hold the sweep forever.
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno == ENXIO && S_ISFIFO(st.st_mode) ? "cannot open: no process is reading it" : why("cannot open");
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const std::string error = why("cannot open");
            close(fd);
            return error;
        }
        const bool ok = write_all(fd, bytes);
        const int saved = errno;
        if (close(fd) != 0 && ok)
            return why("cannot close");
        errno = saved;
        if (!ok)
            return why("cannot write");
        return std::nullopt;
    }

    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = temporary_name(target);
    if (temp.size() >= pending_path_limit)
        return "the file name is too long";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return why("cannot create a temporary file in " + dir.string());
    hold_pending_output(temp);
    // The new file keeps the mode of the one it replaces, or takes the usual one for a new file.
    mode_t mode = 0666;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    // It keeps the owner and group too, where the process may give them (root may; another user
    // only a group of its own), and otherwise is the process's own.
    if (exists && fchown(fd, st.st_uid, st.st_gid) != 0) {
        const int group_only = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        (void)group_only; // the process's own group, then
    }
    std::string error;
    if (!write_all(fd, bytes))
        error = why("cannot write");
    else if (fchmod(fd, mode) != 0)
        error = why("cannot set the file mode");
    else if (fsync(fd) != 0)
        error = why("cannot write");
    if (close(fd) != 0 && error.empty())
        error = why("cannot close");
    if (error.empty() && rename(temp.c_str(), target.c_str()) != 0)
        error = why("cannot rename the finished file into place");
    if (!error.empty())
        unlink(temp.c_str());
    release_pending_output();
    if (!error.empty())
        return error;
    return std::nullopt;
}

problem write_stream(std::FILE* stream, const std::string& bytes)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        return why("cannot write");
    if (std::fflush(stream) != 0)
        return why("cannot write");
    return std::nullopt;
}

int reserve_standard_descriptors()
{
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed |= 1 << fd;
        // open gives the lowest free descriptor, which is fd itself.
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got >= 0 && got != fd)
            close(got);
    }
    return closed;
}
