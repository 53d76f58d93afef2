/*
 * Works out which file of a book to convert to a target format and gathers what the conversion
 * needs to know. It reads the book, its authors, its first language and its original files,
 * narrows and orders the originals, and picks one. If an EPUB was already derived from that
 * original, the request can start from the EPUB and carry the original as its alternative. It only
 * reads the database; a book or file that does not qualify ends the plan with a specific error.
 */
#include "library/ConvertPlan.h"

#include "library/BookReader.h"
#include "library/Files.h"

#include <algorithm>

namespace library {

namespace {

// Stored paths are relative to the library folder. One that join_rel_path refuses is reported as
// corrupt data, so no request is built with it.
LibResult<std::filesystem::path> joined(const std::filesystem::path& folder, const std::string& stored)
{
    auto p = join_rel_path(folder, stored);
    if (!p)
        return platform::err(LibraryError::corrupt("a stored file path does not stay inside the library"));
    return std::move(*p);
}

// The formats for which an existing derived EPUB may serve as the source. The match is exact, so
// the words must be in lower case.
bool fictionbook_or_pdf(std::string_view f) { return f == "fb2" || f == "fbz" || f == "fb2.zip" || f == "pdf"; }

} // namespace

LibResult<ConversionRequest> plan_conversion(sql::Connection& c, const std::filesystem::path& folder, int64_t book_id, ConvertTarget target)
{
    ConversionRequest r;
    r.book_id = book_id;
    r.target = target;
    {
        // Where comic_rtl does not exist, the fallback yields NULL in its place. NULL leaves
        // r.comic_rtl as it was constructed, so "not set" stays distinct from a stored 0.
        auto st = ZB_TRY(prepare_with_fallback(c, "SELECT title, trashed_at, comic_rtl FROM books WHERE id = ?1",
            "SELECT title, trashed_at, NULL FROM books WHERE id = ?1"));
        st->bind(1, book_id);
        if (!ZB_TRY(st->step()))
            return platform::err(LibraryError(ErrorKind::book_not_found));
        if (!st->is_null(1))
            return platform::err(LibraryError::invalid("a book in the Trash"));
        r.title = ZB_TRY(st->req_text(0));
        if (!st->is_null(2))
            r.comic_rtl = st->i64(2) != 0;
    }
    {
        auto st = ZB_TRY(c.cached("SELECT a.name FROM book_authors ba JOIN authors a ON a.id = ba.author_id\n"
                                  "             WHERE ba.book_id = ?1 AND ba.role = 'author' ORDER BY ba.position"));
        st->bind(1, book_id);
        while (ZB_TRY(st->step()))
            r.authors.push_back(ZB_TRY(st->req_text(0)));
    }
    {
        auto st = ZB_TRY(c.cached("SELECT code FROM book_languages WHERE book_id = ?1 ORDER BY position LIMIT 1"));
        st->bind(1, book_id);
        if (ZB_TRY(st->step()))
            r.language = ZB_TRY(st->req_text(0));
    }
    std::vector<ConversionCandidate> originals;
    {
        // Only files not derived from another are candidates. A NULL in the last column, stored or
        // from the fallback, leaves pdf_reflowable unset instead of false.
        auto st = ZB_TRY(prepare_with_fallback(c,
            "SELECT id, format, path, sha256, missing, drm, pdf_reflowable FROM files\n"
            "             WHERE book_id = ?1 AND derived_from IS NULL ORDER BY id",
            "SELECT id, format, path, sha256, missing, drm, NULL FROM files\n"
            "             WHERE book_id = ?1 AND derived_from IS NULL ORDER BY id"));
        st->bind(1, book_id);
        while (ZB_TRY(st->step())) {
            ConversionCandidate f;
            f.id = ZB_TRY(st->req_i64(0));
            f.format = ZB_TRY(st->req_text(1));
            f.path = ZB_TRY(st->req_text(2));
            f.sha256 = ZB_TRY(st->req_text(3));
            f.missing = ZB_TRY(st->req_i64(4)) != 0;
            f.drm = ZB_TRY(st->req_i64(5)) != 0;
            if (!st->is_null(6))
                f.pdf_reflowable = st->i64(6) != 0;
            originals.push_back(std::move(f));
        }
    }
    // Asked of the full list before any filtering, so an original already in the target format
    // ends the plan even if that file is missing or protected.
    if (has_original_in_target_format(originals, target))
        return platform::err(LibraryError::convert(ConvertError::no_source));
    auto kept = keep_convertible_originals(originals, target);
    // Fixed-layout PDFs are dropped only when something else remains to convert. A book that has
    // nothing but such a PDF keeps it as its source.
    if (has_non_fixed_original(kept))
        kept = drop_fixed_layout_pdfs(kept);
    order_conversion_sources(kept, target);
    // Must precede the all_of test, which is true for an empty list and would report protection
    // where there is simply no source.
    if (kept.empty())
        return platform::err(LibraryError::convert(ConvertError::no_source));
    // Protection is the reason only if it covers each remaining original. If one is free of it but
    // none can be used, the error below is "missing".
    if (std::all_of(kept.begin(), kept.end(), [](const ConversionCandidate& f) { return f.drm; }))
        return platform::err(LibraryError::convert(ConvertError::protected_));
    auto source = first_usable_original(kept);
    if (!source)
        return platform::err(LibraryError::convert(ConvertError::missing));

    struct Derived {
        int64_t id;
        std::string format, path, sha256;
    };
    std::optional<Derived> derived_epub;
    // Skipped for an EPUB target. The query accepts only an EPUB made from the chosen original
    // that is present and unprotected, taking the lowest id if there are several.
    if (target != ConvertTarget::epub && fictionbook_or_pdf(source->format)) {
        auto st = ZB_TRY(c.cached("SELECT id, format, path, sha256 FROM files\n"
                                  "             WHERE book_id = ?1 AND derived_from = ?2 AND format = ?3 AND missing = 0 AND drm = 0\n"
                                  "             ORDER BY id LIMIT 1"));
        st->bind(1, book_id).bind(2, source->id).bind(3, "epub");
        if (ZB_TRY(st->step()))
            derived_epub = Derived { ZB_TRY(st->req_i64(0)), ZB_TRY(st->req_text(1)), ZB_TRY(st->req_text(2)), ZB_TRY(st->req_text(3)) };
    }
    {
        // Records the first derived file already in the target format, whichever original it came
        // from. The missing flag is not consulted, so the id alone does not prove that the file is
        // on disk.
        auto st = ZB_TRY(c.cached("SELECT id FROM files WHERE book_id = ?1 AND derived_from IS NOT NULL AND format = ?2\n"
                                  "                 ORDER BY id LIMIT 1"));
        st->bind(1, book_id).bind(2, target_word(target));
        if (ZB_TRY(st->step()))
            r.existing_derived = ZB_TRY(st->req_i64(0));
    }
    r.format = source->format;
    r.path = ZB_TRY(joined(folder, source->path));
    r.sha256 = source->sha256;
    r.source_file_id = source->id;
    r.original_file_id = source->id;
    if (!derived_epub)
        return r;
    // The copy must come before the move, which empties r. With original 7 and derived EPUB 12,
    // the result has source_file_id 12 and original_file_id 7, and its alternative is the request
    // that reads file 7 directly. Title, authors, language and existing_derived are the same in
    // both.
    ConversionRequest from_epub = r;
    from_epub.alternative = std::make_shared<const ConversionRequest>(std::move(r));
    from_epub.format = derived_epub->format;
    from_epub.path = ZB_TRY(joined(folder, derived_epub->path));
    from_epub.sha256 = derived_epub->sha256;
    from_epub.source_file_id = derived_epub->id;
    return from_epub;
}

} // namespace library
