/*
 * Saves chapter digests, one row per file and chapter, and lists live books for reading sync.
 * Storing checks the keys and the digest before it touches the table, and keeps a hash of the
 * chapter text in place of the text. The listing runs one query for the books and then loads the
 * reading state of each.
 */
#include "library/Digests.h"

#include "library/BookReader.h"
#include "library/Files.h"
#include "library/Library.h"
#include "platform/Json.h"
#include "textkey/Text.h"

#include <unicode/utf8.h>

namespace library {

namespace {

// 1..max bytes, valid UTF-8, no C0 or C1 control characters.
bool clean_key(const std::string& s, std::size_t max)
{
    // The size is checked first, which also keeps the cast to int32_t below in range for the
    // limits used here.
    if (s.empty() || s.size() > max || !textkey::is_valid_utf8(s))
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // 127 to 159 takes in DEL and the C1 controls; tab and line breaks fall under 32 and are
        // refused too.
        if (c < 32 || (c >= 127 && c <= 159))
            return false;
    }
    return true;
}

} // namespace

LibResult<void> store_chapter_digest(LibraryHandle& h, int64_t file_id, const std::string& chapter_key, const std::string& model,
    const std::string& prompt_version, const std::string& chapter_text, const std::string& digest, const Clock& clock)
{
    ZB_TRY(require_writable(h));
    if (!clean_key(chapter_key, MAX_CHAPTER_KEY_BYTES))
        return platform::err(LibraryError::invalid("chapter key"));
    if (!clean_key(model, MAX_MODEL_BYTES) || !clean_key(prompt_version, MAX_PROMPT_VERSION_BYTES))
        return platform::err(LibraryError::invalid("digest version"));
    // Trimmed before counting, so a digest of blanks has 0 characters and is refused. The limit is
    // in code points, while those of the keys are in bytes.
    std::string trimmed(textkey::trim_ws(digest));
    std::size_t chars = textkey::code_point_count(trimmed);
    if (chars < 1 || chars > MAX_DIGEST_CHARS)
        return platform::err(LibraryError::invalid("digest"));
    const std::string now = now_text(clock);
    // Selecting from files means an unknown file id inserts nothing. On a conflict created_at
    // stays as it was and the rest is replaced. The WHERE also keeps SQLite from reading ON
    // CONFLICT as part of a join.
    auto st = ZB_TRY(h.writer.cached(
        "INSERT INTO chapter_digests(file_id, chapter_key, model, prompt_version, text_sha256, digest, created_at, updated_at) "
        "SELECT id, ?2, ?3, ?4, ?5, ?6, ?7, ?7 FROM files WHERE id = ?1 "
        "ON CONFLICT(file_id, chapter_key) DO UPDATE SET model = excluded.model, prompt_version = excluded.prompt_version, "
        "text_sha256 = excluded.text_sha256, digest = excluded.digest, updated_at = excluded.updated_at"));
    st->bind_all(file_id, chapter_key, model, prompt_version, sha256_hex(chapter_text), trimmed, now);
    ZB_TRY(st->run());
    // An insert and an update both count as one change, so 0 means there is no such file.
    if (sqlite3_changes(h.writer.raw()) == 0)
        return platform::err(LibraryError(ErrorKind::book_not_found));
    return {};
}

LibResult<std::vector<ReadingSyncBook>> zerez_for_reading_sync(LibraryHandle& h, const std::optional<std::vector<int64_t>>& ids)
{
    // An empty list given by the caller selects no books, while no list at all selects those being
    // read or finished. The flag bound as ?2 tells the two apart, as both give an empty array
    // here.
    platform::Json list = platform::Json::array();
    if (ids)
        for (int64_t id : *ids)
            list.push_back(id);
    auto st = ZB_TRY(h.writer.cached(
        "SELECT b.id, b.title, "
        "(SELECT a.name FROM book_authors ba JOIN authors a ON a.id = ba.author_id WHERE ba.book_id = b.id AND ba.role = 'author' "
        "ORDER BY ba.position LIMIT 1), "
        "(SELECT json_group_array(json_array(i.type, i.value)) FROM (SELECT type, value FROM identifiers WHERE book_id = b.id "
        "ORDER BY type, value) i) "
        "FROM books b WHERE b.trashed_at IS NULL AND ((?2 AND b.id IN (SELECT value FROM json_each(?1))) "
        "OR (NOT ?2 AND EXISTS (SELECT 1 FROM reading_state r WHERE r.book_id = b.id AND r.status IN ('reading', 'finished')))) "
        "ORDER BY b.id"));
    st->bind_all(platform::json_write(list), ids.has_value());
    std::vector<ReadingSyncBook> out;
    for (;;) {
        if (!ZB_TRY(st->step()))
            break;
        ReadingSyncBook b;
        b.id = st->i64(0);
        b.title = st->text(1);
        b.author = st->opt_text(2);
        // Text that does not parse leaves the book without identifiers, and a pair that is not two
        // strings is skipped; neither fails the listing.
        if (auto pairs = platform::json_read_strict(st->text(3)); pairs && pairs->is_array())
            for (const auto& p : *pairs)
                if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
                    b.identifiers.push_back(Identifier { p[0].get<std::string>(), p[1].get<std::string>() });
        out.push_back(std::move(b));
    }
    // Done once the book query has run to its end. An error for one book fails the whole list.
    for (auto& b : out)
        b.reading_state = ZB_TRY(load_reading_state(h.writer, b.id));
    return out;
}

} // namespace library
