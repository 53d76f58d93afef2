/*
 * Answers two window commands: one reports reading statistics from the library, the other writes a
 * PNG sent by the window to a path chosen in a save dialog. Both first parse their arguments, then
 * require the main window, then check values, so a malformed argument is reported before a wrong
 * window. ZB_TRY leaves the function with the error as soon as a step fails. The suggested picture
 * name is reduced to a plain ASCII file name before the dialog sees it.
 */
#include "app/zerez/stats/StatsCommands.h"

#include <cstdint>
#include <cstring>

#include "app/ipc/BookFrame.h"
#include "app/zerez/annotations/AnnotationCommands.h"
#include "app/zerez/annotations/SaveFile.h"
#include "library/ReadingStats.h"
#include "platform/Utf8.h"

namespace app::zerez::stats {

namespace {

using ipc::IpcErrorKind;
using platform::Json;

ipc::Reject invalid(std::string_view message) { return ipc::Reject(ipc::ipc_error_new(IpcErrorKind::InvalidRequest, message)); }

constexpr unsigned char PNG_SIGNATURE[8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

// Only the first text is lowered, so the second must already be in lower case. Bytes outside A-Z
// are compared as they are, whatever the locale.
bool ascii_lower_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Windows reserves these names whatever follows the first dot, so only the part before it is
// compared: "CON.backup" is tested as "CON". The length check keeps "LPT10" out, and the digit
// range keeps "COM0" out.
bool device_name(std::string_view stem)
{
    std::string head(stem.substr(0, stem.find('.')));
    for (char& c : head)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL")
        return true;
    return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '1' && head[3] <= '9';
}

void drop_trailing_dots(std::string& s)
{
    while (!s.empty() && s.back() == '.')
        s.pop_back();
}

// The picture argument: whole numbers 0-255 only.
platform::Result<std::string, ipc::Reject> png_bytes_arg(const ipc::Call& call)
{
    const Json raw = ZB_TRY(call.arg<Json>("pngBytes"));
    auto refuse = [&](const std::string& why) {
        return platform::err(ipc::Reject("invalid args `pngBytes` for command `" + call.command + "`: " + why));
    };
    if (!raw.is_array())
        return refuse("invalid type, expected a sequence of bytes");
    std::string out;
    out.reserve(raw.size());
    for (const Json& v : raw) {
        if (!v.is_number_unsigned() && !v.is_number_integer())
            return refuse("invalid type, expected u8");
        if (v.is_number_float())
            return refuse("invalid type, expected u8");
        // An unsigned number above the signed 64-bit range turns negative in this conversion, so
        // the test for values below zero refuses it as well.
        const int64_t b = v.get<int64_t>();
        if (b < 0 || b > 255)
            return refuse("invalid value " + std::to_string(b) + ", expected u8");
        out.push_back(static_cast<char>(b));
    }
    return out;
}

} // namespace

std::string unwrapped_png_file_name(std::string_view suggested)
{
    const std::string fallback(DEFAULT_PNG_NAME);
    std::string kept;
    for (char c : suggested)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')
            kept.push_back(c);
    // Tested after the filter, because dropped characters can bring dots together: "a. .png" has
    // become "a..png" by now and gives the default name.
    if (kept.find("..") != std::string::npos)
        return fallback;
    const std::size_t first = kept.find_first_not_of('.');
    kept.erase(0, first == std::string::npos ? kept.size() : first);
    // Five characters are the least that leave a stem before ".png". The size test also has to
    // come first, since size() - 4 would wrap round for shorter names.
    if (kept.size() < 5 || !ascii_lower_equal(std::string_view(kept).substr(kept.size() - 4), ".png"))
        return fallback;
    std::string stem = kept.substr(0, kept.size() - 4);
    drop_trailing_dots(stem);
    if (stem.empty())
        return fallback;
    if (stem.size() > 116)
        stem.resize(116);
    // The cut can leave a dot at the end. 115 letters followed by ".b" are 117 characters; cut to
    // 116 they end in the dot, which is dropped here. With ".png" the result has at most 120
    // characters.
    drop_trailing_dots(stem);
    if (stem.empty() || device_name(stem))
        return fallback;
    return stem + ".png";
}

ipc::Answer zerez_reading_stats(ipc::Call& call)
{
    const auto year_arg = ZB_TRY(call.opt_arg<Json>("year"));
    std::optional<int64_t> year;
    if (year_arg) {
        // The type is tested before any value is read, so 2024.5 is refused and not rounded. The
        // unsigned test catches numbers that wrap in the signed reading: 18446744073709551615
        // would read as -1 and pass the first two bounds.
        if (!year_arg->is_number_integer() || year_arg->get<int64_t>() < INT32_MIN || year_arg->get<int64_t>() > INT32_MAX
            || (year_arg->is_number_unsigned() && year_arg->get<uint64_t>() > INT32_MAX))
            return platform::err(ipc::Reject("invalid args `year` for command `" + call.command + "`: expected i32"));
        year = year_arg->get<int64_t>();
    }
    const auto kind = ZB_TRY(call.opt_arg<std::string>("kind"));
    if (kind && *kind != "book" && *kind != "comic")
        return platform::err(ipc::Reject("invalid args `kind` for command `" + call.command + "`: unknown variant `" + *kind
            + "`, expected `book` or `comic`"));
    ZB_TRY(ipc::require_main_window(call));
    // This range also makes the later cast to an unsigned year lossless.
    if (year && (*year < 1970 || *year > 9999))
        return platform::err(invalid("year out of range"));
    // The kind reaches the statements only as one of the two fixed words.
    const library::StatsKind stats_kind = kind && *kind == "comic" ? library::StatsKind::comic : library::StatsKind::book;
    const std::optional<uint32_t> chosen = year ? std::optional<uint32_t>(static_cast<uint32_t>(*year)) : std::nullopt;
    auto r = ipc::with_library_read<platform::OrderedJson>(call.handle(), [&](ipc::ReadContext& cx) -> library::LibResult<platform::OrderedJson> {
        return library::report_json(ZB_TRY(library::reading_stats_report(cx.connection(), chosen, stats_kind)));
    });
    if (!r)
        return platform::err(ipc::Reject(std::move(r).error()));
    return ipc::Reply(r.value());
}

ipc::Answer zerez_save_unwrapped_png(ipc::Call& call)
{
    const std::string bytes = ZB_TRY(png_bytes_arg(call));
    const std::string suggested = ZB_TRY(ipc::string_arg(call, "suggestedName"));
    ZB_TRY(ipc::require_main_window(call));
    // The size test must come first, because memcmp reads eight bytes. Beyond the signature the
    // content is not examined.
    if (bytes.size() < 8 || bytes.size() > MAX_PNG_BYTES || std::memcmp(bytes.data(), PNG_SIGNATURE, 8) != 0)
        return platform::err(invalid("invalid png payload"));
    const std::string proposed = unwrapped_png_file_name(suggested);
    auto& app = call.handle();
    auto path = annotations::ask_save_path(app, call.label, "PNG", { "png" }, proposed);
    if (!path)
        return platform::err(ipc::Reject(std::move(path).error()));
    // A failed dialog was handled above. An empty path means the user cancelled, which is a normal
    // answer of null and not an error.
    if (!path.value())
        return ipc::Reply(nullptr);
    if (auto w = annotations::write_file_safely(*path.value(), bytes); !w)
        return platform::err(ipc::Reject(std::move(w).error()));
    platform::OrderedJson out;
    out["fileName"] = annotations::saved_file_name(*path.value(), proposed);
    // Parts of the path that are not UTF-8 show as U+FFFD.
    out["path"] = platform::utf8_lossy(path.value()->string());
    return ipc::Reply(out);
}

} // namespace app::zerez::stats

namespace app::zerez {

void register_zerez_notes_commands(ipc::Router& router)
{
    annotations::register_annotation_commands(router);
    router.set_body("zerez_reading_stats", stats::zerez_reading_stats);
    router.set_body("zerez_save_unwrapped_png", stats::zerez_save_unwrapped_png);
}

} // namespace app::zerez
