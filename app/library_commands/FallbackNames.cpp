/*
 * Takes the fallback names from a command's JSON arguments to a cleaned pair that can be stored. A
 * command first calls names_arg, which checks only the shape and answers with a worded rejection,
 * and then check_fallback_names, which judges the content and answers with an IpcError. Keeping
 * the steps apart lets a command do other checks in between.
 */
#include "app/library_commands/FallbackNames.h"

#include "library/FileNames.h"

namespace app::library_commands {

// Each name is cleaned by itself, and one that is left empty spoils the pair, so a caller never
// gets one usable name and one blank.
std::optional<library::LibraryNames> clean_library_names(const library::LibraryNames& names)
{
    library::LibraryNames out { library::sanitize_file_name(names.unknown_author), library::sanitize_file_name(names.untitled) };
    if (out.unknown_author.empty() || out.untitled.empty())
        return std::nullopt;
    return out;
}

platform::Result<library::LibraryNames, ipc::IpcError> check_fallback_names(const std::optional<library::LibraryNames>& names)
{
    auto refused = [] { return platform::err(ipc::ipc_error_new(ipc::IpcErrorKind::InvalidRequest, "fallback names required")); };
    if (!names)
        return refused();
    // The limit applies to bytes of the text as received, before cleaning: 200 pass and 201 are
    // refused, so 100 characters of two bytes each just fit.
    if (names->unknown_author.size() > MAX_FALLBACK_NAME_BYTES || names->untitled.size() > MAX_FALLBACK_NAME_BYTES)
        return refused();
    auto cleaned = clean_library_names(*names);
    if (!cleaned)
        return refused();
    return std::move(*cleaned);
}

namespace {

ipc::Reject refusal(const ipc::Call& call, std::string_view key, const std::string& reason)
{
    return ipc::Reject("invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + reason);
}

platform::Result<std::string, std::string> text_member(const platform::Json& v, std::string_view what)
{
    if (!v.is_string())
        return platform::err("invalid type: " + v.dump() + ", expected a string for " + std::string(what));
    return v.get<std::string>();
}

// An object may carry further members, which are ignored, but an array must hold exactly two
// texts, author first. Braced lists are evaluated from left to right, so when both texts have the
// wrong type the author is the one reported.
platform::Result<library::LibraryNames, std::string> read_names(const platform::Json& v)
{
    if (v.is_object()) {
        auto a = v.find("unknownAuthor");
        if (a == v.end())
            return platform::err(std::string("missing field `unknownAuthor`"));
        auto t = v.find("untitled");
        if (t == v.end())
            return platform::err(std::string("missing field `untitled`"));
        return library::LibraryNames { ZB_TRY(text_member(*a, "unknownAuthor")), ZB_TRY(text_member(*t, "untitled")) };
    }
    if (v.is_array()) {
        if (v.size() != 2)
            return platform::err("invalid length " + std::to_string(v.size()) + ", expected struct LibraryNames with 2 elements");
        return library::LibraryNames { ZB_TRY(text_member(v[0], "unknownAuthor")), ZB_TRY(text_member(v[1], "untitled")) };
    }
    return platform::err("invalid type: " + v.dump() + ", expected struct LibraryNames");
}

} // namespace

platform::Result<std::optional<library::LibraryNames>, ipc::Reject> names_arg(
    const ipc::Call& call, std::string_view key, bool required)
{
    const auto* args = std::get_if<platform::Json>(&call.arguments);
    // Stays null when the arguments are not JSON, are not an object or lack the key. All three
    // count as absent.
    const platform::Json* v = nullptr;
    if (args && args->is_object())
        if (auto it = args->find(key); it != args->end())
            v = &*it;
    if (!v || (v->is_null() && required)) {
        if (!required)
            return std::optional<library::LibraryNames> {};
        if (!v)
            return platform::err(ipc::Reject("command " + call.command + " missing required key " + std::string(key)));
        return platform::err(refusal(call, key, "invalid type: null, expected struct LibraryNames"));
    }
    // A null that gets this far belongs to an optional argument, since a required one was refused
    // above.
    if (v->is_null())
        return std::optional<library::LibraryNames> {};
    auto names = read_names(*v);
    if (!names)
        return platform::err(refusal(call, key, names.error()));
    return std::optional<library::LibraryNames>(std::move(names).value());
}

} // namespace app::library_commands
