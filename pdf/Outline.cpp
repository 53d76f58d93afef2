/*
 * Reads the bookmarks in three passes whose order matters: the page tree is walked first to number
 * the pages, then named destinations are resolved against those numbers, then the outline items
 * are resolved against both. References already seen, depth limits and entry caps bound each walk,
 * so cyclic or huge trees end early with what was gathered so far. An entry whose target cannot be
 * resolved keeps its title and has no page.
 */
#include "pdf/Outline.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "pdf/Mu.h"
#include "pdf/Text.h"

namespace pdf {

namespace {

// Depth starts at 0 and is refused above this value, so 65 levels are read; the name tree limit
// below likewise allows 32.
constexpr uint64_t kPageTreeDepth = 64;
constexpr uint64_t kNameTreeDepth = 31;
constexpr uint64_t kNameTreeNodes = 4096;
constexpr uint64_t kMinNamedDests = 4096;
constexpr size_t kTitleCap = 300;

using mu::Ref;

// Serves for one read(): the maps and counters are filled once and not reset. It keeps the limits
// by reference and the context and document as plain pointers, so it must not outlive them.
class OutlineReader {
public:
    OutlineReader(const PdfDocument::Impl& d, const PdfLimits& limits)
        : m_ctx(d.ctx)
        , m_doc(d.doc)
        , m_limits(limits)
        , m_max_names(std::max(limits.max_outline_entries, kMinNamedDests))
    {
    }

    std::vector<OutlineEntry> read()
    {
        pdf_obj* catalog = mu::resolve(m_ctx, mu::get(m_ctx, mu::trailer(m_ctx, m_doc), "Root"));
        pdf_obj* outlines = mu::resolve(m_ctx, mu::get(m_ctx, catalog, "Outlines"));
        pdf_obj* first = mu::get(m_ctx, outlines, "First");
        // The first item must be a reference, because read_items detects cycles by reference.
        if (!mu::is_dict(m_ctx, outlines) || !mu::is_indirect(m_ctx, first))
            return {};

        pdf_obj* pages = mu::get(m_ctx, catalog, "Pages");
        if (mu::is_indirect(m_ctx, pages)) {
            std::set<Ref> visited;
            // Has to run before any destination is looked at, since explicit_destination finds
            // pages in m_pages alone.
            collect_page_indexes(pages, 0, visited);
        }

        pdf_obj* dests = mu::resolve(m_ctx, mu::get(m_ctx, catalog, "Dests"));
        if (mu::is_dict(m_ctx, dests)) {
            const int n = mu::dict_len(m_ctx, dests);
            for (int i = 0; i < n && !names_full(); ++i) {
                const char* key = mu::name(m_ctx, mu::dict_key(m_ctx, dests, i));
                // Names whose target is not a known page are not stored and take no room under the
                // cap. As emplace keeps an existing key, a name found here wins over the same name
                // in the tree read next.
                if (auto page = explicit_destination(mu::dict_val(m_ctx, dests, i)))
                    m_names.emplace(key, *page);
            }
        }
        if (!names_full()) {
            pdf_obj* names = mu::resolve(m_ctx, mu::get(m_ctx, catalog, "Names"));
            pdf_obj* root = mu::get(m_ctx, names, "Dests");
            std::set<Ref> visited;
            if (mu::is_indirect(m_ctx, root))
                visited.insert(mu::ref_of(m_ctx, root));
            pdf_obj* node = mu::resolve(m_ctx, root);
            if (mu::is_dict(m_ctx, node))
                collect_named_destinations(node, 0, visited);
        }

        // A fresh set for the items, shared by all levels of the outline.
        std::set<Ref> visited;
        return read_items(first, 0, visited);
    }

private:
    bool names_full() const { return m_names.size() >= m_max_names; }

    void collect_page_indexes(pdf_obj* ref, uint64_t depth, std::set<Ref>& visited)
    {
        if (depth > kPageTreeDepth || m_pages.size() >= m_limits.max_pages)
            return;
        const Ref r = mu::ref_of(m_ctx, ref);
        // Stops cycles, and a page listed twice keeps the index of its first place.
        if (!visited.insert(r).second)
            return;
        pdf_obj* node = mu::resolve(m_ctx, ref);
        const std::string_view type = mu::name(m_ctx, mu::get(m_ctx, node, "Type"));
        if (type == "Pages") {
            pdf_obj* kids = mu::resolve(m_ctx, mu::get(m_ctx, node, "Kids"));
            const int n = mu::array_len(m_ctx, kids);
            for (int i = 0; i < n && m_pages.size() < m_limits.max_pages; ++i) {
                pdf_obj* kid = mu::array_get(m_ctx, kids, i);
                if (mu::is_indirect(m_ctx, kid))
                    collect_page_indexes(kid, depth + 1, visited);
            }
        } else if (type == "Page") {
            // The map's size before the insertion is the page's zero-based index in depth-first
            // order: the third page met gets 2.
            const uint64_t index = m_pages.size();
            m_pages.emplace(r, index);
        }
    }

    void collect_named_destinations(pdf_obj* node, uint64_t depth, std::set<Ref>& visited)
    {
        // The node count is shared by the whole walk, so a wide tree is bounded as well as a deep
        // one.
        if (depth > kNameTreeDepth || m_name_nodes >= kNameTreeNodes || names_full())
            return;
        ++m_name_nodes;
        pdf_obj* names = mu::resolve(m_ctx, mu::get(m_ctx, node, "Names"));
        const int n = mu::array_len(m_ctx, names);
        // Keys and values alternate; a last key without a value is ignored.
        for (int i = 0; i + 1 < n && !names_full(); i += 2) {
            pdf_obj* key = mu::array_get(m_ctx, names, i);
            std::string bytes;
            if (mu::is_string(m_ctx, key))
                bytes = mu::string_bytes(m_ctx, key);
            else if (mu::is_name(m_ctx, key))
                bytes = mu::name(m_ctx, key);
            else
                continue;
            if (auto page = explicit_destination(mu::array_get(m_ctx, names, i + 1)))
                m_names.emplace(std::move(bytes), *page);
        }
        pdf_obj* kids = mu::resolve(m_ctx, mu::get(m_ctx, node, "Kids"));
        const int k = mu::array_len(m_ctx, kids);
        for (int i = 0; i < k; ++i) {
            pdf_obj* kid = mu::array_get(m_ctx, kids, i);
            if (mu::is_indirect(m_ctx, kid)) {
                // A node reached by two references to the same object is read once. Kids written
                // inline have no reference to remember, so depth and the node count bound them
                // instead.
                if (!visited.insert(mu::ref_of(m_ctx, kid)).second)
                    continue;
                pdf_obj* child = mu::resolve(m_ctx, kid);
                if (mu::is_dict(m_ctx, child))
                    collect_named_destinations(child, depth + 1, visited);
            } else if (mu::is_dict(m_ctx, kid)) {
                collect_named_destinations(kid, depth + 1, visited);
            }
        }
    }

    // Takes an array, or a dictionary holding one under D, and looks up its first item by
    // reference: [12 0 R /Fit] gives the index stored for object 12 0. A target that is not a
    // reference, or not a page collected earlier, gives none.
    std::optional<uint64_t> explicit_destination(pdf_obj* value)
    {
        pdf_obj* v = mu::resolve(m_ctx, value);
        if (mu::is_dict(m_ctx, v))
            v = mu::resolve(m_ctx, mu::get(m_ctx, v, "D"));
        if (!mu::is_array(m_ctx, v) || mu::array_len(m_ctx, v) < 1)
            return std::nullopt;
        pdf_obj* target = mu::array_get(m_ctx, v, 0);
        if (!mu::is_indirect(m_ctx, target))
            return std::nullopt;
        auto it = m_pages.find(mu::ref_of(m_ctx, target));
        if (it == m_pages.end())
            return std::nullopt;
        return it->second;
    }

    // A string or a name is a key into m_names, compared byte by byte, and both kinds share that
    // table. An array or dictionary is resolved directly.
    std::optional<uint64_t> destination(pdf_obj* value)
    {
        pdf_obj* v = mu::resolve(m_ctx, value);
        std::string key;
        if (mu::is_string(m_ctx, v))
            key = mu::string_bytes(m_ctx, v);
        else if (mu::is_name(m_ctx, v))
            key = mu::name(m_ctx, v);
        else if (mu::is_array(m_ctx, v) || mu::is_dict(m_ctx, v))
            return explicit_destination(v);
        else
            return std::nullopt;
        auto it = m_names.find(key);
        if (it == m_names.end())
            return std::nullopt;
        return it->second;
    }

    // Siblings are followed in a loop and children by recursion, so the depth limit bounds the
    // call stack while a long list of siblings costs no stack.
    std::vector<OutlineEntry> read_items(pdf_obj* first, uint64_t depth, std::set<Ref>& visited)
    {
        std::vector<OutlineEntry> out;
        if (depth >= m_limits.max_outline_depth)
            return out;
        pdf_obj* current = first;
        for (;;) {
            if (m_entries >= m_limits.max_outline_entries)
                break;
            // The set spans all levels, so an item linked from two places appears once, and a Next
            // that points back ends its list.
            if (!visited.insert(mu::ref_of(m_ctx, current)).second)
                break;
            // Counted before the item is examined, so items that are later left out use up the
            // limit too.
            ++m_entries;
            pdf_obj* item = mu::resolve(m_ctx, current);
            if (!mu::is_dict(m_ctx, item))
                break;
            OutlineEntry entry;
            pdf_obj* title = mu::resolve(m_ctx, mu::get(m_ctx, item, "Title"));
            if (mu::is_string(m_ctx, title))
                entry.title = clean_pdf_text(decode_pdf_text_string(mu::string_bytes(m_ctx, title)), kTitleCap);
            entry.page = destination(mu::get(m_ctx, item, "Dest"));
            // The action is consulted also when Dest is present but leads to no known page; only a
            // GoTo action can supply one.
            if (!entry.page) {
                pdf_obj* action = mu::resolve(m_ctx, mu::get(m_ctx, item, "A"));
                if (mu::is_dict(m_ctx, action) && std::string_view(mu::name(m_ctx, mu::get(m_ctx, action, "S"))) == "GoTo")
                    entry.page = destination(mu::get(m_ctx, action, "D"));
            }
            pdf_obj* child = mu::get(m_ctx, item, "First");
            if (mu::is_indirect(m_ctx, child))
                entry.children = read_items(child, depth + 1, visited);
            // An untitled item is kept if it has children, so that they are not lost; a page alone
            // does not keep it.
            if (!entry.title.empty() || !entry.children.empty())
                out.push_back(std::move(entry));
            pdf_obj* next = mu::get(m_ctx, item, "Next");
            if (!mu::is_indirect(m_ctx, next))
                break;
            current = next;
        }
        return out;
    }

    fz_context* m_ctx;
    pdf_document* m_doc;
    const PdfLimits& m_limits;
    const uint64_t m_max_names;
    std::map<Ref, uint64_t> m_pages;
    std::unordered_map<std::string, uint64_t> m_names;
    uint64_t m_name_nodes = 0;
    uint64_t m_entries = 0;
};

} // namespace

std::vector<OutlineEntry> pdf_read_outline(const PdfDocument& doc, const PdfLimits& limits)
{
    return OutlineReader(doc.impl(), limits).read();
}

} // namespace pdf
