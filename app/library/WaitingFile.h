#pragma once
// "import-waiting.jsonl": the paths that wait for a writable library, one
// compact JSON object per line, appended per batch and rewritten whole after a
// hand-over.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Result.h"

namespace app::lib_open {

inline constexpr std::size_t MAX_WAITING = 100000;

struct WaitingImports {
    std::vector<std::string> entries;
    std::uint64_t dropped = 0;
    std::optional<std::filesystem::path> file;
    bool draining = false;
};

struct WaitingLine {
    std::optional<std::string> path; // a path line, else a dropped line
    std::uint64_t dropped = 0;
};

using WaitingIo = platform::Result<void, std::string>;

// Appends one object without the line feed; a path that is not UTF-8 is an error.
[[nodiscard]] WaitingIo write_waiting_line(const WaitingLine& line, std::string& out);
// Adds what fits to the list and appends the batch's lines to the file, flushed
// to disk. Answers the number dropped by this batch; a file failure is the error
// text, the entries staying in memory.
std::uint64_t add_waiting(WaitingImports& list, const std::vector<std::string>& paths, std::optional<std::string>& file_error);
// Rewrites the file from the list, or deletes it when nothing waits.
[[nodiscard]] WaitingIo save_waiting_list(const WaitingImports& list);

} // namespace app::lib_open
