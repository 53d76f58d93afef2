/*
 * Loads the file whole, hands it to the PDF engine and turns the answer into a FileMetadata: texts
 * are cleaned, people and tags are capped and freed of duplicates, the cover is checked. A failed
 * load, an encrypted file or a failed engine run returns early with just the protection flag or a
 * problem set.
 */
#include "meta/PdfRoute.h"

#include "meta/EpubCover.h"
#include "meta/Fb2Metadata.h"
#include "meta/Person.h"
#include "meta/Picture.h"
#include "meta/ReadWhole.h"
#include "meta/TextCleaning.h"
#include "meta/Unicode.h"

#include "pdf/Import.h"

#include <memory>

namespace meta {

FileMetadata read_pdf_metadata(const std::filesystem::path& path)
{
    FileMetadata r;
    auto bytes = read_whole_file(path, kMaxWholeFileBytes);
    if (!bytes) {
        r.problem = bytes.error() == WholeFileError::too_large ? ReadProblem::too_large : ReadProblem::unreadable;
        return r;
    }
    auto source = std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->end());
    // Swapping with an empty string frees the first copy now, so that the file is not held twice
    // while the engine runs.
    std::string().swap(*bytes);
    pdf::PdfLimits limits; // the engine's standard values
    pdf::PdfImportRead read = pdf::pdf_read_for_import_isolated(source, limits);

    if (read.status == pdf::PdfImportRead::Status::Encrypted) {
        r.is_protected = true;
        return r;
    }
    if (read.status == pdf::PdfImportRead::Status::Failed) {
        // A protected file is told by its flag alone; `problem` keeps its default.
        if (read.error.kind == pdf::PdfErrorKind::Protected)
            r.is_protected = true;
        else
            r.problem = read.error.kind == pdf::PdfErrorKind::TooLarge ? ReadProblem::too_large
                                                                       : ReadProblem::unreadable;
        return r;
    }

    if (read.metadata) {
        const pdf::PdfMetadata& m = *read.metadata;
        if (m.title)
            r.title = clean_meta_text(*m.title, kTitleChars);
        for (const auto& a : m.authors) {
            if (r.people.size() >= kMaxPeople)
                break;
            auto p = make_person(a, std::nullopt, PersonRole::author);
            if (!p)
                continue;
            bool seen = false;
            for (const auto& q : r.people)
                seen = seen || (q.name == p->name && q.role == p->role);
            if (!seen)
                r.people.push_back(*p);
        }
        if (m.subject)
            r.description = clean_description(*m.subject);
        for (const auto& k : m.keywords) {
            auto tag = clean_meta_text(k, kTagChars);
            if (!tag || r.tags.size() >= kMaxTags)
                continue;
            // Tags that differ only in case count as one and the first spelling stays: "History"
            // followed by "history" leaves "History".
            std::string lower = lower_full(*tag);
            bool seen = false;
            for (const auto& t : r.tags)
                seen = seen || lower_full(t) == lower;
            if (!seen)
                r.tags.push_back(*tag);
        }
        if (m.language)
            if (auto tag = clean_language_tag(*m.language))
                r.languages.push_back(*tag);
    }
    r.pdf_reflowable = read.probe == pdf::PdfProbeClass::Text;
    if (read.cover && read.cover->size() <= kCoverPictureCap) {
        // The decoded pixels are thrown away: decoding only proves that the picture opens within
        // the limits. What is stored are the engine's own bytes, with the type told by their
        // signature.
        if (auto mime = sniff_image_mime(*read.cover))
            if (decode_cover_image(*read.cover, LARGE_PICTURE_LIMITS))
                r.cover = MetaCover { std::move(*read.cover), std::string(*mime) };
    }
    return r;
}

} // namespace meta
