/*
 * Removes one annotation and answers what is left, either through the library's undoable delete or
 * by rewriting an outside book's list under its lock. Also compares folder paths by their parts,
 * as plain text without touching the disk.
 */
#include "library/AnnotationRemoval.h"

#include <algorithm>

#include "library/AnnotationQueries.h"
#include "library/Annotations.h"
#include "library/Library.h"
#include "library/Positions.h"

namespace library {

namespace {

// Empty parts are dropped, so doubled and trailing separators make no difference: "c:\Books\\"
// gives "C:" and "Books". Apart from the drive letter, case counts.
std::vector<std::string> folder_parts(std::string_view s)
{
    std::vector<std::string> out;
    std::string part;
    for (char c : s) {
        if (c == '/' || c == '\\') {
            if (!part.empty())
                out.push_back(std::move(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        out.push_back(std::move(part));
    if (!out.empty() && out[0].size() == 2 && out[0][1] == ':' && out[0][0] >= 'a' && out[0][0] <= 'z')
        out[0][0] = static_cast<char>(out[0][0] - 'a' + 'A');
    return out;
}

} // namespace

bool same_library_folder(std::string_view a, std::string_view b)
{
    // The split loses leading separators, so without this test "/a" and "a" would compare equal.
    const bool rooted_a = !a.empty() && (a[0] == '/' || a[0] == '\\');
    const bool rooted_b = !b.empty() && (b[0] == '/' || b[0] == '\\');
    return rooted_a == rooted_b && folder_parts(a) == folder_parts(b);
}

LibResult<LibraryRemoval> remove_library_annotation(LibraryHandle& h, int64_t file_id, int64_t annotation_id)
{
    auto book = ZB_TRY(file_book_id(h.writer, file_id));
    if (!book)
        return platform::err(LibraryError(ErrorKind::book_not_found));
    LibraryRemoval out;
    // An annotation already gone is no error: changes stays empty and the list is still read.
    if (auto stored = ZB_TRY(read_annotation(h.writer, annotation_id))) {
        // delete_annotation looks at the id alone, so the owner has to be checked before it runs.
        if (stored->book_id != *book)
            return platform::err(LibraryError::invalid("wrong book"));
        out.changes = ZB_TRY(delete_annotation(h, annotation_id));
    }
    out.remaining = ZB_TRY(list_book_annotations(h.writer, *book));
    return out;
}

platform::Result<std::vector<ReaderAnnotation>, std::error_code> remove_outside_annotation(const std::filesystem::path& data_dir,
    std::string_view key, int64_t annotation_id)
{
    // Held from the read through the write, so that another holder's change cannot be overwritten
    // by a stale list.
    std::lock_guard lock(outside_annotations_lock());
    auto list = read_outside_annotations(data_dir, key);
    auto gone = std::remove_if(list.begin(), list.end(), [&](const ReaderAnnotation& a) { return a.id == annotation_id; });
    if (gone == list.end())
        return list;
    list.erase(gone, list.end());
    ZB_TRY(write_outside_annotations(data_dir, key, list));
    return list;
}

} // namespace library
