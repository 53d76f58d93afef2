/*
 * Downloads a release, keeps it on disk for a later installation, and restores it at a later
 * start. The package and the feed's manifest lie side by side in the updates folder, and the
 * manifest carries an extra key with the package size. Restoring compares that size and has the
 * updater judge the manifest again; a kept update that does not pass is deleted. The release notes
 * and size shown with each status are read from the manifest by read_release_extras.
 */
#include "app/updates/Keep.h"

#include <cstdio>
#include <limits>

#include "app/settings/ReplaceFile.h"
#include "platform/Folders.h"

namespace app::updates {

namespace {

using platform::Json;

// A single value that is not an array of strings rejects the notes of all languages. This lets the
// caller convert each entry to a string vector without a type error.
bool notes_shape(const Json& notes)
{
    if (!notes.is_object())
        return false;
    for (const auto& [lang, lines] : notes.items()) {
        if (!lines.is_array())
            return false;
        for (const auto& l : lines)
            if (!l.is_string())
                return false;
    }
    return true;
}

} // namespace

// Takes lines off the front of the caller's view until one has text left. For "- One\n\n* Two" the
// calls give "One", then "Two", then nothing.
std::optional<std::string> next_note_line(std::string_view& lines)
{
    while (!lines.empty()) {
        auto nl = lines.find('\n');
        std::string_view line = lines.substr(0, nl);
        lines = nl == std::string_view::npos ? std::string_view {} : lines.substr(nl + 1);
        std::string t = platform::trim_unicode_space(line);
        std::size_t i = 0;
        // Strips a whole run of markers, so "** Faster" becomes "Faster". A line of nothing but
        // markers ends up empty and is skipped.
        while (i < t.size()) {
            if (t[i] == '*' || t[i] == '-')
                ++i;
            else if (t.compare(i, 3, "\xE2\x80\xA2") == 0)
                i += 3;
            else
                break;
        }
        t = platform::trim_unicode_space(std::string_view(t).substr(i));
        if (!t.empty())
            return t;
    }
    return std::nullopt;
}

ReleaseExtras read_release_extras(const Release& release)
{
    ReleaseExtras out;
    Json product;
    if (release.raw.is_object())
        if (auto it = release.raw.find("zolvabooks"); it != release.raw.end())
            product = *it;
    if (product.is_object()) {
        if (auto n = product.find("notes"); n != product.end() && notes_shape(*n))
            for (const auto& [lang, lines] : n->items())
                out.notes[lang] = lines.get<std::vector<std::string>>();
        if (auto s = product.find("size"); s != product.end()) {
            // The integer test is also true for unsigned numbers, hence the second test. An
            // unsigned size too large for int64 is ignored and not wrapped to a negative number.
            if (s->is_number_integer() && !s->is_number_unsigned())
                out.size = s->get<std::int64_t>();
            else if (s->is_number_unsigned() && s->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
                out.size = static_cast<std::int64_t>(s->get<std::uint64_t>());
        }
    }
    // The plain text notes are a fallback for when the product entry gave none, and they are filed
    // under "en".
    if (out.notes.empty() && release.notes) {
        std::string_view text = *release.notes;
        std::vector<std::string> lines;
        while (auto line = next_note_line(text))
            lines.push_back(std::move(*line));
        if (!lines.empty())
            out.notes["en"] = std::move(lines);
    }
    return out;
}

void remove_updates_folder(const Path& dir)
{
    std::error_code ec;
    // The error_code form reports failures without throwing, and the code is ignored. A folder
    // that does not exist is no error.
    std::filesystem::remove_all(dir, ec);
}

void download_and_keep_update(ipc::AppHandle& app, const Release& release)
{
    auto& state = updates_state(app);
    auto extras = read_release_extras(release);
    set_update_status(app, UpdateStatus::downloading(release.version, extras.notes, 0, extras.size));

    auto updater = build_updater(app);
    // Starts out as an error, either the updater's own or an empty one, and is replaced once a
    // download has run. The failure branch below thus covers both cases.
    platform::Result<std::string, UpdaterError> bytes = platform::err(
        updater.ok() ? UpdaterError {} : updater.error());
    if (updater.ok()) {
        std::uint64_t received = 0;
        ProgressThrottle throttle(std::chrono::steady_clock::now());
        bytes = updater.value()->download(release, [&](std::size_t piece, std::optional<std::uint64_t> length) {
            // Counted before the throttle can return, so a skipped report still adds its bytes to
            // the next one.
            received += piece;
            if (!throttle.due(std::chrono::steady_clock::now()))
                return;
            // The length announced by the server comes first; the size from the manifest stands in
            // when there is none.
            std::int64_t total = length ? static_cast<std::int64_t>(*length) : extras.size;
            set_update_status(app, UpdateStatus::downloading(release.version, extras.notes, received, total));
        });
    }
    std::uint64_t good;
    {
        std::lock_guard lock(state.lock);
        good = state.good;
    }
    if (!bytes.ok()) {
        std::fprintf(stderr, "updates: the download failed: %s\n", bytes.error().message.c_str());
        {
            std::lock_guard lock(state.lock);
            // With no waiting release, the next manual check asks the feed again instead of
            // retrying this one.
            state.waiting.reset();
        }
        set_update_status(app, bytes.error().signature_fault()
                ? UpdateStatus::failed(release.version, UpdateProblem::NotZolvas, good)
                : UpdateStatus::check_failed(good));
        return;
    }
    std::optional<Path> dir;
    {
        std::lock_guard lock(state.lock);
        dir = state.dir;
    }
    if (!dir) {
        set_update_status(app, UpdateStatus::check_failed(good));
        return;
    }
    // Clears out an earlier package, so that its files cannot be mixed with the new ones.
    remove_updates_folder(*dir);
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    std::optional<std::string> problem;
    if (ec)
        problem = ec.message();
    const std::string& package = bytes.value();
    if (!problem) {
        // The package is written before the manifest. If the program ends between the two, there
        // is no manifest and restore_kept_update discards the folder.
        auto w = settings::replace_file(*dir / kPackageName, package);
        if (!w.ok())
            problem = w.error().message;
    }
    if (!problem) {
        // Works on a copy, so the release stored as waiting does not carry the extra size key.
        Json manifest = release.raw;
        if (manifest.is_object())
            manifest[kKeptSizeKey] = static_cast<std::uint64_t>(package.size());
        auto w = settings::replace_file(*dir / kManifestName, platform::json_write(manifest));
        if (!w.ok())
            problem = w.error().message;
    }
    if (problem) {
        std::fprintf(stderr, "updates: the download was not kept: %s\n", problem->c_str());
        set_update_status(app, UpdateStatus::check_failed(good));
        return;
    }
    auto kept = read_release_extras(release);
    {
        std::lock_guard lock(state.lock);
        // Stored before the status turns ready, because mark_update_installing needs both and
        // would refuse a restart that came in between.
        state.waiting = release;
    }
    set_update_status(app, UpdateStatus::ready(release.version, kept.notes, static_cast<std::int64_t>(package.size())));
}

// Returns the release and status for the caller to store and does not touch the shared state. On
// any failed test the folder is deleted and the result is no release with an idle status.
std::pair<std::optional<Release>, UpdateStatus> restore_kept_update(ipc::AppHandle& app, const Path& dir, std::uint64_t good)
{
    auto gone = [&] {
        remove_updates_folder(dir);
        return std::pair<std::optional<Release>, UpdateStatus> { std::nullopt, UpdateStatus::idle(good) };
    };
    auto text = settings::read_whole_file(dir / kManifestName);
    if (!text)
        return gone();
    auto doc = platform::json_read_strict(*text);
    if (!doc.ok() || !doc.value().is_object())
        return gone();
    Json manifest = std::move(doc).value();
    auto kept = manifest.find(kKeptSizeKey);
    // A size that is missing, not an integer or negative cannot be compared, so the update is
    // dropped.
    if (kept == manifest.end() || !kept->is_number_integer() || (!kept->is_number_unsigned() && kept->get<std::int64_t>() < 0))
        return gone();
    // Read before the erase, which makes the iterator invalid.
    std::uint64_t size = kept->get<std::uint64_t>();
    manifest.erase(kKeptSizeKey);
    std::error_code ec;
    auto actual = std::filesystem::file_size(dir / kPackageName, ec);
    // A cheap test for a cut-off file: a recorded size of 1000 with 600 bytes on disk drops the
    // update. The content itself is verified when it is installed.
    if (ec || actual != size)
        return gone();
    auto updater = build_updater(app);
    if (!updater.ok())
        return gone();
    auto judged = updater.value()->judge(manifest);
    if (!judged.ok() || !judged.value())
        return gone();
    Release release = std::move(*judged.value());
    auto extras = read_release_extras(release);
    // Built before the release is moved into the result, since it needs the version.
    UpdateStatus status = UpdateStatus::ready(release.version, extras.notes, static_cast<std::int64_t>(size));
    return { std::move(release), std::move(status) };
}

} // namespace app::updates
