/*
 * Turns a FictionBook file into a metadata record. read_fb2_metadata reads the whole file, lets
 * the loader parse it under fixed limits and passes the book model to fill_from_fb2_book, which
 * cleans and caps the fields. On a failed read or load the record comes back with nothing but its
 * problem set.
 */
#include "meta/Fb2Metadata.h"

#include "meta/MetaLists.h"
#include "meta/ReadWhole.h"
#include "meta/TextCleaning.h"

#include "fb2/Load.h"

namespace meta {

// A person without a usable name is dropped; an unusable sort name merely stays empty.
std::optional<MetaPerson> make_fb2_person(const fb2::Fb2Person& person, PersonRole role)
{
    auto name = clean_meta_text(fb2::fb2_person_name(person), kNameChars);
    if (!name)
        return std::nullopt;
    return MetaPerson { *name, clean_meta_text(fb2::fb2_person_file_as(person), kNameChars), role };
}

void fill_from_fb2_book(const fb2::Fb2Book& book, FileMetadata& r)
{
    const fb2::Fb2Meta& m = book.meta;
    r.title = clean_meta_text(m.title, kTitleChars);
    for (const auto& a : m.authors)
        if (auto p = make_fb2_person(a, PersonRole::author))
            r.people.push_back(*p);
    for (const auto& t : m.translators)
        if (auto p = make_fb2_person(t, PersonRole::translator))
            r.people.push_back(*p);
    // Authors were added before translators, so the cap cuts translators first.
    if (r.people.size() > kMaxPeople)
        r.people.resize(kMaxPeople);

    std::vector<SequenceText> sequences;
    for (const auto* list : { &m.sequences, &m.publish_sequences })
        for (const auto& s : *list)
            sequences.push_back(SequenceText { s.name, s.number });
    // The reordering waits until both sources are in, so a numbered publisher sequence can come
    // ahead of an unnumbered one from the title.
    add_series_list(r.series, sequences);
    series_numbered_first(r.series);

    if (m.lang)
        if (auto tag = clean_language_tag(*m.lang))
            r.languages.push_back(*tag);
    if (m.isbn)
        if (auto isbn = clean_isbn(*m.isbn))
            push_identifier(r.identifiers, "isbn", *isbn);
    if (m.publisher)
        r.publisher = clean_meta_text(*m.publisher, kNameChars);
    if (m.year)
        r.published = normalize_date(*m.year);
    // The publication year wins; the date fills in when the year is absent or cannot be
    // normalised.
    if (!r.published && m.date)
        r.published = normalize_date(*m.date);
    if (m.annotation_text)
        r.description = clean_description(*m.annotation_text);
    for (const auto& g : m.genres) {
        auto tag = clean_meta_text(g, kTagChars);
        if (!tag || r.tags.size() >= kMaxTags)
            continue;
        // Compared after cleaning, so genres that become equal through it give one tag.
        bool seen = false;
        for (const auto& t : r.tags)
            seen = seen || t == *tag;
        if (!seen)
            r.tags.push_back(*tag);
    }
    if (m.cover_id) {
        auto it = book.binaries.find(*m.cover_id);
        // The bytes are copied because the book model goes away when read_fb2_metadata returns. An
        // id with no matching binary leaves the record without a cover.
        if (it != book.binaries.end())
            r.cover = MetaCover { std::vector<std::uint8_t>(it->second.data.begin(), it->second.data.end()),
                it->second.media_type };
    }
}

FileMetadata read_fb2_metadata(const std::filesystem::path& path)
{
    FileMetadata r;
    auto bytes = read_whole_file(path, kMaxWholeFileBytes);
    if (!bytes) {
        r.problem = bytes.error() == WholeFileError::too_large ? ReadProblem::too_large : ReadProblem::unreadable;
        return r;
    }
    fb2::Fb2Limits limits;
    // Equal to kMaxWholeFileBytes, so input that passed the read also fits this limit.
    limits.max_input_bytes = 268435456;
    limits.max_unpacked_bytes = 536870912;
    limits.max_unpack_ratio = 100;
    limits.max_archive_entries = 1000;
    limits.max_depth = 128;
    limits.max_elements = 4000000;
    limits.max_binary_bytes = 33554432;
    auto loaded = fb2::fb2_load(*bytes, limits);
    if (!loaded) {
        switch (loaded.error().kind) {
        case fb2::Fb2ErrorKind::too_large:
            r.problem = ReadProblem::too_large;
            break;
        case fb2::Fb2ErrorKind::archive_suspicious:
            r.problem = ReadProblem::suspicious_archive;
            break;
        default:
            r.problem = ReadProblem::unreadable;
            break;
        }
        return r;
    }
    fill_from_fb2_book(loaded->book, r);
    return r;
}

} // namespace meta
