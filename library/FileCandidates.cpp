/*
 * Turns rows of a book's files into candidates, searches them by format, and copies the chosen one
 * into the record a delivery works from. The searches return pointers into the caller's vector, so
 * it must outlive the result and stay unchanged meanwhile; where several entries match, the first
 * in list order wins. A candidate without derived_from counts as the book's own file, one with it
 * as a converted copy.
 */
#include "library/FileCandidates.h"

#include "library/FileNames.h"

namespace library {

namespace {

bool usable(const CandidateFile& f) { return !f.missing && !f.drm; }

template <class P>
const CandidateFile* first(const std::vector<CandidateFile>& list, P&& pred)
{
    for (const auto& f : list)
        if (pred(f))
            return &f;
    return nullptr;
}

} // namespace

sql::SqlResult<CandidateFile> read_candidate_file(const sql::Statement& row)
{
    CandidateFile f;
    f.id = ZB_TRY(row.req_i64(0));
    f.format = ZB_TRY(row.req_text(1));
    f.path = ZB_TRY(row.req_text(2));
    f.size = ZB_TRY(row.req_i64(3));
    f.missing = ZB_TRY(row.req_i64(4)) != 0;
    f.drm = ZB_TRY(row.req_i64(5)) != 0;
    // A NULL leaves derived_from empty, and that emptiness is what marks an own file in the
    // searches below.
    if (!row.is_null(6))
        f.derived_from = ZB_TRY(row.req_i64(6));
    return f;
}

const CandidateFile* find_own_file_of_format(const std::vector<CandidateFile>& own, std::string_view format)
{
    return first(own, [&](const CandidateFile& f) { return !f.derived_from && f.format == format; });
}

const CandidateFile* find_present_copy_of_format(const std::vector<CandidateFile>& all, std::string_view format)
{
    return first(all, [&](const CandidateFile& f) { return f.derived_from && f.format == format && !f.missing; });
}

const CandidateFile* find_usable_own_file_of_format(const std::vector<CandidateFile>& own, std::string_view format)
{
    return first(own, [&](const CandidateFile& f) { return !f.derived_from && f.format == format && usable(f); });
}

const CandidateFile* find_usable_fictionbook_file(const std::vector<CandidateFile>& own)
{
    return first(own, [](const CandidateFile& f) {
        return !f.derived_from && usable(f) && (f.format == "fb2.zip" || f.format == "fb2" || f.format == "fbz");
    });
}

LibResult<PickedBookFile> make_picked_file(const CandidateFile& c, const std::vector<CandidateFile>& all, int64_t book_id,
    const std::string& title, const NamingValues& naming, uint8_t choice)
{
    if (c.missing)
        return platform::err(LibraryError::export_error(ExportError::missing));
    PickedBookFile p;
    p.book_id = book_id;
    p.title = title;
    p.naming = naming;
    p.path = c.path;
    p.stem = file_stem_of_path(c.path);
    p.format = c.format;
    p.source_format = c.format;
    // A converted copy reports the format it was made from: an epub whose derived_from is the id
    // of an fb2 candidate gets source_format "fb2". If that id is not in the list, source_format
    // stays the copy's own format.
    if (c.derived_from)
        if (const auto* src = first(all, [&](const CandidateFile& f) { return f.id == *c.derived_from; }))
            p.source_format = src->format;
    // A negative size would wrap to a huge number in the unsigned field, so it becomes 0.
    p.size = c.size < 0 ? 0 : static_cast<uint64_t>(c.size);
    p.is_protected = c.drm;
    p.choice = choice;
    return p;
}

std::string file_stem_of_path(std::string_view path)
{
    auto slash = path.rfind('/');
    return strip_book_extension(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace library
