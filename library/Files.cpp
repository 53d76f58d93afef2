/*
 * Does the library's file work on Linux: hashing, durable replacement, renames, copies, and
 * helpers for paths and temporary names. Most failures travel through errno, which last_os_error
 * turns into an error value, so it must be read before another call can change it.
 * write_file_replacing fills a temporary file and renames it over the target. copy_file_hashed
 * tries a block-sharing clone first and falls back to copy_stream_hashed; both ways give a SHA-256
 * digest and a size.
 */
#include "library/Files.h"

#include "library/KillPoint.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace library {

std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

namespace {

// Owns one descriptor and closes it on every way out of a scope; a negative number means there is
// none. Copying is ruled out because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f)
        : fd(f)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    IoResult<void> close()
    {
        // The member is emptied before the call, so the destructor cannot close the number again.
        // Linux releases a descriptor even when close fails, and by then another thread may have
        // been given the same number.
        int f = std::exchange(fd, -1);
        if (f >= 0 && ::close(f) != 0)
            return platform::err(last_os_error());
        return {};
    }
};

// Feeds one SHA-256 context piece by piece. hex() finalises that context, so it is called once,
// after the last update.
struct Sha {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Sha() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Sha() { EVP_MD_CTX_free(ctx); }
    void update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
    std::string hex()
    {
        uint8_t out[32];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx, out, &n);
        return hex_encode(std::span<const uint8_t>(out, n));
    }
};

IoResult<void> write_all(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            // A signal arrived before any byte was written, so the same write is simply repeated.
            if (errno == EINTR)
                continue;
            return platform::err(last_os_error());
        }
        // After a short write, only the remainder is offered again.
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// The parent of a bare name such as "book.epub" is an empty path, which cannot be opened; "."
// names the same folder.
fs::path parent_or_dot(const fs::path& p)
{
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

} // namespace

std::string hex_encode(std::span<const uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // The high half of the byte comes first, so 0xAF gives "af".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string random_hex(std::size_t n)
{
    std::vector<uint8_t> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
        // The kernel's generator backs OpenSSL's; read it directly if that failed.
        FILE* f = std::fopen("/dev/urandom", "rb");
        if (f) {
            std::size_t got = std::fread(bytes.data(), 1, n, f);
            (void)got;
            std::fclose(f);
        }
    }
    return hex_encode(bytes);
}

std::string sha256_hex(std::string_view bytes)
{
    Sha sha;
    sha.update(bytes.data(), bytes.size());
    return sha.hex();
}

std::string temp_file_name()
{
    // The counter keeps names apart within the process and the process id between running
    // processes. The random part covers a leftover file from an earlier process that had the same
    // id.
    static std::atomic<uint64_t> counter { 0 };
    uint64_t n = counter.fetch_add(1);
    return std::string(TEMP_FILE_PREFIX) + std::to_string(::getpid()) + "-" + std::to_string(n) + "-" + random_hex(4)
        + ".partial";
}

namespace {

// Opening a pipe put where a book was would block until a writer came; only
// regular files are read.
int open_regular_for_reading(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // fstat sets no errno when it succeeds, so EINVAL is chosen here to report something that is
    // not a regular file.
    int e = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (e != 0) {
        ::close(fd);
        // close may have changed errno, and callers read the cause with last_os_error.
        errno = e;
        return -1;
    }
    // Non-blocking mode was needed only for the open itself, so it is switched off again before
    // the reads.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

IoResult<FileDigest> file_sha256(const fs::path& path)
{
    Fd f(open_regular_for_reading(path));
    if (f.fd < 0)
        return platform::err(last_os_error());
    std::vector<char> buf(HASH_CHUNK);
    Sha sha;
    FileDigest d;
    for (;;) {
        ssize_t r = ::read(f.fd, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return platform::err(last_os_error());
        }
        if (r == 0)
            break;
        sha.update(buf.data(), static_cast<std::size_t>(r));
        // The size counts the bytes that were hashed and is not taken from stat, so digest and
        // size describe the same data even if the file changes during the read.
        d.size += static_cast<uint64_t>(r);
    }
    d.sha256 = sha.hex();
    return d;
}

IoResult<void> sync_folder(const fs::path& folder)
{
    // fsync works on a folder opened for reading only; O_DIRECTORY makes the open fail on anything
    // else.
    Fd f(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (f.fd < 0)
        return platform::err(last_os_error());
    if (::fsync(f.fd) != 0)
        return platform::err(last_os_error());
    return {};
}

IoResult<void> sync_file_to_disk(const fs::path& path)
{
    Fd f(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (f.fd < 0)
        return platform::err(last_os_error());
    if (::fsync(f.fd) != 0)
        return platform::err(last_os_error());
    return f.close();
}

IoResult<void> write_file_replacing(const fs::path& target, std::string_view bytes)
{
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // Until the rename, the target keeps its old content.
    fs::path temp = target.parent_path() / temp_file_name();
    TempFileGuard guard(temp);
    {
        Fd f(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (f.fd < 0)
            return platform::err(last_os_error());
        ZB_TRY(write_all(f.fd, bytes.data(), bytes.size()));
        // The content must be on the disk before the rename. Otherwise a crash could leave the
        // target's name on an empty or partial file.
        if (::fsync(f.fd) != 0)
            return platform::err(last_os_error());
        ZB_TRY(f.close());
    }
    kill_point("replace.written");
    ZB_TRY(rename_with_retry(temp, target));
    // The temporary name is gone after the rename, so the guard has nothing left to remove.
    guard.keep();
    // The rename is durable only once the folder entry is on the disk too.
    (void)sync_folder(parent_or_dot(target));
    return {};
}

IoResult<void> rename_with_retry(const fs::path& from, const fs::path& to)
{
    for (int i = 0;; ++i) {
        if (::rename(from.c_str(), to.c_str()) == 0)
            return {};
        int e = errno;
        bool busy = e == EBUSY || e == ETXTBSY;
        bool denied = e == EACCES || e == EPERM;
        if (!busy && !denied)
            return platform::err(std::error_code(e, std::system_category()));
        // A busy file gets 40 retries and a denied one 10, since a denial is less likely to pass.
        // The waits grow from 5 to 50 ms: a lasting denial costs 275 ms of sleep in all, a lasting
        // busy state 1775 ms. Other errors return at once.
        int limit = busy ? 40 : 10;
        if (i >= limit)
            return platform::err(std::error_code(e, std::system_category()));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * (i + 1), 50)));
    }
}

IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // EINVAL and ENOSYS can mean that the flag or the call is not supported. Another error, such
    // as EEXIST for a taken name, is the real answer and must not lead to the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return platform::err(last_os_error());
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return platform::err(last_os_error());
    // For a moment both names lead to the same file. If the old one cannot be removed, the new one
    // is taken back, and the error is saved first because that second unlink may change errno.
    if (::unlink(from.c_str()) != 0) {
        auto e = last_os_error();
        ::unlink(to.c_str());
        return platform::err(e);
    }
    return {};
}

// Hashes the same bytes it writes, so the source is read only once. O_EXCL makes it fail on an
// existing destination. A failure midway leaves the bytes written so far in place.
IoResult<FileDigest> copy_stream_hashed(const fs::path& source, const fs::path& destination, bool sync)
{
    Fd in(open_regular_for_reading(source));
    if (in.fd < 0)
        return platform::err(last_os_error());
    Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.fd < 0)
        return platform::err(last_os_error());
    std::vector<char> buf(HASH_CHUNK, 0);
    Sha sha;
    FileDigest d;
    for (;;) {
        ssize_t r = ::read(in.fd, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return platform::err(last_os_error());
        }
        if (r == 0)
            break;
        sha.update(buf.data(), static_cast<std::size_t>(r));
        ZB_TRY(write_all(out.fd, buf.data(), static_cast<std::size_t>(r)));
        d.size += static_cast<uint64_t>(r);
    }
    if (sync && ::fsync(out.fd) != 0)
        return platform::err(last_os_error());
    // Closed by hand because the destructor would drop an error that close reports.
    ZB_TRY(out.close());
    d.sha256 = sha.hex();
    return d;
}

namespace {

// Guards g_refusals, which holds the time of the last refusal for each ordered pair of source and
// destination device. It spares later copies a clone attempt that would most likely fail again.
std::mutex g_refusals_mutex;
std::map<std::pair<dev_t, dev_t>, std::chrono::steady_clock::time_point> g_refusals;

void remember_refusal(dev_t a, dev_t b)
{
    std::lock_guard lock(g_refusals_mutex);
    g_refusals[{ a, b }] = std::chrono::steady_clock::now();
}

bool recently_refused(dev_t a, dev_t b)
{
    std::lock_guard lock(g_refusals_mutex);
    auto it = g_refusals.find({ a, b });
    // A refusal counts for 60 seconds and is then ignored, so cloning gets another try. The steady
    // clock keeps changes of the system time from stretching or cutting that span.
    return it != g_refusals.end() && std::chrono::steady_clock::now() - it->second < std::chrono::seconds(60);
}

bool clone_capable(const fs::path& p)
{
    struct statfs s {};
    if (::statfs(p.c_str(), &s) != 0)
        return false;
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0x9123683EUL: // btrfs
    case 0x58465342UL: // xfs (clones only where it was made with reflink)
    case 0xCA451A4EUL: // bcachefs
    case 0x7461636FUL: // ocfs2
        return true;
    default:
        return false;
    }
}

} // namespace

bool reflink_supported(const fs::path& a, const fs::path& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    if (recently_refused(sa.st_dev, sb.st_dev))
        return false;
    // True is only a forecast: an xfs volume made without reflink passes this test and still
    // refuses the clone, so the caller must be ready for that.
    if (sa.st_dev == sb.st_dev && clone_capable(a))
        return true;
    remember_refusal(sa.st_dev, sb.st_dev);
    return false;
}

IoResult<HashedCopy> copy_file_hashed(const fs::path& source, const fs::path& destination, bool sync)
{
    auto byte_copy = [&]() -> IoResult<HashedCopy> {
        FileDigest d = ZB_TRY(copy_stream_hashed(source, destination, sync));
        return HashedCopy { std::move(d.sha256), d.size, true };
    };
    struct stat src {};
    // In these cases the byte copy's own opens produce the proper error. Leaving here also keeps a
    // destination that already exists away from the removal further down.
    if (examine(destination).exists || ::stat(source.c_str(), &src) != 0 || !S_ISREG(src.st_mode))
        return byte_copy();
    fs::path folder = parent_or_dot(destination);
    // The destination does not exist yet, so its folder stands in for it when the devices are
    // compared.
    if (!reflink_supported(source, folder))
        return byte_copy();
    bool cloned = false;
    {
        Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        // When the source did not open, -1 is passed on, so no empty destination gets created.
        Fd out(in.fd < 0 ? -1 : ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (out.fd >= 0) {
            cloned = ::ioctl(out.fd, FICLONE, in.fd) == 0;
            if (!cloned) {
                struct stat ds {};
                if (::fstat(out.fd, &ds) == 0)
                    remember_refusal(src.st_dev, ds.st_dev);
            } else {
                struct stat ds {};
                // A size other than the one stat gave earlier means the source changed in between,
                // and the clone is given up. futimens with a null pointer sets both times to now,
                // and it comes before fsync so that they are flushed as well.
                cloned = ::fstat(out.fd, &ds) == 0 && ds.st_size == src.st_size && ::futimens(out.fd, nullptr) == 0
                    && (!sync || ::fsync(out.fd) == 0);
            }
            if (out.close().ok() == false)
                cloned = false;
        } else if (out.fd < 0 && in.fd >= 0 && errno == EEXIST) {
            return byte_copy(); // reports the already-exists error
        }
    }
    if (cloned) {
        // The clone's bytes never passed through this process, so the digest has to be read back
        // from the destination.
        auto d = file_sha256(destination);
        if (d)
            return HashedCopy { std::move(d->sha256), d->size, false };
    }
    // The byte copy creates its file with O_EXCL, so a leftover clone would make it fail.
    remove_path_forcibly(destination);
    return byte_copy();
}

void remove_path_forcibly(const fs::path& path)
{
    std::error_code ec;
    PathFacts f = examine(path);
    // unlink cannot remove a folder, so a real one goes through remove_all with everything in it.
    // Errors end up in ec and are dropped, as the function reports nothing to its caller.
    if (f.directory && !f.link) {
        fs::remove_all(path, ec);
        return;
    }
    if (::unlink(path.c_str()) == 0)
        return;
    // A file without write permission for its owner may still be removable once made writable.
    ::chmod(path.c_str(), 0644);
    ::unlink(path.c_str());
}

// Joins part by part and refuses the whole path when one part is empty, "." or "..", or holds a
// backslash, a colon or a NUL. "a/b.epub" is joined, while "/a", "a//b", "a/", "../a" and empty
// text give none. The check is on the text only; links on the disk are not looked at.
std::optional<fs::path> join_rel_path(const fs::path& base, std::string_view relative)
{
    fs::path out = base;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = relative.find('/', start);
        std::string_view piece = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The length 3 is spelled out because the set contains a NUL, at which a plain literal
        // would end.
        if (piece.empty() || piece == "." || piece == ".." || piece.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
            return std::nullopt;
        out /= fs::path(std::string(piece));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

TempFileGuard::~TempFileGuard()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

PathFacts examine(const fs::path& path, bool follow_links)
{
    struct stat s {};
    PathFacts f;
    // Whatever the reason for the failure, the untouched facts are returned, so a path that cannot
    // be reached looks the same as a missing one.
    if ((follow_links ? ::stat(path.c_str(), &s) : ::lstat(path.c_str(), &s)) != 0)
        return f;
    f.exists = true;
    f.link = S_ISLNK(s.st_mode);
    f.regular = S_ISREG(s.st_mode);
    f.directory = S_ISDIR(s.st_mode);
    f.size = static_cast<uint64_t>(s.st_size);
    // Whole milliseconds, the rest cut off: 5 s and 250999999 ns give 5250. A time before 1970 is
    // reported as 0.
    int64_t ms = static_cast<int64_t>(s.st_mtim.tv_sec) * 1000 + s.st_mtim.tv_nsec / 1000000;
    f.mtime_ms = s.st_mtim.tv_sec < 0 ? 0 : ms;
    return f;
}

IoResult<void> set_mtime_ms(const fs::path& path, int64_t mtime_ms)
{
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = mtime_ms / 1000;
    // The rest below one second, in nanoseconds: 1500 ms gives 1 s and 500000000 ns.
    times[1].tv_nsec = (mtime_ms % 1000) * 1000000;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return platform::err(last_os_error());
    return {};
}

} // namespace library
