/*
 * Works out where the application keeps its data, cache, library and runtime files, and creates
 * the folders that must be private. Lookups go through an EnvLookup, so the path rules can run on
 * something other than the real environment. data_folder() picks the data path and app_folders()
 * derives the others from it. Neither touches the disk; create_private_folder() and
 * user_runtime_folder() do.
 */
#include "platform/Folders.h"

#include "platform/Utf8.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

EnvLookup process_env()
{
    return [](std::string_view name) -> std::optional<std::string> {
        // A string_view need not end in a zero byte, which getenv requires, so the name is copied
        // first.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v)
            return std::nullopt;
        return std::string(v);
    };
}

namespace {

std::optional<std::string> usable(const EnvLookup& env, std::string_view name)
{
    auto v = env(name);
    // An unset variable and one that is not valid UTF-8 are treated alike, so callers fall through
    // to their next choice.
    if (!v || !is_valid_utf8(*v))
        return std::nullopt;
    return v;
}

// Unicode white space at the ends: ASCII space controls, NEL, NBSP and the
// general punctuation spaces, as UTF-8.
std::size_t space_len_at(std::string_view s, std::size_t i)
{
    // Returns the byte length of the space character starting at i, or 0 if there is none. The
    // index must lie inside s.
    unsigned char c = s[i];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    // substr shortens at the end of the string, so a sequence cut off there compares unequal
    // without reading past it.
    auto starts = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
    for (std::string_view seq : { "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
             "\xE2\x81\x9F", "\xE3\x80\x80" })
        if (starts(seq))
            return seq.size();
    // Covers E2 80 80 to E2 80 8A, the code points U+2000 to U+200A.
    if (s.size() - i >= 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        unsigned char d = s[i + 2];
        if (d >= 0x80 && d <= 0x8A)
            return 3;
    }
    return 0;
}

} // namespace

std::string trim_unicode_space(std::string_view s)
{
    std::size_t start = 0;
    while (start < s.size()) {
        auto n = space_len_at(s, start);
        if (!n)
            break;
        start += n;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Walk back to the start of the last code point.
        std::size_t cp = end - 1;
        // Bytes of the form 10xxxxxx continue a code point. For "a" followed by C2 A0, cp moves
        // from 2 back to 1, where the two-byte space is recognised.
        while (cp > start && (static_cast<unsigned char>(s[cp]) >> 6) == 2)
            --cp;
        auto n = space_len_at(s, cp);
        // The space must reach exactly to the current end; 0 for an ordinary character also stops
        // the loop.
        if (n != end - cp)
            break;
        end = cp;
    }
    return std::string(s.substr(start, end - start));
}

std::optional<DataFolder> data_folder(const EnvLookup& env)
{
    // The override comes first and is used trimmed; a blank one counts as not set.
    if (auto v = usable(env, "ZOLVABOOKS_DATA_DIR")) {
        auto t = trim_unicode_space(*v);
        if (!t.empty())
            return DataFolder { fs::path(t), true };
    }
    if (auto v = usable(env, "APPDATA"))
        return DataFolder { fs::path(*v) / "ZolvaZerez", false };
    // Trimming serves only to detect a blank value here; the path itself is taken unchanged.
    if (auto v = usable(env, "XDG_CONFIG_HOME"); v && !trim_unicode_space(*v).empty())
        return DataFolder { fs::path(*v) / "ZolvaZerez", false };
    if (auto v = usable(env, "HOME"))
        return DataFolder { fs::path(*v) / ".config" / "ZolvaZerez", false };
    return std::nullopt;
}

Result<AppFolders, std::string> app_folders(const EnvLookup& env)
{
    // HOME is required even when the data folder is overridden, because this check runs first.
    auto home = usable(env, "HOME");
    if (!home || home->empty())
        return err(std::string("unknown path"));
    auto data = data_folder(env);
    if (!data)
        return err(std::string("unknown path"));
    AppFolders f;
    f.data_dir = data->path;
    f.data_dir_overridden = data->overridden;
    // An override keeps cache and library inside the chosen folder. Otherwise they follow the
    // cache setting and HOME: with HOME=/home/u and no cache setting, the cache is
    // /home/u/.cache/ZolvaZerez/Cache.
    if (data->overridden) {
        f.cache_dir = data->path / "Cache";
        f.default_library_dir = data->path / "ZolvaZerez";
    } else {
        fs::path cache_base;
        if (auto x = usable(env, "XDG_CACHE_HOME"); x && !trim_unicode_space(*x).empty())
            cache_base = *x;
        else
            cache_base = fs::path(*home) / ".cache";
        f.cache_dir = cache_base / "ZolvaZerez" / "Cache";
        f.default_library_dir = fs::path(*home) / "ZolvaZerez";
    }
    return f;
}

Result<void, std::string> create_private_folder(const fs::path& path)
{
    std::error_code ec;
    // Parents get default permissions, and an error here is not returned: if a parent is still
    // absent, mkdir below fails and reports it.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    // The mode is given at creation, so the folder is at no moment open to others. EEXIST also
    // covers a plain file, which the directory check below rejects.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return err(std::string(std::strerror(errno)));
    struct stat st {};
    // stat follows links, so a link to a folder is accepted here, unlike in user_runtime_folder().
    if (::stat(path.c_str(), &st) != 0)
        return err(std::string(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return err(std::string(std::strerror(ENOTDIR)));
    // An existing folder of ours is tightened too: it may hold secrets.
    if (st.st_uid == ::getuid() && (st.st_mode & 0077) != 0)
        ::chmod(path.c_str(), st.st_mode & 0700);
    return {};
}

Result<fs::path, std::string> user_runtime_folder(const EnvLookup& env)
{
    fs::path base;
    // Read directly rather than through usable(), so a path that is not UTF-8 is accepted.
    if (auto r = env("XDG_RUNTIME_DIR"); r && !r->empty())
        base = fs::path(*r) / "zolvabooks";
    else
        base = fs::path("/tmp") / ("zolvabooks-" + std::to_string(::getuid()));
    // Creates one level only; the parent must exist already.
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        return err("cannot create " + base.string() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat describes a link itself instead of its target, so a link fails the directory check
    // that follows.
    if (::lstat(base.c_str(), &st) != 0)
        return err("cannot read " + base.string() + ": " + std::strerror(errno));
    // Someone else's folder or a link planted under the predictable name is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return err(base.string() + " is not a folder of this user");
    // Group and other bits are removed from an existing folder; if that fails, the folder is not
    // used.
    if ((st.st_mode & 0077) != 0 && ::chmod(base.c_str(), 0700) != 0)
        return err(base.string() + " is open to other users");
    return base;
}

} // namespace platform
