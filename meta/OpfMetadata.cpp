/*
 * Fills a metadata record from a parsed package document, one field after another. The refinements
 * are indexed first, since titles, people, identifiers and series all look up details there; where
 * a detail also exists as an attribute, one of the two forms takes precedence. Raw text passes
 * through cleaning functions, and list entries that fail them are dropped. Languages and tags are
 * added to what the record already holds, while the people list is replaced.
 */
#include "meta/OpfMetadata.h"

#include "meta/FileName.h"
#include "meta/MetaLists.h"
#include "meta/OpfElements.h"
#include "meta/Person.h"
#include "meta/TextCleaning.h"
#include "meta/Unicode.h"

#include <limits>

namespace meta {

namespace {

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Reads a whole signed decimal number. An empty text, a lone sign, any other character as in "1.5"
// or a value outside 64 bits gives nothing.
std::optional<std::int64_t> parse_seq(std::string_view text)
{
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    // Accumulate negatively so that the smallest value fits.
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int d = c - '0';
        // Tests before multiplying, so v * 10 - d cannot overflow. At v = -922337203685477580 the
        // digit 8 passes, as (min + 8) / 10 equals v, and yields the minimum; for 9 the bound is
        // -922337203685477579 and the text is refused.
        if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10)
            return std::nullopt;
        v = v * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
        // refused.
        if (v == std::numeric_limits<std::int64_t>::min())
            return std::nullopt;
        v = -v;
    }
    return v;
}

// An unknown role gives nothing, and the caller then drops the person, even a creator.
std::optional<PersonRole> role_for(std::string_view text)
{
    std::string r = ascii_lower(trim(text));
    if (r == "aut" || r == "author")
        return PersonRole::author;
    if (r == "trl" || r == "translator")
        return PersonRole::translator;
    if (r == "edt" || r == "editor")
        return PersonRole::editor;
    if (r == "ill" || r == "illustrator")
        return PersonRole::illustrator;
    return std::nullopt;
}

bool is_custom_scheme(std::string_view s)
{
    if (s.empty() || s.size() > 20)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// The scheme attribute wins over the identifier-type refinement. The tests run in order and the
// first match ends the search; a value with neither a known prefix nor a usable scheme is not
// recorded.
void read_identifier(const RefinementMap& refs, const reader::DocElement& e, FileMetadata& record)
{
    std::optional<std::string> scheme;
    if (const std::string* s = attribute_local(e, "scheme"))
        scheme = *s;
    else
        scheme = refined_property(refs, e, "identifier-type");
    if (scheme)
        scheme = ascii_lower(trim(*scheme));
    auto value = clean_meta_text(meta::element_text(e), kNameChars);
    if (!value)
        return;
    std::string lc = ascii_lower(*value);
    auto& ids = record.identifiers;
    if (auto isbn = clean_isbn(lc)) {
        // A valid ISBN under a foreign scheme is not taken as one: the same digits marked "asin"
        // go on to the tests below.
        if (!scheme || *scheme == "isbn" || *scheme == "isbn-13" || *scheme == "15" || lc.starts_with("urn:isbn")) {
            push_identifier(ids, "isbn", *isbn);
            return;
        }
    }
    // Prefixes are cut from the lower-cased copy, so "URN:UUID:AB12" is passed on as "ab12"; the
    // scheme branches below pass the value in its own case.
    if (lc.size() > 8 && lc.starts_with("urn:uuid:"))
        return push_identifier(ids, "uuid", std::string_view(lc).substr(9));
    if (lc.starts_with("urn:doi:"))
        return push_identifier(ids, "doi", std::string_view(lc).substr(8));
    if (lc.starts_with("doi:"))
        return push_identifier(ids, "doi", std::string_view(lc).substr(4));
    if (scheme && *scheme != "isbn" && scheme->find("asin") != std::string::npos)
        return push_identifier(ids, "asin", *value);
    if (scheme && *scheme != "isbn" && is_custom_scheme(*scheme))
        return push_identifier(ids, *scheme, *value);
}

} // namespace

void read_opf_metadata(const reader::DocElement& root, FileMetadata& record)
{
    const RefinementMap refs = build_refinements(root);

    auto titles = reader::collect_elements(root, "title");
    if (!titles.empty()) {
        const reader::DocElement* main = nullptr;
        const reader::DocElement* sub = nullptr;
        // Without a title marked main, the first title in the document serves.
        for (const auto* t : titles) {
            auto type = refined_property(refs, *t, "title-type");
            std::string lt = type ? ascii_lower(*type) : std::string();
            if (!main && lt == "main")
                main = t;
            if (!sub && lt == "subtitle")
                sub = t;
        }
        // meta:: is spelled out because the argument's namespace has an element_text of its own,
        // which an unqualified call would also find.
        record.title = clean_meta_text(meta::element_text(main ? *main : *titles.front()), kTitleChars);
        if (sub)
            record.subtitle = clean_meta_text(meta::element_text(*sub), kTitleChars);
    }

    std::vector<RankedPerson> people;
    for (std::string_view kind : { std::string_view("creator"), std::string_view("contributor") }) {
        for (const auto* e : reader::collect_elements(root, kind)) {
            std::optional<std::string> role_text = refined_property(refs, *e, "role");
            if (!role_text)
                if (const std::string* r = attribute_local(*e, "role"))
                    role_text = *r;
            std::optional<PersonRole> role;
            // A creator without a role is an author, while a contributor without one is skipped.
            if (role_text)
                role = role_for(*role_text);
            else if (kind == "creator")
                role = PersonRole::author;
            if (!role)
                continue;
            std::optional<std::string> sort = refined_property(refs, *e, "file-as");
            if (!sort)
                if (const std::string* f = attribute_local(*e, "file-as"))
                    sort = *f;
            std::optional<std::int64_t> seq;
            if (auto ds = refined_property(refs, *e, "display-seq"))
                seq = parse_seq(*ds);
            auto person = make_person(meta::element_text(*e),
                sort ? std::optional<std::string_view>(*sort) : std::nullopt, *role);
            if (!person)
                continue;
            // The same name may stay with two roles, such as author and translator; only a
            // repeated pair is dropped.
            bool dup = false;
            for (const auto& p : people)
                if (p.person.name == person->name && p.person.role == person->role)
                    dup = true;
            if (dup)
                continue;
            // people.size() is read before the push, so it gives the position among the people
            // kept so far, starting at 0.
            people.push_back(RankedPerson { std::move(*person), seq, people.size() });
        }
    }
    record.people = order_people(std::move(people));
    // Cut after ordering, so the people placed last are the ones lost.
    if (record.people.size() > kMaxPeople)
        record.people.resize(kMaxPeople);

    for (const auto* e : reader::collect_elements(root, "language")) {
        auto tag = clean_language_tag(meta::element_text(*e));
        if (!tag)
            continue;
        bool seen = false;
        for (const auto& l : record.languages)
            seen = seen || l == *tag;
        if (!seen)
            record.languages.push_back(*tag);
    }

    for (const auto* e : reader::collect_elements(root, "identifier"))
        read_identifier(refs, *e, record);

    auto publishers = reader::collect_elements(root, "publisher");
    if (!publishers.empty())
        record.publisher = clean_meta_text(meta::element_text(*publishers.front()), kNameChars);

    auto dates = reader::collect_elements(root, "date");
    if (!dates.empty()) {
        const reader::DocElement* chosen = dates.front();
        // The first date with the publication event wins over the first date overall.
        for (const auto* d : dates) {
            const std::string* ev = attribute_local(*d, "event");
            if (ev && ascii_lower(*ev) == "publication") {
                chosen = d;
                break;
            }
        }
        record.published = normalize_date(meta::element_text(*chosen));
    }

    auto descriptions = reader::collect_elements(root, "description");
    // meta::element_text would cut the text at the first '<' and lose the rest of a description
    // that html_to_text could still convert.
    if (!descriptions.empty())
        record.description = clean_description(html_to_text(reader::element_text(*descriptions.front())));

    for (const auto* e : reader::collect_elements(root, "subject")) {
        if (record.tags.size() >= kMaxTags)
            break;
        auto tag = clean_meta_text(meta::element_text(*e), kTagChars);
        if (!tag)
            continue;
        // "Fantasy" and "FANTASY" count as one tag, and the spelling met first stays.
        std::string lower = lower_full(*tag);
        bool seen = false;
        for (const auto& t : record.tags)
            seen = seen || lower_full(t) == lower;
        if (!seen)
            record.tags.push_back(*tag);
    }

    auto metas = reader::collect_elements(root, "meta");
    for (const auto* m : metas) {
        const std::string* prop = attribute_local(*m, "property");
        // A collection that refines another element is not taken as a series of the book itself.
        if (!prop || trim(*prop) != "belongs-to-collection" || attribute_local(*m, "refines"))
            continue;
        // A collection without a type counts as a series.
        if (auto type = refined_property(refs, *m, "collection-type"))
            if (ascii_lower(*type) != "series")
                continue;
        std::optional<double> index;
        if (auto pos = refined_property(refs, *m, "group-position"))
            index = parse_series_number(*pos);
        add_series(record.series, meta::element_text(*m), index);
    }
    if (auto name = meta_content(metas, "calibre:series")) {
        std::optional<double> index;
        if (auto n = meta_content(metas, "calibre:series_index"))
            index = parse_series_number(*n);
        add_series(record.series, *name, index);
    }
    series_numbered_first(record.series);
}

} // namespace meta
