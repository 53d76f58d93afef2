#pragma once
// The library schema is reached through numbered steps only: a new database
// and an old one both run the steps from their user_version up to the last.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "library/Error.h"

namespace library {

inline constexpr int64_t SCHEMA_VERSION = 28;
inline constexpr int32_t APPLICATION_ID = 0x5A4F424B; // "ZOBK"

using StepOperation = sql::SqlResult<void> (*)(sql::Connection&);

struct MigrationStep {
    StepOperation operation;
    int64_t version;
};

std::span<const MigrationStep> migration_steps();
// The SQL text of a step that is a plain script, empty otherwise.
std::string_view step_script(int64_t version);

// Applies every step above from_version in one transaction, then sets
// user_version to the last step's version.
[[nodiscard]] LibResult<void> run_migrations(sql::Connection& c, int64_t from_version, std::span<const MigrationStep> steps);

// Re-makes zerez_live and zerez_live_kind when their stored text differs.
[[nodiscard]] LibResult<void> ensure_live_indexes(sql::Connection& c);

inline constexpr std::string_view ZEREZ_LIVE_SQL = "CREATE INDEX IF NOT EXISTS zerez_live ON books(id) WHERE trashed_at IS NULL";
inline constexpr std::string_view ZEREZ_LIVE_KIND_SQL
    = "CREATE INDEX IF NOT EXISTS zerez_live_kind ON books(kind, id) WHERE trashed_at IS NULL";

bool same_index_definition(std::string_view a, std::string_view b);
[[nodiscard]] sql::SqlResult<std::optional<std::string>> table_sql(sql::Connection& c, std::string_view table);
[[nodiscard]] sql::SqlResult<std::optional<std::string>> index_sql(sql::Connection& c, std::string_view index);
[[nodiscard]] LibResult<bool> ensure_zerez_live_index(sql::Connection& c);
[[nodiscard]] LibResult<bool> ensure_zerez_live_kind_index(sql::Connection& c);

// Refuses as foreign a database whose triggers and views differ from those
// that the steps up to `version` make; the writer trusts its schema only then.
[[nodiscard]] LibResult<void> check_schema_objects(sql::Connection& c, int64_t version);

enum class Feature : uint8_t {
    zerez_kind,
    files_has_cover,
    zerez_sort_pos,
    collections_book_kind,
    zerez_by_title_kind,
    zerez_kind_and_rating,
    zerez_live_ok,
    zerez_live_kind_ok,
};
inline constexpr std::size_t FEATURE_COUNT = 8;

struct SchemaFeatures {
    std::array<bool, FEATURE_COUNT> flags {};
    bool has(Feature f) const { return flags[static_cast<std::size_t>(f)]; }
};

// The eight flags in their order; the first failing test fails the probe.
[[nodiscard]] LibResult<SchemaFeatures> probe_schema_features(sql::Connection& c);

// One piece of read work: takes the library's features when known, else
// probes each one once when first asked; a failing probe reads as false.
class ReadContext {
public:
    ReadContext(sql::Connection& c, const SchemaFeatures* known = nullptr)
        : m_c(c)
        , m_known(known)
    {
    }
    sql::Connection& connection() { return m_c; }
    bool has(Feature f);

private:
    sql::Connection& m_c;
    const SchemaFeatures* m_known;
    std::array<int8_t, FEATURE_COUNT> m_cells { -1, -1, -1, -1, -1, -1, -1, -1 };
};

bool probe_feature(sql::Connection& c, Feature f);

} // namespace library
