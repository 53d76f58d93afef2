/*
 * Converts annotations between database rows and records, and checks the two optional texts that
 * callers supply. Words for colours and sources are looked up in tables indexed by the enum value,
 * strictly for callers and leniently for stored text. Reading a row depends on the shared column
 * list, and a database without the annotations table is treated as having no annotations.
 */
#include "library/Annotation.h"

#include "library/UserText.h"
#include "textkey/Text.h"

namespace library {

namespace {

// Both tables must keep the order of their enums, because a position is cast straight to an enum
// value and back. Swapping two words would change the meaning of every stored one.
constexpr const char* COLOR_WORDS[] = { "amber", "sage", "slate", "rose" };
constexpr const char* SOURCE_WORDS[] = { "reader", "kobo", "kindle", "koreader", "pocketbook" };

template <class E, std::size_t N>
std::optional<E> exact(std::string_view word, const char* const (&words)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        if (word == words[i])
            return static_cast<E>(i);
    return std::nullopt;
}

// Folds only A to Z, so " Sage " becomes "sage" while bytes of other scripts pass unchanged.
std::string stored_word(std::string_view word)
{
    std::string s(textkey::trim_ws(word));
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// The limit counts bytes after trimming, so a cfi of 2048 bytes with spaces around it passes and
// one of 2049 does not. A blank text is no error and gives the same result as an absent one.
LibResult<std::optional<std::string>> checked(const std::optional<std::string>& text, std::size_t limit, const char* message)
{
    if (!text)
        return std::optional<std::string> {};
    std::string s(textkey::trim_ws(*text));
    if (s.empty())
        return std::optional<std::string> {};
    if (s.size() > limit || has_control_char(s))
        return platform::err(LibraryError::invalid(message));
    return std::optional<std::string>(std::move(s));
}

} // namespace

const char* color_word(AnnotationColor c) { return COLOR_WORDS[static_cast<std::size_t>(c)]; }
const char* source_word(AnnotationSource s) { return SOURCE_WORDS[static_cast<std::size_t>(s)]; }
std::optional<AnnotationColor> color_of_word(std::string_view w) { return exact<AnnotationColor>(w, COLOR_WORDS); }
std::optional<AnnotationSource> source_of_word(std::string_view w) { return exact<AnnotationSource>(w, SOURCE_WORDS); }
// A stored word outside the table, such as "teal", reads as amber, so one odd value does not make
// the row unreadable.
AnnotationColor color_of_stored(std::string_view w) { return color_of_word(stored_word(w)).value_or(AnnotationColor::amber); }
AnnotationSource source_of_stored(std::string_view w) { return source_of_word(stored_word(w)).value_or(AnnotationSource::reader); }

LibResult<bool> annotations_table_exists(sql::Connection& c)
{
    auto st = ZB_TRY(c.cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'annotations' LIMIT 1"));
    return ZB_TRY(st->step());
}

// The indexes follow ANNOTATION_COLUMNS, so a column added or moved there must be matched here.
// The two ids are required and end the read with an error, while file_id, cfi and external_key may
// have no value.
sql::SqlResult<Annotation> annotation_from_row(const sql::Statement& st)
{
    Annotation a;
    a.id = ZB_TRY(st.req_i64(0));
    a.book_id = ZB_TRY(st.req_i64(1));
    a.file_id = st.opt_i64(2);
    a.cfi = st.opt_text(3);
    a.text_excerpt = st.text(4);
    a.context_before = st.text(5);
    a.context_after = st.text(6);
    a.color = color_of_stored(st.text(7));
    a.note = st.text(8);
    a.chapter = st.text(9);
    a.source = source_of_stored(st.text(10));
    a.external_key = st.opt_text(11);
    a.created_at = st.text(12);
    a.updated_at = st.text(13);
    return a;
}

LibResult<std::optional<Annotation>> read_annotation(sql::Connection& c, int64_t id)
{
    // Asked first because preparing a SELECT on a table that does not exist is an error in SQLite,
    // and here that case should read as no annotation.
    if (!ZB_TRY(annotations_table_exists(c)))
        return std::optional<Annotation> {};
    auto st = ZB_TRY(c.cached("SELECT " + std::string(ANNOTATION_COLUMNS) + " FROM annotations WHERE id = ?1"));
    st->bind(1, id);
    if (!ZB_TRY(st->step()))
        return std::optional<Annotation> {};
    return std::optional<Annotation>(ZB_TRY(annotation_from_row(*st)));
}

LibResult<std::optional<std::string>> validate_annotation_cfi(const std::optional<std::string>& cfi)
{
    return checked(cfi, MAX_ANNOTATION_CFI_BYTES, "annotation cfi");
}

LibResult<std::optional<std::string>> validate_annotation_external_key(const std::optional<std::string>& key)
{
    return checked(key, MAX_EXTERNAL_KEY_BYTES, "annotation external key");
}

} // namespace library
