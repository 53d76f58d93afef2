/*
 * Converts the enums of a book record to and from their words and compares contributor lists. Each
 * pair of functions shares one fallback: the value that the writer's default branch covers is the
 * one the parser returns for an unknown word. Parsing therefore never fails, and an unknown word
 * is lost once it is written back.
 */
#include "library/Book.h"

namespace library {

const char* role_word(PersonRole r)
{
    switch (r) {
    case PersonRole::translator:
        return "translator";
    case PersonRole::editor:
        return "editor";
    case PersonRole::illustrator:
        return "illustrator";
    // Covers author, the value parse_role falls back to.
    default:
        return "author";
    }
}

PersonRole parse_role(std::string_view w)
{
    if (w == "translator")
        return PersonRole::translator;
    if (w == "editor")
        return PersonRole::editor;
    if (w == "illustrator")
        return PersonRole::illustrator;
    // "author" itself ends here too, as does empty or differently cased text.
    return PersonRole::author;
}

const char* status_word(ReadingStatus s)
{
    switch (s) {
    case ReadingStatus::reading:
        return "reading";
    case ReadingStatus::finished:
        return "finished";
    case ReadingStatus::set_aside:
        return "set_aside";
    default:
        return "unread";
    }
}

ReadingStatus parse_status(std::string_view w)
{
    if (w == "reading")
        return ReadingStatus::reading;
    if (w == "finished")
        return ReadingStatus::finished;
    if (w == "set_aside")
        return ReadingStatus::set_aside;
    // An unknown status reads as unread, not as an error.
    return ReadingStatus::unread;
}

const char* source_word(ProvenanceSource s)
{
    switch (s) {
    case ProvenanceSource::file:
        return "file";
    case ProvenanceSource::filename:
        return "filename";
    case ProvenanceSource::calibre:
        return "calibre";
    case ProvenanceSource::export_:
        return "export";
    case ProvenanceSource::addon:
        return "addon";
    // A new source needs a case here and in the parser, or it is written as "user" and read back
    // as user.
    default:
        return "user";
    }
}

ProvenanceSource parse_provenance_source(std::string_view w)
{
    if (w == "file")
        return ProvenanceSource::file;
    if (w == "filename")
        return ProvenanceSource::filename;
    if (w == "calibre")
        return ProvenanceSource::calibre;
    if (w == "export")
        return ProvenanceSource::export_;
    if (w == "addon")
        return ProvenanceSource::addon;
    return ProvenanceSource::user;
}

bool same_people(const std::vector<Contributor>& a, const std::vector<Contributor>& b)
{
    // Checked first, so the loop can index both lists.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].role != b[i].role)
            return false;
    return true;
}

} // namespace library
