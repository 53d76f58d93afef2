#pragma once
// The two indexes over live books by which outside records (imported lists,
// catalogue entries, reading-sync pulls) are matched to library books: every
// identifier of the asked types, and every book with one of the asked match
// keys. The caller does the matching.

#include <cstdint>
#include <string>
#include <vector>

#include "library/Error.h"

namespace library {

struct IdentifierHit {
    int64_t book_id = 0;
    std::string type, value;
    bool operator==(const IdentifierHit&) const = default;
};

struct MatchKeyHit {
    std::string match_key;
    int64_t book_id = 0;
    bool operator==(const MatchKeyHit&) const = default;
};

// The texts as one JSON array, for json_each.
std::string texts_json(const std::vector<std::string>& texts);

// By book id, type, value; types compared exactly.
[[nodiscard]] LibResult<std::vector<IdentifierHit>> identifier_index(sql::Connection& c, const std::vector<std::string>& types);
// By book id; an empty key list answers at once.
[[nodiscard]] LibResult<std::vector<MatchKeyHit>> match_key_index(sql::Connection& c, const std::vector<std::string>& keys);

} // namespace library
