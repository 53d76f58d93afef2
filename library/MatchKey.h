#pragma once
// The match key that tells likely duplicates: the folded words of a title and
// of its authors' names, case and word order ignored, diacritics kept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library {

// NFC, full lower case, ё as е; letters and digits kept, every other run of
// characters one blank; no blank at either end.
std::string fold_words(std::string_view text);
// The folded words of one name, sorted by bytes; none when it has no words.
std::optional<std::string> author_key(std::string_view name);
// author_key of each name that has words, in the order of the names.
std::vector<std::string> person_match_words(const std::vector<std::string>& names);
// "<title words>|<author keys sorted, unique, joined by ;>"; none without
// title words or without any author words.
std::optional<std::string> book_match_key(std::string_view title, const std::vector<std::string>& author_names);

} // namespace library
