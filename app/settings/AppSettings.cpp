/*
 * Turns the text of settings.json into an AppSettings record and back, and replaces the stored
 * file under a lock. Reading runs from parse_document through read_document, where a bad version
 * or strict path discards the whole record, while the list, map and flag readers drop just the bad
 * parts. Writing prunes the record, builds ordered JSON and checks its text for UTF-8 before the
 * stored file is replaced. modify_app_settings joins both halves and holds settings_file_lock()
 * from load to save, so two changes made through it in this process cannot overwrite each other.
 */
#include "app/settings/AppSettings.h"

#include <limits>

#include "app/settings/ReplaceFile.h"
#include "platform/Folders.h"

namespace app::settings {

namespace {

using platform::Json;

// The number of containers that may be open at once: the 128th nested one is accepted, the 129th
// refused.
constexpr std::size_t kMaxDepth = 128;

// Builds the document like the shared strict reader, but refuses a repeated
// key only at the top level: inside the lenient members the later key wins.
class SettingsSax {
public:
    Json root;
    bool failed = false;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
    bool string(Json::string_t& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return fail(); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& k)
    {
        // The parser reports a key just inside an open object, so the stack is not empty here, and
        // size 1 means the root object.
        Json* obj = m_stack.back();
        if (m_stack.size() == 1 && obj->contains(k))
            return fail();
        // operator[] adds the member as null at once, or finds the earlier one, and place() then
        // fills it. Nested keys overwrite m_key, which does no harm because each value in an
        // object is preceded by its own key.
        m_key = &(*obj)[k];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return fail(); }

private:
    bool fail()
    {
        failed = true;
        return false;
    }
    bool open(Json v)
    {
        if (m_stack.size() >= kMaxDepth)
            return fail();
        // The container must be stored first, because the stack needs the address of the stored
        // value and not of v. That address stays good while it is on the stack: its parent gains
        // no element until the child is closed.
        Json* slot = place(std::move(v));
        m_stack.push_back(slot);
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        return true;
    }
    bool put(Json v)
    {
        place(std::move(v));
        return true;
    }
    // Puts a value where the parser stands: as the root when nothing is open, at the end of an
    // open array, or in the member that key() chose. The returned address lets open() descend into
    // it.
    Json* place(Json v)
    {
        if (m_stack.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* top = m_stack.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        *m_key = std::move(v);
        return m_key;
    }

    std::vector<Json*> m_stack;
    Json* m_key = nullptr;
};

std::optional<Json> parse_document(std::string_view text)
{
    // The library would skip a leading UTF-8 byte order mark, so it has to be refused here, before
    // parsing.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB
        && static_cast<unsigned char>(text[2]) == 0xBF)
        return std::nullopt;
    SettingsSax sax;
    bool ok = false;
    try {
        // The final true asks for strict parsing, so text after the document's end is an error
        // too.
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!ok || sax.failed)
        return std::nullopt;
    return std::move(sax.root);
}

// A whole number written without fraction or exponent, within 0..max.
std::optional<std::uint64_t> whole_number(const Json& v, std::uint64_t max)
{
    // The parser stores 5 as unsigned, -1 as signed, and 5.0 or 5e0 as floating point. The last
    // two therefore give nothing, and -1 fails the sign test. The signed branch also accepts a
    // positive number that code stored as signed.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        return n <= max ? std::optional(n) : std::nullopt;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        return n >= 0 && static_cast<std::uint64_t>(n) <= max ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
    }
    return std::nullopt;
}

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// A strict optional path: a string or null; anything else spoils the file.
bool read_strict_path(const Json& v, std::optional<Path>& out)
{
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_string())
        return false;
    out = Path(v.get<std::string>());
    return true;
}

std::vector<Path> read_path_list(const Json& v)
{
    std::vector<Path> out;
    if (!v.is_array())
        return out;
    std::size_t looked = 0;
    for (const auto& e : v) {
        // Counts entries looked at, not entries kept: after 32 unusable ones a good 33rd is not
        // read.
        if (looked++ == kMaxPathListEntries)
            break;
        if (!e.is_string())
            continue;
        auto t = platform::trim_unicode_space(e.get_ref<const std::string&>());
        if (!t.empty())
            out.emplace_back(t);
    }
    return out;
}

bool blank_key(const std::string& key) { return platform::trim_unicode_space(key).empty(); }

std::map<std::string, std::vector<Path>> read_inbox_map(const Json& v)
{
    std::map<std::string, std::vector<Path>> out;
    if (!v.is_object())
        return out;
    std::size_t looked = 0;
    for (const auto& [key, value] : v.items()) {
        if (looked++ == kMaxMapEntries)
            break;
        // Skipped entries count towards the limit as well. A key is tested in trimmed form but
        // stored as written, and an array with no usable path still leaves an entry with an empty
        // list.
        if (blank_key(key) || !value.is_array())
            continue;
        out[key] = read_path_list(value);
    }
    return out;
}

NotesSyncSettings read_notes_sync(const Json& v)
{
    NotesSyncSettings n;
    if (!v.is_object())
        return n;
    auto flag = [&](const char* key, bool& out) {
        auto it = v.find(key);
        if (it != v.end() && it->is_boolean())
            out = it->get<bool>();
    };
    flag("enabled", n.enabled);
    flag("frontmatter", n.frontmatter);
    flag("groupByAuthor", n.groupByAuthor);
    flag("wikilinks", n.wikilinks);
    if (auto it = v.find("folder"); it != v.end() && it->is_string())
        n.folder = Path(it->get<std::string>());
    return n;
}

std::map<std::string, NotesSyncSettings> read_notes_sync_map(const Json& v)
{
    std::map<std::string, NotesSyncSettings> out;
    if (!v.is_object())
        return out;
    std::size_t looked = 0;
    for (const auto& [key, value] : v.items()) {
        if (looked++ == kMaxMapEntries)
            break;
        if (blank_key(key))
            continue;
        // Unlike in read_inbox_map, a value of the wrong type still makes an entry, holding the
        // defaults.
        out[key] = read_notes_sync(value);
    }
    return out;
}

LocalCatalogSettings read_local_catalog(const Json& v)
{
    LocalCatalogSettings c;
    if (!v.is_object())
        return c;
    if (auto it = v.find("enabled"); it != v.end() && it->is_boolean())
        c.enabled = it->get<bool>();
    if (auto it = v.find("authEnabled"); it != v.end() && it->is_boolean())
        c.authEnabled = it->get<bool>();
    // A port outside 0..65535, or one written as text, leaves the default in place.
    if (auto it = v.find("port"); it != v.end())
        if (auto n = whole_number(*it, std::numeric_limits<std::uint16_t>::max()))
            c.port = static_cast<std::uint16_t>(*n);
    if (auto it = v.find("username"); it != v.end() && it->is_string())
        c.username = it->get<std::string>();
    if (auto it = v.find("scope"); it != v.end())
        read_content_scope(*it, c.scope);
    return c;
}

AiConsent read_consent(const Json& v)
{
    AiConsent a;
    if (!v.is_object())
        return a;
    if (auto it = v.find("accepted"); it != v.end())
        a.accepted = static_cast<std::uint32_t>(whole_number(*it, kU32Max).value_or(0));
    // answered never ends below accepted. With accepted 2, a missing or unusable answered gives 2,
    // a stored 1 is raised to 2, and a stored 3 stays 3.
    a.answered = a.accepted;
    if (auto it = v.find("answered"); it != v.end())
        if (auto n = whole_number(*it, kU32Max))
            a.answered = std::max(a.accepted, static_cast<std::uint32_t>(*n));
    return a;
}

std::optional<AppSettings> read_document(const Json& doc)
{
    if (!doc.is_object())
        return std::nullopt;
    AppSettings s;
    auto version = doc.find("version");
    if (version == doc.end())
        return std::nullopt;
    // A number above kSettingsVersion is kept as read, since save_app_settings compares it to
    // decide whether the file may be replaced.
    auto v = whole_number(*version, kU32Max);
    if (!v)
        return std::nullopt;
    s.version = static_cast<std::uint32_t>(*v);
    const std::pair<const char*, std::optional<Path>*> strict_paths[] = {
        { "libraryPath", &s.libraryPath },
        { "previousLibrary", &s.previousLibrary },
        { "inboxFolder", &s.inboxFolder },
        { "legacyOwnerPath", &s.legacyOwnerPath },
    };
    // One strict path of the wrong type drops the whole record, not just that field; a missing key
    // or null leaves the field empty.
    for (const auto& [key, field] : strict_paths)
        if (auto it = doc.find(key); it != doc.end() && !read_strict_path(*it, *field))
            return std::nullopt;
    if (auto it = doc.find("prefs"); it != doc.end())
        s.prefs = read_prefs(*it);
    if (auto it = doc.find("inboxFolders"); it != doc.end())
        s.inboxFolders = read_path_list(*it);
    if (auto it = doc.find("knownLibraries"); it != doc.end())
        s.knownLibraries = read_path_list(*it);
    if (auto it = doc.find("inboxByLibrary"); it != doc.end())
        s.inboxByLibrary = read_inbox_map(*it);
    if (auto it = doc.find("notesSync"); it != doc.end())
        s.notesSync = read_notes_sync(*it);
    if (auto it = doc.find("notesSyncByLibrary"); it != doc.end())
        s.notesSyncByLibrary = read_notes_sync_map(*it);
    if (auto it = doc.find("localCatalog"); it != doc.end())
        s.localCatalog = read_local_catalog(*it);
    if (auto it = doc.find("aiConsent"); it != doc.end())
        s.aiConsent = read_consent(*it);
    return s;
}

// --- writing -------------------------------------------------------------

using OJ = platform::OrderedJson;

// Collects the UTF-8 verdict over many paths: ok starts true and, once false, stays so. text()
// hands back the bytes even when they are bad, so the caller must look at ok before using the
// document.
struct PathCheck {
    bool ok = true;
    std::string text(const Path& p)
    {
        const auto& s = p.native();
        if (!is_valid_utf8(s))
            ok = false;
        return s;
    }
};

OJ notes_sync_json(const NotesSyncSettings& n, PathCheck& check)
{
    OJ o = OJ::object();
    o["enabled"] = n.enabled;
    if (n.folder)
        o["folder"] = check.text(*n.folder);
    o["frontmatter"] = n.frontmatter;
    o["groupByAuthor"] = n.groupByAuthor;
    o["wikilinks"] = n.wikilinks;
    return o;
}

OJ path_array(const std::vector<Path>& list, PathCheck& check)
{
    OJ a = OJ::array();
    for (const auto& p : list)
        a.push_back(check.text(p));
    return a;
}

// The entries that carry no information are left out of the file unless an
// owner of the legacy values is pinned; the lookups answer the same either way.
AppSettings pruned(const AppSettings& in)
{
    AppSettings s = in;
    if (s.legacyOwnerPath)
        return s;
    // With a shared inbox folder set, an empty list for one library is kept, since it differs from
    // the shared value.
    if (s.inboxFolders.empty() && !s.inboxFolder)
        std::erase_if(s.inboxByLibrary, [](const auto& e) { return e.second.empty(); });
    if (s.notesSync.is_default())
        std::erase_if(s.notesSyncByLibrary, [](const auto& e) { return e.second.is_default(); });
    return s;
}

SaveError io_error(const FileError& e) { return SaveError { SaveFailure::Io, e.code, e.message }; }

} // namespace

void read_content_scope(const Json& v, ContentScope& out) { read_enum_lenient(v, out); }

AppSettings parse_app_settings(std::string_view text)
{
    auto doc = parse_document(text);
    if (!doc)
        return AppSettings {};
    return read_document(*doc).value_or(AppSettings {});
}

AppSettings load_app_settings(const Path& data_dir)
{
    auto text = read_whole_file(data_dir / kSettingsFileName);
    if (!text)
        return AppSettings {};
    return parse_app_settings(*text);
}

platform::Result<std::string, SaveError> settings_file_text(const AppSettings& in)
{
    // Everything below works on the pruned copy, so keys of entries that were left out are not
    // checked either.
    AppSettings s = pruned(in);
    PathCheck check;
    OJ o = OJ::object();
    o["version"] = s.version;
    if (s.libraryPath)
        o["libraryPath"] = check.text(*s.libraryPath);
    o["prefs"] = write_prefs(s.prefs);
    if (s.previousLibrary)
        o["previousLibrary"] = check.text(*s.previousLibrary);
    if (s.inboxFolder)
        o["inboxFolder"] = check.text(*s.inboxFolder);
    if (!s.inboxFolders.empty())
        o["inboxFolders"] = path_array(s.inboxFolders, check);
    if (!s.inboxByLibrary.empty()) {
        OJ m = OJ::object();
        for (const auto& [k, list] : s.inboxByLibrary)
            m[k] = path_array(list, check);
        o["inboxByLibrary"] = std::move(m);
    }
    if (!s.knownLibraries.empty())
        o["knownLibraries"] = path_array(s.knownLibraries, check);
    o["notesSync"] = notes_sync_json(s.notesSync, check);
    if (!s.notesSyncByLibrary.empty()) {
        OJ m = OJ::object();
        for (const auto& [k, n] : s.notesSyncByLibrary)
            m[k] = notes_sync_json(n, check);
        o["notesSyncByLibrary"] = std::move(m);
    }
    if (s.legacyOwnerPath)
        o["legacyOwnerPath"] = check.text(*s.legacyOwnerPath);
    OJ cat = OJ::object();
    cat["enabled"] = s.localCatalog.enabled;
    cat["port"] = s.localCatalog.port;
    cat["authEnabled"] = s.localCatalog.authEnabled;
    cat["username"] = s.localCatalog.username;
    cat["scope"] = std::string(enum_text(s.localCatalog.scope));
    o["localCatalog"] = std::move(cat);
    OJ consent = OJ::object();
    consent["accepted"] = s.aiConsent.accepted;
    consent["answered"] = s.aiConsent.answered;
    o["aiConsent"] = std::move(consent);
    // Map keys and user names come from outside the program too.
    bool keys_ok = is_valid_utf8(s.localCatalog.username);
    for (const auto& [k, _] : s.inboxByLibrary)
        keys_ok = keys_ok && is_valid_utf8(k);
    for (const auto& [k, _] : s.notesSyncByLibrary)
        keys_ok = keys_ok && is_valid_utf8(k);
    for (const auto& t : s.prefs.readingLanguages)
        keys_ok = keys_ok && is_valid_utf8(t);
    // dump() throws on invalid UTF-8 in its default mode, so this test comes first to report bad
    // text as InvalidPath; an exception that still occurs is caught below and becomes Io.
    if (!check.ok || !keys_ok)
        return platform::err(SaveError { SaveFailure::InvalidPath, std::make_error_code(std::errc::illegal_byte_sequence),
            "path contains invalid UTF-8 characters" });
    try {
        return o.dump(2);
    } catch (const std::exception& ex) {
        return platform::err(SaveError { SaveFailure::Io, std::make_error_code(std::errc::invalid_argument), ex.what() });
    }
}

platform::Result<void, SaveError> save_app_settings(const Path& data_dir, const AppSettings& settings)
{
    // This must come before anything is written. A missing file loads as the default record, whose
    // version equals kSettingsVersion, so a first save passes.
    if (load_app_settings(data_dir).version > kSettingsVersion)
        return platform::err(SaveError { SaveFailure::NewerVersion, std::make_error_code(std::errc::operation_not_permitted),
            "settings.json belongs to a newer version of the program" });
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec)
        return platform::err(io_error(file_error(ec)));
    // The text is complete before replace_file runs, so a record that cannot be turned into text
    // leaves the stored file as it was.
    auto text = ZB_TRY(settings_file_text(settings));
    auto replaced = replace_file(data_dir / kSettingsFileName, text);
    if (!replaced.ok())
        return platform::err(io_error(replaced.error()));
    return {};
}

std::mutex& settings_file_lock()
{
    static std::mutex lock;
    return lock;
}

platform::Result<AppSettings, SaveError> modify_app_settings(
    const Path& data_dir, const std::function<void(AppSettings&)>& change)
{
    std::lock_guard guard(settings_file_lock());
    AppSettings s = load_app_settings(data_dir);
    // change runs with the lock held. It must not call modify_app_settings itself, because
    // std::mutex is not recursive. If it throws, the lock is released and nothing is saved.
    change(s);
    ZB_TRY(save_app_settings(data_dir, s));
    return s;
}

bool is_valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length, and 0 marks a byte that cannot start one. For
        // E2 82 AC, n is 3, and cp starts as 2 and grows to 0x82 and then 0x20AC.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point allowed for each length, indexed by n. C0 80 decodes to 0, below
        // 0x80, and is refused as overlong; surrogates and values above 0x10FFFF are refused too.
        static constexpr std::uint32_t kMin[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

std::string path_text(const Path& p)
{
    const std::string& s = p.native();
    if (is_valid_utf8(s))
        return s;
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // Take the longest valid sequence at i, else one replacement character.
        bool took = false;
        // Bytes 61 E2 82 62 give a, two replacement characters and b: no length fits at E2 or at
        // 82, so each moves on by one byte.
        for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n) {
            if (is_valid_utf8(s.substr(i, n))) {
                out.append(s, i, n);
                i += n;
                took = true;
                break;
            }
        }
        if (!took) {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

} // namespace app::settings
