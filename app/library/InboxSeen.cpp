/*
 * Remembers which file contents need not be taken from an inbox again, each known by its digest
 * and size. Text is parsed strictly into sets, the sets answer lookups and take new marks, and the
 * writer turns them back into JSON that the parser accepts. Nothing here locks, so callers that
 * share one list have to guard it, and a mark reaches the disk only through a separate save. One
 * rule ties lookup, marking and hand-over together: a library with a set of its own, even an empty
 * one, no longer consults the legacy set.
 */
#include "app/library/InboxSeen.h"

#include <fstream>
#include <sstream>

#include "library/Files.h"
#include "platform/Json.h"

namespace app::lib_open {

namespace fs = std::filesystem;
using platform::Json;

namespace {

// Only lower case passes, as hash_regular_file writes it; an upper-case digest would never compare
// equal to one of those.
bool valid_digest(const std::string& s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Unicode white space at both ends, as UTF-8.
std::string_view trim_unicode(std::string_view s)
{
    static const std::string_view spaces[] = { " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80" };
    // Repeats until a full pass removes nothing, since the table order matters: with a no-break
    // space followed by a tab in front, the first pass takes the space and only the second the
    // tab.
    for (bool changed = true; changed && !s.empty();) {
        changed = false;
        for (auto sp : spaces) {
            if (s.starts_with(sp)) {
                s.remove_prefix(sp.size());
                changed = true;
            }
            if (s.ends_with(sp)) {
                s.remove_suffix(sp.size());
                changed = true;
            }
        }
    }
    return s;
}

// A repeat returns before the eviction, so it costs no other entry. At the limit the smallest
// entry in digest order goes, not the oldest, as the set records no time.
void insert_bounded(std::set<SeenEntry>& set, const SeenEntry& e)
{
    if (set.count(e))
        return;
    if (set.size() >= MAX_SEEN_PER_SET)
        set.erase(set.begin());
    set.insert(e);
}

struct Damaged { };

// One malformed element throws and so discards the whole document, while a well-formed element
// with an invalid digest is merely skipped. The skipped one still uses up a place under the cap.
std::set<SeenEntry> read_list(const Json& list)
{
    if (!list.is_array())
        throw Damaged {};
    std::set<SeenEntry> out;
    std::size_t counted = 0;
    for (const auto& e : list) {
        if (!e.is_object())
            throw Damaged {};
        auto h = e.find("sha256");
        auto z = e.find("size");
        if (h == e.end() || z == e.end() || !h->is_string() || !z->is_number_unsigned())
            throw Damaged {};
        if (counted++ >= MAX_SEEN_PER_SET)
            continue; // the rest is still checked for shape
        auto digest = h->get<std::string>();
        if (valid_digest(digest))
            out.insert({ std::move(digest), z->get<std::uint64_t>() });
    }
    return out;
}

} // namespace

InboxSeen parse_inbox_seen(std::string_view text)
{
    auto doc = platform::json_read_strict(text);
    if (!doc)
        return {};
    const Json& v = doc.value();
    const Json* version = nullptr;
    const Json* seen = nullptr;
    const Json* by = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("version"); it != v.end())
            version = &*it;
        if (auto it = v.find("seen"); it != v.end())
            seen = &*it;
        if (auto it = v.find("by_library"); it != v.end())
            by = &*it;
    } else if (v.is_array() && !v.empty() && v.size() <= 3) {
        // The array form goes by position: version, seen, by_library, the last two optional.
        version = &v[0];
        if (v.size() > 1)
            seen = &v[1];
        if (v.size() > 2)
            by = &v[2];
    }
    if (!version || !version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX)
        return {};
    try {
        InboxSeen out;
        if (seen)
            out.legacy = read_list(*seen);
        if (by) {
            if (!by->is_object())
                throw Damaged {};
            std::size_t looked = 0;
            for (auto it = by->begin(); it != by->end(); ++it) {
                // Read before the cap and the blank name are checked, so damage in a library that
                // would be skipped still empties the whole result.
                auto list = read_list(it.value());
                if (looked++ >= MAX_SEEN_LIBRARIES)
                    continue;
                if (trim_unicode(it.key()).empty())
                    continue;
                out.libraries[it.key()] = std::move(list);
            }
        }
        return out;
    } catch (const Damaged&) {
        return {};
    }
}

InboxSeen load_inbox_seen(const fs::path& data_dir)
{
    std::ifstream in(data_dir / INBOX_SEEN_FILE, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return parse_inbox_seen(s.str());
}

std::string write_inbox_seen(const InboxSeen& seen)
{
    auto list = [](const std::set<SeenEntry>& set) {
        platform::OrderedJson a = platform::OrderedJson::array();
        std::size_t n = 0;
        for (const auto& e : set) {
            if (n++ >= MAX_SEEN_PER_SET)
                break;
            platform::OrderedJson o = platform::OrderedJson::object();
            o["sha256"] = e.sha256;
            o["size"] = e.size;
            a.push_back(std::move(o));
        }
        return a;
    };
    platform::OrderedJson doc = platform::OrderedJson::object();
    doc["version"] = 1;
    doc["seen"] = list(seen.legacy);
    platform::OrderedJson by = platform::OrderedJson::object();
    // An empty set is written only while legacy entries exist, because then its mere presence
    // keeps that library from matching them.
    for (const auto& [uid, set] : seen.libraries)
        if (!set.empty() || !seen.legacy.empty())
            by[uid] = list(set);
    if (!by.empty())
        doc["by_library"] = std::move(by);
    return doc.dump(2);
}

platform::Result<void, std::string> save_inbox_seen(const InboxSeen& seen, const fs::path& data_dir)
{
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec)
        return platform::err(ec.message());
    if (auto w = library::write_file_replacing(data_dir / INBOX_SEEN_FILE, write_inbox_seen(seen)); !w)
        return platform::err(w.error().message());
    return {};
}

bool seen_contains(const InboxSeen& seen, std::string_view uid, const SeenEntry& e)
{
    if (uid.empty())
        return seen.legacy.count(e) > 0;
    if (auto it = seen.libraries.find(std::string(uid)); it != seen.libraries.end())
        return it->second.count(e) > 0;
    return seen.libraries.empty() && seen.legacy.count(e) > 0;
}

void mark_inbox_seen(InboxSeen& seen, std::string_view uid, const SeenEntry& e)
{
    if (uid.empty()) {
        insert_bounded(seen.legacy, e);
        return;
    }
    // The first library marked while none has a set takes over the legacy entries. Without this,
    // creating its set would hide them from seen_contains.
    if (seen.libraries.empty() && !seen.legacy.empty()) {
        seen.libraries[std::string(uid)] = std::move(seen.legacy);
        seen.legacy.clear();
    }
    insert_bounded(seen.libraries[std::string(uid)], e);
}

bool assign_legacy_seen(InboxSeen& seen, std::string_view raw_uid, bool owner)
{
    const std::string uid(trim_unicode(raw_uid));
    if (uid.empty())
        return false;
    if (owner) {
        if (seen.legacy.empty())
            return false;
        // The entries go through insert_bounded, so the merged set keeps its limit. With the
        // legacy set gone, empty sets have nothing left to block and are dropped.
        auto legacy = std::move(seen.legacy);
        seen.legacy.clear();
        auto& set = seen.libraries[uid];
        for (const auto& e : legacy)
            insert_bounded(set, e);
        std::erase_if(seen.libraries, [](const auto& kv) { return kv.second.empty(); });
        return true;
    }
    if (seen.libraries.count(uid) || seen.legacy.empty())
        return false;
    // Indexing creates the empty set, and that is the change reported: lookups for this library
    // now stop at its own set.
    seen.libraries[uid];
    return true;
}

} // namespace app::lib_open
