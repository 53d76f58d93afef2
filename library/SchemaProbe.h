#pragma once
// Which later schema additions an open database has, read from its own
// catalogue; the eight tests behind SchemaFeatures, each of which may fail.

#include "library/Error.h"

namespace library {

// An index named zerez_by_title_kind exists, whatever its definition.
[[nodiscard]] LibResult<bool> probe_zerez_by_title_kind(sql::Connection& c);
// books has kind, and then also rating.
[[nodiscard]] LibResult<bool> zerez_schema_columns(sql::Connection& c);
// The stored definitions of zerez_live and zerez_live_kind equal the
// expected ones up to ASCII case, blanks and "IF NOT EXISTS".
[[nodiscard]] LibResult<bool> zerez_live_index_matches(sql::Connection& c);
[[nodiscard]] LibResult<bool> zerez_live_kind_index_matches(sql::Connection& c);

} // namespace library
