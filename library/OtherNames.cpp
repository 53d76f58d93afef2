/*
 * Cleans and stores additional names for an author, and reads such names back from a query. A new
 * name is cleaned first, then turned into a key that is compared with the author's main name, and
 * only then inserted. An empty result means that nothing was added, which callers must tell apart
 * from an error.
 */
#include "library/OtherNames.h"

#include "textkey/Text.h"

#include <unicode/utf8.h>

namespace library {

namespace {

bool dropped(UChar32 c)
{
    struct Range {
        UChar32 lo, hi;
    };
    static constexpr Range ranges[] = { { 0x0000, 0x001F }, { 0x007F, 0x009F }, { 0x00AD, 0x00AD }, { 0x0600, 0x0605 },
        { 0x061C, 0x061C }, { 0x06DD, 0x06DD }, { 0x070F, 0x070F }, { 0x0890, 0x0891 }, { 0x08E2, 0x08E2 }, { 0x115F, 0x1160 },
        { 0x17B4, 0x17B5 }, { 0x180E, 0x180E }, { 0x200B, 0x200F }, { 0x2028, 0x202E }, { 0x2060, 0x2064 }, { 0x2066, 0x206F },
        { 0x2800, 0x2800 }, { 0x3164, 0x3164 }, { 0xFEFF, 0xFEFF }, { 0xFFA0, 0xFFA0 }, { 0xFFF9, 0xFFFD }, { 0x110BD, 0x110BD },
        { 0x110CD, 0x110CD }, { 0x13430, 0x1343F }, { 0x1BCA0, 0x1BCA3 }, { 0x1D173, 0x1D17A }, { 0xE0000, 0xE007F } };
    // Both bounds are inclusive, and since every range may be tried, their order does not matter.
    for (const auto& r : ranges)
        if (c >= r.lo && c <= r.hi)
            return true;
    return false;
}

// An unusable tag gives no language instead of an error, so the name is still stored. The
// character test lets "pt-BR" through but refuses "pt_BR".
std::optional<std::string> accepted_language(const std::optional<std::string>& language)
{
    if (!language)
        return std::nullopt;
    std::string_view tag = textkey::trim_ws(*language);
    if (tag.empty() || tag.size() > LANGUAGE_TAG_MAX_CHARS)
        return std::nullopt;
    for (char ch : tag)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-'))
            return std::nullopt;
    return std::string(tag);
}

} // namespace

// Composing comes first so that a letter with a separate accent that has a composed form counts as
// one character. Dropped and ill-formed characters do not use up the limit. Trimming comes last,
// as removals and the cut can both leave white space at the ends.
std::string clean_other_name(std::string_view name)
{
    const std::string composed = textkey::nfc(name);
    std::string kept;
    std::size_t chars = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(composed.data());
    const int32_t len = static_cast<int32_t>(composed.size());
    for (int32_t i = 0; i < len && chars < OTHER_NAME_MAX_CHARS;) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0 || dropped(c))
            continue;
        kept.append(composed, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
        ++chars;
    }
    return std::string(textkey::trim_ws(kept));
}

LibResult<std::optional<OtherNameRow>> add_author_other_name(sql::Connection& c, int64_t author_id, std::string_view name,
    const std::optional<std::string>& language)
{
    OtherNameRow row;
    row.author_id = author_id;
    row.name = clean_other_name(name);
    if (row.name.empty())
        return std::optional<OtherNameRow> {};
    row.name_key = textkey::name_key(row.name);
    {
        // One row gives both the author's own key and the number of other names stored. No row
        // means that the author does not exist, which is an error.
        auto st = ZB_TRY(c.cached("SELECT name_key, (SELECT count(*) FROM author_names WHERE author_id = ?1) FROM authors WHERE id = ?1"));
        st->bind(1, author_id);
        if (!ZB_TRY(st->step()))
            return platform::err(LibraryError(sql::no_row_error()));
        const std::string own = ZB_TRY(st->req_text(0));
        if (own == row.name_key || st->i64(1) >= static_cast<int64_t>(MAX_OTHER_NAMES))
            return std::optional<OtherNameRow> {};
    }
    row.language = accepted_language(language);
    auto st = ZB_TRY(c.cached("INSERT OR IGNORE INTO author_names(author_id, name, name_key, language) VALUES (?1, ?2, ?3, ?4)"));
    st->bind_all(author_id, row.name, row.name_key, row.language);
    ZB_TRY(st->run());
    // An insert ignored because of a conflict changes no row, so a duplicate is reported as
    // nothing added.
    if (st->changes() != 1)
        return std::optional<OtherNameRow> {};
    return std::optional<OtherNameRow>(std::move(row));
}

// Each call advances the statement by one row, and an empty result marks the end. Column 0 must
// hold text, while column 1 may be null.
LibResult<std::optional<OtherNamePair>> read_other_name_row(sql::Statement& st)
{
    if (!ZB_TRY(st.step()))
        return std::optional<OtherNamePair> {};
    OtherNamePair pair { ZB_TRY(st.req_text(0)), std::nullopt };
    if (!st.is_null(1))
        pair.second = ZB_TRY(st.req_text(1));
    return std::optional<OtherNamePair>(std::move(pair));
}

} // namespace library
