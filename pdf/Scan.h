#pragma once
// Guards run over the raw bytes of a PDF before the parser decodes anything:
// the lexical scan for stream dictionaries and the Flate size measurement.
// Both spend from one work budget per document, so a file built to make them
// slow (many streams, long look-backs, bombs) is refused instead of stalling.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "pdf/Limits.h"

namespace pdf {

// Work allowed per document: every byte looked at by the scan and every byte
// fed to or produced by inflation counts one.
inline constexpr uint64_t kOpenWorkBase = 1ull << 30; // 1 GiB
inline constexpr uint64_t kOpenWorkPerSourceByte = 16;

class OpenBudget {
public:
    explicit OpenBudget(uint64_t units)
        : m_left(units)
    {
    }
    static OpenBudget for_source(uint64_t source_bytes);

    // False once the budget is used up; the caller refuses the document then.
    [[nodiscard]] bool spend(uint64_t units)
    {
        if (units > m_left) {
            m_left = 0;
            m_exhausted = true;
            return false;
        }
        m_left -= units;
        return !m_exhausted;
    }
    bool exhausted() const { return m_exhausted; }
    uint64_t left() const { return m_left; }

private:
    uint64_t m_left;
    bool m_exhausted = false;
};

enum class FilterKind : uint8_t { Flate, Lzw, RunLength, Other };

FilterKind filter_kind(std::span<const uint8_t> name);

enum class ChainVerdict : uint8_t { Skip, Pass, MeasureFlate, Refuse };

// Shared by the raw scan and the stream object check.
ChainVerdict chain_verdict(std::span<const FilterKind> chain);

bool is_pdf_white(uint8_t b);
size_t skip_blank_and_comments(std::span<const uint8_t> bytes, size_t pos);

struct NameToken {
    std::span<const uint8_t> name;
    size_t end = 0;
};
std::optional<NameToken> read_name_token(std::span<const uint8_t> bytes, size_t pos);

enum class FlateCheck : uint8_t { Ok, TooLarge };

// Whether the raw bytes of one Flate stream inflate to more than `limit`
// bytes. Output is counted and dropped. A budget, when given, is charged for
// the input read and output made; running out counts as too large.
FlateCheck check_flate_size(std::span<const uint8_t> data, uint64_t limit, OpenBudget* budget = nullptr);

// A data range of the source that the raw scan measured and found within the
// limit; the object check need not inflate the same bytes again.
struct MeasuredRange {
    uint64_t start = 0;
    uint64_t length = 0;
    auto operator<=>(const MeasuredRange&) const = default;
};

struct RawScan {
    bool refused = false;
    std::set<MeasuredRange> measured;
};

RawScan scan_raw_streams(std::span<const uint8_t> source, const PdfLimits& limits, OpenBudget& budget);

} // namespace pdf
