#pragma once
// The decoded FictionBook book: metadata from the description, the bodies
// as document-tree elements, and the accepted images.

#include "fb2/Document.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fb2 {

struct Fb2Person {
    std::string first_name;
    std::string middle_name;
    std::string last_name;
    std::string nickname;

    bool operator==(const Fb2Person&) const = default;
};

struct Fb2Sequence {
    std::string name;                  // never empty
    std::optional<std::string> number; // as written; "0" reads as none

    bool operator==(const Fb2Sequence&) const = default;
};

struct Fb2Binary {
    std::string data;
    std::string media_type; // "image/jpeg", "image/png" or "image/gif"

    bool operator==(const Fb2Binary&) const = default;
};

struct Fb2Meta {
    std::string title;
    std::vector<Fb2Person> authors;
    std::vector<Fb2Person> translators;
    std::vector<std::string> genres;
    std::vector<std::string> keywords;
    std::vector<Fb2Sequence> sequences;
    std::vector<Fb2Sequence> publish_sequences;
    std::optional<std::string> lang;
    std::optional<std::string> src_lang;
    std::optional<std::string> annotation_text;
    std::optional<std::string> date;
    std::optional<std::string> publisher;
    std::optional<std::string> year;
    std::optional<std::string> isbn;
    std::optional<std::string> cover_id; // a key of Fb2Book::binaries when present
    std::optional<std::string> document_id;

    bool operator==(const Fb2Meta&) const = default;
};

struct Fb2Book {
    Fb2Meta meta;
    Fb2Element body;                      // the main body; later ordinary bodies folded in as sections
    std::vector<Fb2Element> notes_bodies; // still named "body", attributes kept
    std::optional<Fb2Element> annotation; // copy of title-info's annotation
    std::map<std::string, Fb2Binary> binaries; // by id, in byte order of the ids
};

using Fb2ElementFilter = std::function<bool(const Fb2Element&)>;

// The element's text with white space collapsed: block children are set apart
// by a space, inline ones (a, sub, sup, code, style, strong, emphasis,
// strikethrough) are not. Children the filter accepts add nothing.
std::string fb2_node_text(const Fb2Element& element, const Fb2ElementFilter& skip = {});

// First, middle and last name joined by spaces, or the nickname when all three are empty.
std::string fb2_person_name(const Fb2Person& person);

// "Last, First Middle"; the last name alone without given names; the display
// name without a last name.
std::string fb2_person_file_as(const Fb2Person& person);

} // namespace fb2
