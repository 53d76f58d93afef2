#pragma once
// The pieces from which a delivery (export, Send to Kindle) picks one file
// per book: the book's file rows as candidates, four searches over them, and
// the record of the chosen file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Error.h"

namespace library {

struct CandidateFile {
    int64_t id = 0;
    std::string format, path;
    int64_t size = 0;
    bool missing = false, drm = false;
    std::optional<int64_t> derived_from; // set for a converted copy
    bool operator==(const CandidateFile&) const = default;
};

struct NamingValues {
    std::string title;
    std::optional<std::string> author, series;
    std::optional<double> series_number;
    std::optional<int64_t> year;
    bool operator==(const NamingValues&) const = default;
};

struct PickedBookFile {
    int64_t book_id = 0;
    std::string title;
    NamingValues naming;
    std::optional<std::string> path; // none while the file is still to be converted
    std::string stem, format, source_format;
    uint64_t size = 0;
    bool is_protected = false;
    std::optional<std::string> target; // the format a conversion must produce
    uint8_t choice = 0;
    bool operator==(const PickedBookFile&) const = default;
};

// One row of "SELECT id, format, path, size, missing, drm, derived_from FROM files ...".
[[nodiscard]] sql::SqlResult<CandidateFile> read_candidate_file(const sql::Statement& row);

const CandidateFile* find_own_file_of_format(const std::vector<CandidateFile>& own, std::string_view format);
const CandidateFile* find_present_copy_of_format(const std::vector<CandidateFile>& all, std::string_view format);
const CandidateFile* find_usable_own_file_of_format(const std::vector<CandidateFile>& own, std::string_view format);
const CandidateFile* find_usable_fictionbook_file(const std::vector<CandidateFile>& own);

// export.missing for a missing candidate.
[[nodiscard]] LibResult<PickedBookFile> make_picked_file(const CandidateFile& candidate, const std::vector<CandidateFile>& all,
    int64_t book_id, const std::string& title, const NamingValues& naming, uint8_t choice);

// The last path part without its book extension (".kepub.epub" counting as one).
std::string file_stem_of_path(std::string_view path);

} // namespace library
