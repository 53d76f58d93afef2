/*
 * Takes one pending item and turns it into an answer: skipped, failed, already known, or ready to
 * be recorded. import_worker_item picks the path to read and import_one_file checks, hashes and,
 * if needed, copies the file into the staging folder. finish_import_file then reads metadata and
 * cover and builds the ReadyImport. The book is not entered into the library here; that is left to
 * the recorder installed beside the worker. The fingerprints in the context are shared and read
 * under their mutex.
 */
#include "app/library/ImportWorker.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <png.h>

#include "app/library/ImportHint.h"
#include "app/library/ImportMetadata.h"
#include "app/library/ImportState.h"
#include "library/FileNames.h"
#include "library/Files.h"
#include "library/KillPoint.h"
#include "meta/BookFormat.h"
#include "meta/CoverStore.h"
#include "meta/Picture.h"
#include "meta/Unicode.h"
#include "platform/Utf8.h"

namespace app::lib_open {

namespace fs = std::filesystem;
using library::ImportOutcome;
using library::WorkerAnswer;

// Errors from reading the source and from writing the staged copy both end here, so the error code
// alone decides whether the file or the disk is blamed.
library::ImportOutcome io_error_outcome(const std::error_code& e)
{
    switch (e.value()) {
    case ENOENT:
    case ENOTDIR: return ImportOutcome::source_missing;
    case ENOSPC:
    case EDQUOT: return ImportOutcome::disk_full;
    // Only writes into the staging folder meet it: the library's disk, not the file.
    case EROFS: return ImportOutcome::library_error;
    default: return ImportOutcome::source_unreadable;
    }
}

// Returns the path below the root with forward slashes, or nothing if the file lies elsewhere.
// Only the file is made canonical, so the root must be passed in canonical form already.
std::optional<std::string> library_relative_path(const std::optional<fs::path>& root, const fs::path& path)
{
    if (!root)
        return std::nullopt;
    std::error_code ec;
    fs::path canon = fs::canonical(path, ec);
    if (ec)
        return std::nullopt;
    auto r = root->begin();
    auto p = canon.begin();
    // Whole components are compared, not characters: with root /lib, /lib/Author/a.epub gives
    // Author/a.epub, while /library/a.epub does not match.
    for (; r != root->end(); ++r, ++p)
        if (p == canon.end() || *p != *r)
            return std::nullopt;
    std::string out;
    bool first = true;
    for (; p != canon.end(); ++p) {
        std::string part = p->string();
        if (part.empty())
            continue;
        if (!platform::is_valid_utf8(part))
            return std::nullopt;
        // Only the top level is tested; a folder of the same name deeper down is an ordinary one.
        if (first && part == library::DATA_FOLDER)
            return std::nullopt;
        if (!first)
            out += "/";
        out += part;
        first = false;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

namespace {

bool plain_dir(const fs::path& p)
{
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder is not a plain folder.
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// The file may not be a link or a folder, and its parent may not be a link. The two folders are
// then compared in canonical form, so different spellings of the same place still match.
bool lies_directly_in(const std::optional<fs::path>& folder, const fs::path& path)
{
    if (!folder)
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
        return false;
    if (!path.has_parent_path())
        return false;
    const fs::path parent = path.parent_path();
    if (!plain_dir(parent))
        return false;
    std::error_code a, b;
    fs::path cf = fs::canonical(*folder, a);
    fs::path cp = fs::canonical(parent, b);
    return !a && !b && cf == cp;
}

bool in_side_file_folder(const std::optional<fs::path>& folder, const fs::path& path)
{
    if (lies_directly_in(folder, path))
        return true;
    // Catalogue downloads land in a folder of their own job below it.
    if (!folder || !path.has_parent_path())
        return false;
    const fs::path parent = path.parent_path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || !plain_dir(parent)
        || !parent.has_parent_path())
        return false;
    std::error_code a, b;
    fs::path cf = fs::canonical(*folder, a);
    fs::path cg = fs::canonical(parent.parent_path(), b);
    return !a && !b && cf == cg;
}

std::optional<fs::path> side_cover_path(const fs::path& path) { return library::import_cover_path(path); }

namespace {

std::string display_name(const fs::path& p)
{
    const std::string raw = p.filename().native();
    std::string out;
    std::size_t i = 0;
    // next_char must move i forward on each call, broken bytes included, or this loop would not
    // end.
    while (i < raw.size())
        meta::append_char(out, meta::next_char(raw, i));
    return out;
}

std::string default_format_key(meta::BookFormat f)
{
    switch (f) {
    case meta::BookFormat::Epub: return "epub";
    case meta::BookFormat::Fb2: return "fb2";
    case meta::BookFormat::Pdf: return "pdf";
    case meta::BookFormat::Kindle: return "mobi";
    case meta::BookFormat::Text: return "txt";
    case meta::BookFormat::Comic: return "cbz";
    }
    return "bin";
}

// The lock is released on return, so the answer holds only for that moment; import_one_file asks
// again after copying.
bool hash_known(library::ImportWorkerContext& c, const std::string& sha)
{
    std::lock_guard g(c.fingerprint_mutex);
    return c.fingerprints.hashes.contains(sha);
}

bool size_known(library::ImportWorkerContext& c, uint64_t size)
{
    std::lock_guard g(c.fingerprint_mutex);
    return c.fingerprints.sizes.contains(size);
}

void remove_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove(p, ec);
}

std::optional<std::vector<uint8_t>> encode_png(const meta::DecodedPicture& pic)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = pic.width;
    image.height = pic.height;
    switch (pic.channels) {
    case 1: image.format = PNG_FORMAT_GRAY; break;
    case 2: image.format = PNG_FORMAT_GA; break;
    case 3: image.format = PNG_FORMAT_RGB; break;
    case 4: image.format = PNG_FORMAT_RGBA; break;
    default: return std::nullopt;
    }
    png_alloc_size_t size = 0;
    // The first call has no buffer and only reports the size needed; the second one writes. A row
    // stride of 0 tells libpng that rows are tightly packed, so a 100 by 50 RGB picture must
    // supply 300 bytes a row, 15000 in all.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pic.pixels.data(), 0, nullptr) || size == 0)
        return std::nullopt;
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pic.pixels.data(), 0, nullptr))
        return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<library::SideCover> read_side_cover(const fs::path& origin, const std::optional<fs::path>& covers_dir)
{
    auto path = side_cover_path(origin);
    if (!path)
        return std::nullopt;
    auto bytes = read_small_file(*path, SIDE_COVER_LIMIT);
    if (!bytes)
        return std::nullopt;
    std::optional<meta::DecodedPicture> decoded;
    // The picture must decode before its signature is looked at, so a damaged file with a good
    // header is refused. A decoder that throws costs the book its side cover, not the import.
    try {
        auto d = meta::decode_cover_image(*bytes, meta::SMALL_PICTURE_LIMITS);
        if (d)
            decoded = std::move(d).value();
    } catch (...) {
    }
    if (!decoded)
        return std::nullopt;
    library::SideCover cover;
    std::string mime;
    const auto& b = *bytes;
    // The type comes from the leading bytes, not from the file's extension, so a PNG named .jpg is
    // stored as png.
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        cover.extension = "jpg";
        mime = "image/jpeg";
        cover.bytes = b;
    } else if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        cover.extension = "png";
        mime = "image/png";
        cover.bytes = b;
    } else if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
        cover.extension = "webp";
        mime = "image/webp";
        cover.bytes = b;
    } else {
        // A picture that decodes but is none of the three types above is rewritten as PNG, so the
        // extension is always jpg, png or webp.
        auto png = encode_png(*decoded);
        if (!png)
            return std::nullopt;
        cover.extension = "png";
        mime = "image/png";
        cover.bytes = std::move(*png);
    }
    // Hashed after any conversion, so the key belongs to the bytes that are kept and not to the
    // file that was read.
    cover.key = library::sha256_hex(std::string_view(reinterpret_cast<const char*>(cover.bytes.data()), cover.bytes.size()));
    if (covers_dir) {
        // Writing the cover files is best effort: the cover still travels with the answer if this
        // throws.
        try {
            (void)meta::write_cover_files(*covers_dir, cover.key, meta::MetaCover { cover.bytes, mime }, *decoded);
        } catch (...) {
        }
    }
    return cover;
}

void drop_copy(const library::StagedFile& f)
{
    // Removes only a copy made for this import. A substitute sets keep_staged and a file already
    // in the library has no staged path, so neither is deleted here.
    if (f.staged && !f.keep_staged)
        remove_quietly(*f.staged);
}

} // namespace

// read_path is where the bytes are now, possibly a staged copy under a temporary name, while
// file.origin is the path the item stands for. That is why the display name is passed separately
// and side files are looked for next to the origin. Failures up to the archive check drop the
// staged copy; problems found later only set a warning.
WorkerAnswer finish_import_file(library::ImportWorkerContext& context, library::StagedFile file, const fs::path& read_path,
    const std::string& file_name)
{
    std::optional<ImportFileMetadata> read;
    try {
        read = read_file_metadata(read_path, file_name, file.origin);
    } catch (...) {
        read.reset();
    }
    if (!read) {
        drop_copy(file);
        return library::answer_failed(ImportOutcome::internal);
    }
    const auto& md = read->metadata;
    if (md.problem == meta::ReadProblem::unsupported) {
        drop_copy(file);
        return library::answer_failed(ImportOutcome::unsupported_format);
    }
    if (md.problem == meta::ReadProblem::suspicious_archive) {
        drop_copy(file);
        return library::answer_failed(ImportOutcome::suspicious_archive);
    }
    const fs::path origin(file.origin);
    // Neighbouring covers and hints are used only for files copied from the side file folder, not
    // for substitutes or books already in the library.
    const bool side_files = file.copied && in_side_file_folder(context.side_file_folder, origin);

    auto r = std::make_unique<library::ReadyImport>();
    r->has_cover = md.cover.has_value();
    if (md.cover && context.covers_dir) {
        try {
            (void)meta::store_cover_image(*context.covers_dir, file.sha256, *md.cover);
        } catch (...) {
        }
    } else if (!md.cover && side_files) {
        // Reached only when the book has no cover of its own, so a side cover never replaces an
        // embedded one.
        r->side_cover = read_side_cover(origin, context.covers_dir);
    }
    auto record = import_record_from_meta(md, file_name);
    r->book = std::move(record.book);
    r->field_sources = std::move(record.field_sources);
    if (read->comic)
        r->book.kind = library::BookKind::comic;
    if (side_files) {
        r->hint = apply_import_hint(origin, md, r->book, r->field_sources);
        r->side_files_of = origin;
    }
    // There is one warning slot, so the order is the priority: a protected book with unreadable
    // metadata warns about the metadata, and r->drm still records the protection.
    if (md.problem == meta::ReadProblem::unreadable)
        r->warning = ImportOutcome::metadata_unreadable;
    else if (md.problem == meta::ReadProblem::too_large)
        r->warning = ImportOutcome::metadata_too_large;
    else if (md.is_protected)
        r->warning = ImportOutcome::drm;
    r->drm = md.is_protected;
    r->pdf_reflowable = md.pdf_reflowable;
    r->comic_rtl = read->comic_rtl;
    r->page_count = read->page_count;
    r->sync_writes = context.sync_writes;
    // Moved last because file is still needed above, for instance its hash as the key of the
    // stored cover.
    r->file = std::move(file);
    return library::answer_ready(std::move(r));
}

// Cheap checks on name, type and size come first, then one of three routes. A substitute is hashed
// and kept where it is, a file inside the library is registered in place, and any other file is
// copied into staging.
WorkerAnswer import_one_file(library::ImportWorkerContext& context, const fs::path& read_path,
    const std::optional<std::string>& item_path)
{
    const std::string name = display_name(read_path);
    auto format = meta::book_format_for_path(name);
    if (!format)
        return library::answer_skipped(ImportOutcome::unsupported_format);
    struct stat st {};
    // stat follows links, so a link picked by the user is judged by its target's type and size.
    if (::stat(read_path.c_str(), &st) != 0)
        return library::answer_failed(io_error_outcome(library::last_os_error()));
    // Folders, pipes, sockets and devices hold no book; a pipe would block a reader.
    if (!S_ISREG(st.st_mode))
        return library::answer_failed(ImportOutcome::source_unreadable);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0)
        return library::answer_failed(ImportOutcome::empty_file);
    if (size > IMPORT_MAX_FILE_SIZE)
        return library::answer_failed(ImportOutcome::too_large);
    std::string key;
    if (*format == meta::BookFormat::Comic)
        key = "cbz";
    else
        key = library::format_key_for_path(name).value_or(default_format_key(*format));

    const std::string path_text = read_path.string();
    library::StagedFile file;
    file.format = key;
    file.size = size;
    if (item_path) {
        auto d = library::file_sha256(read_path);
        if (!d)
            return library::answer_failed(io_error_outcome(d.error()));
        if (hash_known(context, d->sha256))
            return library::answer_known(d->sha256, std::nullopt);
        file.sha256 = d->sha256;
        file.size = d->size;
        // The origin is the path listed in the job, not the substitute's, so the record refers to
        // the item the user asked for.
        file.origin = *item_path;
        file.staged = read_path;
        file.keep_staged = true;
        return finish_import_file(context, std::move(file), read_path, name);
    }
    if (auto rel = library_relative_path(context.library_root, read_path)) {
        auto d = library::file_sha256(read_path);
        if (!d)
            return library::answer_failed(io_error_outcome(d.error()));
        if (hash_known(context, d->sha256))
            return library::answer_known(d->sha256, std::nullopt);
        file.sha256 = d->sha256;
        // Replaces the size from stat with the one counted while hashing, so size and hash
        // describe the same read.
        file.size = d->size;
        file.origin = path_text;
        file.in_library = *rel;
        return finish_import_file(context, std::move(file), read_path, name);
    }
    auto side_of = [&]() -> std::optional<fs::path> {
        if (in_side_file_folder(context.side_file_folder, read_path))
            return read_path;
        return std::nullopt;
    };
    // A file of unknown size cannot equal a known book, so it skips this extra read and is hashed
    // only while being copied. A known size costs one more read but can save the copy.
    if (size_known(context, size)) {
        auto d = library::file_sha256(read_path);
        if (!d)
            return library::answer_failed(io_error_outcome(d.error()));
        if (hash_known(context, d->sha256))
            return library::answer_known(d->sha256, side_of());
    }
    std::error_code ec;
    fs::create_directories(context.staging_dir, ec);
    if (ec)
        return library::answer_failed(io_error_outcome(ec));
    const fs::path temp = context.staging_dir / library::temp_file_name();
    auto copy = library::copy_file_hashed(read_path, temp, context.sync_writes);
    if (!copy) {
        // A failed copy may have left a partial file behind.
        remove_quietly(temp);
        return library::answer_failed(io_error_outcome(copy.error()));
    }
    library::kill_point("import.copied");
    // Asked again because the first check is skipped for unknown sizes, and the shared
    // fingerprints may have changed while the copy ran.
    if (hash_known(context, copy->sha256)) {
        remove_quietly(temp);
        return library::answer_known(copy->sha256, side_of());
    }
    file.sha256 = copy->sha256;
    file.size = copy->size;
    file.origin = path_text;
    file.staged = temp;
    file.copied = true;
    return finish_import_file(context, std::move(file), temp, name);
}

library::ImportFileResult import_worker_item(const library::PendingImportItem& item, library::ImportWorkerContext& context,
    library::ImportPauseGate&)
{
    // Nothing thrown for one file leaves this function; it becomes an internal failure of that
    // item, so the rest of the batch can go on.
    try {
        if (auto it = context.substitutes.find(item.path); it != context.substitutes.end())
            return library::to_file_result(import_one_file(context, it->second, item.path));
        const fs::path p(item.path);
        // A relative path would depend on the program's working directory, so it is reported as
        // missing instead of being tried.
        if (!p.is_absolute())
            return library::to_file_result(library::answer_failed(ImportOutcome::source_missing));
        return library::to_file_result(import_one_file(context, p, std::nullopt));
    } catch (...) {
        return library::to_file_result(library::answer_failed(ImportOutcome::internal));
    }
}

// Both parts are set before registering, because run_import_worker_pass skips the batch run unless
// worker and recorder are both present.
void install_import_pipeline(ipc::AppHandle& app)
{
    auto pipe = std::make_shared<ImportPipeline>();
    pipe->worker = import_worker_item;
    pipe->recorder = library::record_import_batch;
    app.states().try_manage(pipe);
}

} // namespace app::lib_open
