#pragma once
// What the book import takes from a PDF: document information, the text
// class and the cover picture. A malformed file may still crash the parser or
// run long, so the import can have this done in a child process: a crash or a
// hang there ends only the child, and the parts read before it are kept.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "pdf/Cover.h"
#include "pdf/Document.h"
#include "pdf/Metadata.h"
#include "pdf/Probe.h"

namespace pdf {

struct PdfImportRead {
    enum class Status : uint8_t { Read, Encrypted, Failed };
    // How the child process ended when it did not finish normally.
    enum class Fault : uint8_t { None, Crashed, TimedOut, NoChild };

    Status status = Status::Failed;
    PdfError error = PdfError::of(PdfErrorKind::Invalid); // when Failed
    std::optional<PdfMetadata> metadata; // absent when reading it faulted
    PdfProbeClass probe = PdfProbeClass::NoText; // NoText also when probing faulted
    std::optional<std::vector<uint8_t>> cover;
    Fault fault = Fault::None;
};

inline constexpr std::chrono::milliseconds kPdfImportTimeLimit { 30000 };

// In this thread: opens the document, then reads its information, probes it
// and renders its cover, each step on its own (a failed step leaves its part out).
PdfImportRead pdf_read_for_import(PdfSource source, const PdfLimits& limits);

// The same in a forked child of this process, which sends each part back as
// soon as it has it and is killed when the time limit passes.
PdfImportRead pdf_read_for_import_isolated(PdfSource source, const PdfLimits& limits,
    std::chrono::milliseconds time_limit = kPdfImportTimeLimit);

} // namespace pdf
