/*
 * Finds a command's row by length first and bytes second, using generated tables. A name's length
 * selects a run of row indexes, and only those rows are compared.
 */
#include "app/ipc/CommandTable.h"

#include <cstring>

#include "app/ipc/CommandTable.gen.h"

namespace app::ipc {

std::span<const CommandRow> command_rows() { return generated::kCommands; }

std::optional<std::size_t> find_command(std::string_view name)
{
    // Keeps the index below in range; a name longer than the table covers cannot match.
    if (name.size() >= std::size(generated::kLengthSpans))
        return std::nullopt;
    const auto& span = generated::kLengthSpans[name.size()];
    for (unsigned i = 0; i < span[1]; ++i) {
        auto row = generated::kByLength[span[0] + i];
        // Rows in this span have the same length as the name, so comparing that many bytes decides
        // an exact match.
        if (std::memcmp(generated::kCommands[row].name, name.data(), name.size()) == 0)
            return row;
    }
    return std::nullopt;
}

} // namespace app::ipc
