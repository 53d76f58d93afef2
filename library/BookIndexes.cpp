/*
 * Looks up live books by identifier type or match key, passing the whole list of asked texts as
 * one JSON parameter. texts_json builds the array and json_each unpacks it inside SQLite, so one
 * cached statement serves lists of different lengths. Both lookups leave out trashed books and fix
 * their order in SQL.
 */
#include "library/BookIndexes.h"

namespace library {

std::string texts_json(const std::vector<std::string>& texts)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(128);
    out.push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out.push_back(',');
        out.push_back('"');
        // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative, which would send
        // them to the control-character branch; they pass through unchanged.
        for (unsigned char c : texts[i]) {
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
            } else if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        out.push_back('"');
    }
    out.push_back(']');
    return out;
}

LibResult<std::vector<IdentifierHit>> identifier_index(sql::Connection& c, const std::vector<std::string>& types)
{
    auto st = ZB_TRY(c.cached("SELECT i.book_id, i.type, i.value FROM identifiers i JOIN books b ON b.id = i.book_id\n"
                              "WHERE b.trashed_at IS NULL AND i.type IN (SELECT value FROM json_each(?1))\n"
                              "ORDER BY i.book_id, i.type, i.value"));
    // An empty type list binds `[]`, which matches no row.
    st->bind(1, texts_json(types));
    std::vector<IdentifierHit> out;
    while (ZB_TRY(st->step()))
        out.push_back(IdentifierHit { ZB_TRY(st->req_i64(0)), ZB_TRY(st->req_text(1)), ZB_TRY(st->req_text(2)) });
    return out;
}

LibResult<std::vector<MatchKeyHit>> match_key_index(sql::Connection& c, const std::vector<std::string>& keys)
{
    std::vector<MatchKeyHit> out;
    if (keys.empty())
        return out;
    auto st = ZB_TRY(c.cached("SELECT match_key, id FROM books\n"
                              "WHERE trashed_at IS NULL AND match_key IN (SELECT value FROM json_each(?1))\n"
                              "ORDER BY id"));
    st->bind(1, texts_json(keys));
    while (ZB_TRY(st->step()))
        out.push_back(MatchKeyHit { ZB_TRY(st->req_text(0)), ZB_TRY(st->req_i64(1)) });
    return out;
}

} // namespace library
