/*
 * Answers requests that read, change, count and export book annotations. Each handler parses its
 * arguments, then requires the main window, then checks ranges and limits, so a malformed argument
 * is reported ahead of a wrong window. The work runs inside a library read or write callback, and
 * the outcome becomes a JSON reply or a rejection. Successful writes pass through after_change
 * before they are answered. Count and export share selected_books, which cuts long selections but
 * keeps the full size, so that the reply can admit the cut. Export ends its library read before it
 * opens the dialog, and writes the file last.
 */
#include "app/zerez/annotations/AnnotationCommands.h"

#include <limits>

#include "app/ipc/BookFrame.h"
#include "app/library/LibraryState.h"
#include "app/library/Open.h"
#include "app/notes_sync/NotesSyncHost.h"
#include "app/notes_sync/Runtime.h"
#include "app/zerez/annotations/SaveFile.h"
#include "app/zerez/commands/Announce.h"
#include "app/zerez/edit/Selection.h"
#include "library/AnnotationQueries.h"
#include "library/AnnotationText.h"
#include "library/Annotations.h"
#include "library/BookReader.h"
#include "library/Counts.h"
#include "library/Names.h"
#include "textkey/Text.h"

namespace app::zerez::annotations {

namespace {

using ipc::IpcErrorKind;
using platform::Json;
using platform::OrderedJson;

ipc::Reject invalid(std::string_view message) { return ipc::Reject(ipc::ipc_error_new(IpcErrorKind::InvalidRequest, message)); }

// Argument errors travel as one plain string that names the key and the command, while `invalid`
// gives an error with a code and a message. Callers can tell the two forms apart, so keep shape
// problems here and range problems there.
ipc::Reject arg_refusal(const ipc::Call& call, std::string_view key, const std::string& why)
{
    return ipc::Reject("invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + why);
}

// Takes the result by value so that the error or the value can be moved out; T has to be something
// an ipc::Reply can be built from.
template <class T>
ipc::Answer reply_of(ipc::FrameResult<T> r)
{
    if (!r)
        return platform::err(ipc::Reject(std::move(r).error()));
    return ipc::Reply(std::move(r).value());
}

// Returns the bare reason as text and leaves it to the caller to wrap it with arg_refusal, since
// the command and argument names are not known here.
platform::Result<library::AnnotationColor, std::string> colour_of(const Json& v)
{
    if (!v.is_string())
        return platform::err(std::string("invalid type: expected one of `amber`, `sage`, `slate`, `rose`"));
    if (auto c = library::color_of_word(v.get<std::string>()))
        return *c;
    return platform::err("unknown variant `" + v.get<std::string>() + "`, expected one of `amber`, `sage`, `slate`, `rose`");
}

// After an annotation change: the changed book, the status, then a notes-sync pass.
void after_change(ipc::AppHandle& app, const library::ChangeOutcome& change)
{
    // A change that touched no book, such as deleting an unknown id, sends no event and no status.
    // The notes-sync step below is outside this test and does not depend on it.
    if (!change.changed.empty()) {
        std::vector<events::BookChange> changes;
        for (const auto& c : change.changed)
            changes.push_back({ c.book_id, c.revision, events::BookChangeKind::Updated });
        commands::note_zerez_changed(app, std::move(changes));
        lib_open::emit_library_status(app, lib_open::library_state(app));
    }
    // Notes sync is not set up in every program (tests, early start-up).
    if (app.states().try_state<notes_sync::NotesSyncHost>() && app.states().try_state<notes_sync::NotesSyncRuntime>())
        notes_sync::notes_sync_after_change(app);
}

// The selected ids in list order, cut to the books these commands look at;
// `selected` is how many the selection held.
struct Selected {
    std::vector<int64_t> ids;
    std::size_t selected = 0;
};

library::LibResult<Selected> selected_books(ipc::ReadContext& cx, const library::BookSelection& s)
{
    Selected out;
    out.ids = ZB_TRY(library::query_book_ids(cx, s));
    // Taken before the cut below: with 5004 matches `selected` stays 5004 while `ids` shrinks to
    // 5000, and that difference is how callers detect a partial answer.
    out.selected = out.ids.size();
    if (out.ids.size() > ANNOTATED_BOOK_LIMIT)
        out.ids.resize(ANNOTATED_BOOK_LIMIT);
    return out;
}

// Accepts 1 to 200 bytes of valid UTF-8 without control characters. The length is in bytes, so
// text outside ASCII reaches the limit with fewer characters.
bool dialog_text_ok(std::string_view t)
{
    if (t.empty() || t.size() > 200 || !textkey::is_valid_utf8(t))
        return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and would
        // pass for values below 0x20.
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

// One scalar value from `s` at `i`; the text is valid UTF-8.
uint32_t next_char(std::string_view s, std::size_t& i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 110xxxxx starts two bytes, 1110xxxx three, and what remains
    // is taken as four. That last step relies on valid input, because a stray continuation byte
    // would also land there.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For C3 A4, C3 & 0x1F is 3, and (3 << 6) | 0x24 gives U+00E4.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return cp;
}

bool is_space(uint32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A)
        || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Builds one group for each book that has annotations, in the order of `ids`, which the rendered
// export then follows. The first failing query ends the whole collection, so a partial list is not
// returned.
library::LibResult<std::vector<library::AnnotationGroup>> collect_annotated(ipc::ReadContext& cx, const std::vector<int64_t>& ids)
{
    auto& c = cx.connection();
    // One query for all ids lets the loop pass over books without annotations before it runs the
    // list and book queries for them.
    const auto counts = ZB_TRY(library::annotation_counts(c, ids));
    std::vector<library::AnnotationGroup> out;
    for (int64_t id : ids) {
        if (!counts.count(id))
            continue;
        auto list = ZB_TRY(library::list_book_annotations(c, id));
        if (list.empty())
            continue;
        const library::BookRecord book = ZB_TRY(library::load_book(c, id));
        library::AnnotationGroup g;
        g.title = book.book_meta.title;
        // Other roles, such as translators, are left out of the heading; the authors keep the
        // order of the book record.
        for (const auto& p : book.book_meta.authors)
            if (p.role == library::PersonRole::author)
                g.authors.push_back(library::person_display_name(p.name));
        g.annotations = std::move(list);
        out.push_back(std::move(g));
    }
    return out;
}

} // namespace

// Keys come out in the order they are assigned here, and the tests compare the text, so moving a
// line changes the output. `cfi` is left out when there is none, while empty notes and chapters
// are sent as empty strings.
OrderedJson annotation_json(const library::Annotation& a)
{
    OrderedJson j;
    j["id"] = a.id;
    j["bookId"] = a.book_id;
    if (a.cfi)
        j["cfi"] = *a.cfi;
    j["textExcerpt"] = a.text_excerpt;
    j["contextBefore"] = a.context_before;
    j["contextAfter"] = a.context_after;
    j["color"] = library::color_word(a.color);
    j["note"] = a.note;
    j["chapter"] = a.chapter;
    j["source"] = library::source_word(a.source);
    j["createdAt"] = a.created_at;
    j["updatedAt"] = a.updated_at;
    return j;
}

platform::Result<library::AnnotationPatch, ipc::Reject> read_annotation_patch(const ipc::Call& call, const Json& v)
{
    library::AnnotationPatch patch;
    // These point into `v` and stay null when the field is absent. Both accepted shapes fill the
    // same two pointers, so the checks below exist once.
    const Json* colour = nullptr;
    const Json* note = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("color"); it != v.end())
            colour = &*it;
        if (auto it = v.find("note"); it != v.end())
            note = &*it;
    } else if (v.is_array()) {
        // Position decides the meaning: ["rose"] sets the colour alone, [null, "text"] the note
        // alone, and [] changes nothing.
        if (v.size() > 2)
            return platform::err(arg_refusal(call, "patch", "invalid length " + std::to_string(v.size()) + ", expected at most 2 elements"));
        if (v.size() > 0)
            colour = &v[0];
        if (v.size() > 1)
            note = &v[1];
    } else {
        return platform::err(arg_refusal(call, "patch", "invalid type, expected struct BookAnnotationPatch"));
    }
    // JSON null counts as absent, so a note is cleared by sending an empty string, not null.
    if (colour && !colour->is_null()) {
        auto c = colour_of(*colour);
        if (!c)
            return platform::err(arg_refusal(call, "patch", c.error()));
        patch.color = c.value();
    }
    if (note && !note->is_null()) {
        if (!note->is_string())
            return platform::err(arg_refusal(call, "patch", "invalid type for `note`, expected a string"));
        patch.note = note->get<std::string>();
    }
    return patch;
}

// A positive id that matches no book gives an empty array, not an error; zero and negative ids are
// refused before the library is read.
ipc::Answer zerez_annotations(ipc::Call& call)
{
    const int64_t id = ZB_TRY(ipc::int64_arg(call, "id"));
    ZB_TRY(ipc::require_main_window(call));
    if (id <= 0)
        return platform::err(invalid("invalid book id"));
    return reply_of(ipc::with_library_read<OrderedJson>(call.handle(), [&](ipc::ReadContext& cx) -> library::LibResult<OrderedJson> {
        OrderedJson out = OrderedJson::array();
        for (const auto& a : ZB_TRY(library::list_book_annotations(cx.connection(), id)))
            out.push_back(annotation_json(a));
        return out;
    }));
}

// Replies with a bare number when the whole selection was counted and with an object when it was
// cut, so a caller has to handle both shapes.
ipc::Answer zerez_annotations_count(ipc::Call& call)
{
    auto selection = ZB_TRY(edit::parse_selection_arg(call, "zerez_annotations_count"));
    ZB_TRY(ipc::require_main_window(call));
    auto valid = edit::validate_selection(std::move(selection));
    if (!valid)
        return platform::err(ipc::Reject(edit::limit_error(valid.error())));
    struct Counted {
        uint32_t count = 0;
        std::size_t selected = 0;
    };
    auto counted = ipc::with_library_read<Counted>(call.handle(), [&](ipc::ReadContext& cx) -> library::LibResult<Counted> {
        const Selected s = ZB_TRY(selected_books(cx, valid.value()));
        // Summed in 64 bits with negative counts taken as zero, then capped at the 32-bit maximum,
        // so that a huge total stops at the cap instead of wrapping to a small number.
        uint64_t sum = 0;
        for (const auto& [book, n] : ZB_TRY(library::annotation_counts(cx.connection(), s.ids)))
            sum += static_cast<uint64_t>(std::max<int64_t>(n, 0));
        const uint64_t cap = std::numeric_limits<uint32_t>::max();
        return Counted { static_cast<uint32_t>(std::min(sum, cap)), s.selected };
    });
    if (!counted)
        return platform::err(ipc::Reject(std::move(counted).error()));
    // A selection beyond the books looked at says so rather than passing a
    // partial count for the whole.
    if (counted.value().selected > ANNOTATED_BOOK_LIMIT) {
        OrderedJson j;
        j["count"] = counted.value().count;
        j["cut"] = true;
        j["counted"] = ANNOTATED_BOOK_LIMIT;
        j["selected"] = counted.value().selected;
        return ipc::Reply(j);
    }
    return ipc::Reply(Json(counted.value().count));
}

// An empty patch still goes to the library, so an unknown id is reported even when there is
// nothing to change.
ipc::Answer zerez_annotation_update(ipc::Call& call)
{
    const int64_t id = ZB_TRY(ipc::int64_arg(call, "id"));
    const Json raw = ZB_TRY(call.arg<Json>("patch"));
    const library::AnnotationPatch patch = ZB_TRY(read_annotation_patch(call, raw));
    ZB_TRY(ipc::require_main_window(call));
    if (id <= 0)
        return platform::err(invalid("invalid annotation id"));
    // Measured in bytes as received: 65536 passes and 65537 is refused. A patch without a note
    // skips the test.
    if (patch.note && patch.note->size() > NOTE_BYTE_LIMIT)
        return platform::err(invalid("note too long"));
    auto& app = call.handle();
    auto done = ipc::with_library_write<library::AnnotationOutcome>(
        app, [&](library::LibraryHandle& h) { return library::update_annotation(h, id, patch); });
    if (!done)
        return platform::err(ipc::Reject(std::move(done).error()));
    // Runs after the write callback has returned successfully, so a failed update announces
    // nothing.
    after_change(app, done.value().change);
    OrderedJson out;
    out["annotation"] = annotation_json(done.value().annotation);
    // `command` carries the number of the undo step; an update that changed nothing has none, and
    // the key is then missing.
    if (done.value().change.undo_sequence)
        out["command"] = *done.value().change.undo_sequence;
    return ipc::Reply(out);
}

ipc::Answer zerez_annotation_delete(ipc::Call& call)
{
    const int64_t id = ZB_TRY(ipc::int64_arg(call, "id"));
    ZB_TRY(ipc::require_main_window(call));
    if (id <= 0)
        return platform::err(invalid("invalid annotation id"));
    auto& app = call.handle();
    auto done = ipc::with_library_write<library::ChangeOutcome>(
        app, [&](library::LibraryHandle& h) { return library::delete_annotation(h, id); });
    if (!done)
        return platform::err(ipc::Reject(std::move(done).error()));
    after_change(app, done.value());
    OrderedJson out;
    if (done.value().undo_sequence)
        out["command"] = *done.value().undo_sequence;
    // This is the number of changed books, so deleting one annotation gives 1 and an unknown id
    // gives 0 without an error.
    out["count"] = done.value().changed.size();
    return ipc::Reply(out);
}

// Trims, drops one matching extension, cleans what is left and puts the extension back. "a:b?c"
// with "md" becomes "a b c.md". The limit of 120 counts characters, not bytes, and leaves out the
// extension.
std::string annotation_export_file_name(std::string_view name, std::string_view ext)
{
    std::string_view t = textkey::trim_ws(name);
    const std::string suffix = "." + std::string(ext);
    // The match is exact in case and done once, so "Notes.MD" becomes "Notes.MD.md". A bare ".md"
    // leaves nothing here and ends as "notes.md".
    if (t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix)
        t.remove_suffix(suffix.size());
    // next_char relies on valid UTF-8, so broken input is cleaned before the loop.
    const std::string valid = textkey::is_valid_utf8(t) ? std::string(t) : textkey::clean_text(t);
    // Forbidden and control characters become spaces; white space runs become one space.
    std::string stem;
    std::size_t chars = 0;
    bool gap = false;
    // There is no increment because next_char moves `i` past the character it reads; `at`
    // remembers where that character began.
    for (std::size_t i = 0; i < valid.size() && chars < 120;) {
        const std::size_t at = i;
        const uint32_t cp = next_char(valid, i);
        const bool bad = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || std::string_view("\"*/:<>?\\|").find(static_cast<char>(cp)) != std::string_view::npos;
        if (bad || is_space(cp)) {
            // A gap is only noted here and written when another character follows. Leading gaps
            // are dropped because the stem is still empty, and trailing ones because nothing comes
            // after them.
            gap = !stem.empty();
            continue;
        }
        if (gap) {
            stem += ' ';
            ++chars;
            gap = false;
            if (chars == 120)
                break;
        }
        // Copies the original bytes of the character, so nothing has to be encoded again.
        stem.append(valid, at, i - at);
        ++chars;
    }
    if (stem.empty())
        stem = "notes";
    return stem + suffix;
}

// Nothing is asked of the user until the arguments have passed and the text is rendered, so an
// empty export fails before a dialog appears.
ipc::Answer zerez_annotations_export(ipc::Call& call)
{
    auto selection = ZB_TRY(edit::parse_selection_arg(call, "zerez_annotations_export"));
    const Json format_arg = ZB_TRY(call.arg<Json>("format"));
    // The format may be a string or an object with that single key and a null value, as in
    // {"plain_text": null}. Other shapes leave this empty and are refused just below.
    std::string format;
    if (format_arg.is_string())
        format = format_arg.get<std::string>();
    else if (format_arg.is_object() && format_arg.size() == 1 && format_arg.begin().value().is_null())
        format = format_arg.begin().key();
    if (format != "markdown" && format != "plain_text")
        return platform::err(arg_refusal(call, "format", "unknown variant, expected `markdown` or `plain_text`"));
    const std::string filter_arg = ZB_TRY(ipc::string_arg(call, "filter"));
    const std::string default_name = ZB_TRY(ipc::string_arg(call, "defaultName"));
    ZB_TRY(ipc::require_main_window(call));
    const std::string filter(textkey::trim_ws(filter_arg));
    if (!dialog_text_ok(filter))
        return platform::err(invalid("invalid dialog text"));
    const bool markdown = format == "markdown";
    const std::string ext = markdown ? "md" : "txt";
    const std::string proposed = annotation_export_file_name(default_name, ext);
    // Comes after the filter check on purpose: with both wrong, the caller is told about the
    // filter, and a test holds this order.
    auto valid = edit::validate_selection(std::move(selection));
    if (!valid)
        return platform::err(ipc::Reject(edit::limit_error(valid.error())));

    struct Collected {
        std::vector<library::AnnotationGroup> groups;
        std::size_t selected = 0;
    };
    auto& app = call.handle();
    // The groups are copied out and the read callback ends here, so the library read does not last
    // as long as the user takes to choose a file.
    auto collected = ipc::with_library_read<Collected>(app, [&](ipc::ReadContext& cx) -> library::LibResult<Collected> {
        const Selected s = ZB_TRY(selected_books(cx, valid.value()));
        return Collected { ZB_TRY(collect_annotated(cx, s.ids)), s.selected };
    });
    if (!collected)
        return platform::err(ipc::Reject(std::move(collected).error()));
    uint64_t count = 0;
    for (const auto& g : collected.value().groups)
        count += g.annotations.size();
    if (collected.value().groups.empty() || count == 0)
        return platform::err(ipc::Reject(ipc::ipc_error_new(IpcErrorKind::NotFound, "no annotations")));
    const std::string text = markdown ? library::render_annotations_markdown(collected.value().groups)
                                      : library::render_annotations_plain(collected.value().groups);

    auto path = ask_save_path(app, call.label, filter, { ext }, proposed);
    if (!path)
        return platform::err(ipc::Reject(std::move(path).error()));
    // A cancelled dialog is a success with a null reply, and no file is touched.
    if (!path.value())
        return ipc::Reply(nullptr);
    if (auto w = write_file_safely(*path.value(), text); !w)
        return platform::err(ipc::Reject(std::move(w).error()));
    OrderedJson out;
    // The user may have changed the name, so the reply takes it from the chosen path; the proposed
    // name serves when that one cannot be given as UTF-8.
    out["fileName"] = saved_file_name(*path.value(), proposed);
    out["count"] = count;
    // Counts books that contributed annotations, not books selected: three selected books of which
    // one has none give 2.
    out["zerez"] = collected.value().groups.size();
    // Books past the limit were not exported; the answer says so.
    if (collected.value().selected > ANNOTATED_BOOK_LIMIT) {
        out["cut"] = true;
        out["selected"] = collected.value().selected;
    }
    return ipc::Reply(out);
}

// Makes the handlers reachable through the router under these names. Count and export also pass
// their own name to parse_selection_arg, so a rename has to be made in both places.
void register_annotation_commands(ipc::Router& router)
{
    router.set_body("zerez_annotations", zerez_annotations);
    router.set_body("zerez_annotations_count", zerez_annotations_count);
    router.set_body("zerez_annotation_update", zerez_annotation_update);
    router.set_body("zerez_annotation_delete", zerez_annotation_delete);
    router.set_body("zerez_annotations_export", zerez_annotations_export);
}

} // namespace app::zerez::annotations
