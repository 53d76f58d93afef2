#pragma once
// The export job's shared state: its status, the running job's stop flag,
// the folder kept for showing it afterwards, and what the export dialog
// prepared. One lock guards every field.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/events/LibraryPayloads.h"
#include "app/jobs/StopFlag.h"
#include "platform/Json.h"

namespace app::export_ {

// The book list that planning or starting an export resolved, under the key
// of the request it answers.
struct PreparedBooks {
    std::string key;
    std::shared_ptr<const std::vector<std::int64_t>> books;
};

// The target folder the user chose, with the file names found in it.
struct ChosenFolder {
    std::string path;
    std::set<std::string> names;
};

struct ExportJobState {
    std::mutex mutex;
    std::optional<events::ExportStatus> status;
    jobs::StopFlag stop;
    std::optional<std::string> folder;
    std::optional<PreparedBooks> prepared;
    std::optional<ChosenFolder> chosen;
    std::uint64_t generation = 0;
};

// The answer form: declared key order, `stopCode` and `endedAt` left out
// when absent.
platform::OrderedJson export_status_serialize(const events::ExportStatus& status);

// A preparation reads the generation when it begins and keeps its list only
// if no close came in between.
std::uint64_t export_preparation_begin(ExportJobState& state);
bool export_prepared_store(ExportJobState& state, std::uint64_t generation, PreparedBooks prepared);

} // namespace app::export_
