/*
 * Answers whether an element name belongs to fixed HTML, SVG and MathML lists. The lists are hash
 * sets, each built on first use and only read afterwards, and both the stored names and the name
 * asked for are lower-cased so that an exact lookup ignores ASCII case. Names are compared whole,
 * so a prefixed name such as "svg:path" matches nothing and callers need to pass the part after
 * the colon.
 */
#include "reader/ElementNames.h"

#include "reader/Text.h"

#include <string>
#include <unordered_set>

namespace reader {
namespace {

    using Set = std::unordered_set<std::string>;

    // Lets the lists below keep their usual spelling: "textPath" is stored as "textpath", the form
    // the lookup asks for. A name listed twice is stored once.
    Set lowered(std::initializer_list<std::string_view> names)
    {
        Set s;
        for (auto n : names)
            s.insert(ascii_lower(n));
        return s;
    }

    const Set& html()
    {
        // Initialised once, even when several threads make the first call together. Later calls
        // share the same set.
        static const Set s = lowered({ "html", "head", "title", "body", "style", "link", "meta", "div", "span", "p",
            "br", "hr", "h1", "h2", "h3", "h4", "h5", "h6", "header", "footer", "section", "article", "aside", "nav",
            "main", "address", "hgroup", "figure", "figcaption", "blockquote", "q", "cite", "pre", "code", "kbd",
            "samp", "var", "tt", "em", "strong", "b", "i", "u", "s", "strike", "small", "big", "sub", "sup", "mark",
            "abbr", "acronym", "dfn", "del", "ins", "bdi", "bdo", "ruby", "rt", "rp", "rb", "rtc", "wbr", "time",
            "data", "center", "font", "a", "img", "map", "area", "ol", "ul", "li", "dl", "dt", "dd", "menu", "table",
            "caption", "thead", "tbody", "tfoot", "tr", "td", "th", "col", "colgroup", "details", "summary" });
        return s;
    }

    const Set& html_refused()
    {
        // Being absent from this list does not mean a name is kept; an unknown name is in neither
        // HTML list, and callers have to decide what to do with it.
        static const Set s = lowered({ "script", "template", "iframe", "frame", "frameset", "object", "embed",
            "applet", "param", "audio", "video", "source", "track", "textarea", "select", "option", "optgroup",
            "datalist", "button", "input", "keygen", "output", "progress", "meter", "base", "portal", "fencedframe",
            "isindex", "xml", "slot" });
        return s;
    }

    const Set& svg()
    {
        // Shares "a", "style" and "title" with the HTML list, so the name alone does not tell
        // which vocabulary an element belongs to.
        static const Set s = lowered({ "svg", "g", "defs", "desc", "title", "symbol", "use", "image", "switch", "a",
            "path", "rect", "circle", "ellipse", "line", "polyline", "polygon", "text", "tspan", "textPath",
            "linearGradient", "radialGradient", "stop", "pattern", "clipPath", "mask", "marker", "filter", "feBlend",
            "feColorMatrix", "feComponentTransfer", "feComposite", "feConvolveMatrix", "feDiffuseLighting",
            "feDisplacementMap", "feDistantLight", "feDropShadow", "feFlood", "feFuncA", "feFuncB", "feFuncG",
            "feFuncR", "feGaussianBlur", "feImage", "feMerge", "feMergeNode", "feMorphology", "feOffset",
            "fePointLight", "feSpecularLighting", "feSpotLight", "feTile", "feTurbulence", "style", "view" });
        return s;
    }

    const Set& svg_refused()
    {
        // "font" is refused here but kept as HTML, so the caller must know the element's
        // vocabulary before choosing which function to ask.
        static const Set s = lowered({ "script", "foreignObject", "animate", "animateColor", "animateMotion",
            "animateTransform", "set", "mpath", "discard", "handler", "listener", "iframe", "video", "audio", "canvas",
            "cursor", "metadata", "font", "font-face", "glyph", "missing-glyph", "tref" });
        return s;
    }

    const Set& mathml()
    {
        static const Set s = lowered({ "math", "mrow", "mi", "mo", "mn", "ms", "mtext", "mspace", "msub", "msup",
            "msubsup", "munder", "mover", "munderover", "mfrac", "msqrt", "mroot", "mstyle", "merror", "mpadded",
            "mphantom", "mfenced", "menclose", "mtable", "mtr", "mtd", "mlabeledtr", "mmultiscripts", "mprescripts",
            "none", "semantics", "annotation", "maligngroup", "malignmark", "mstack", "mlongdiv", "msgroup", "msrow",
            "mscarries", "mscarry", "msline" });
        return s;
    }

    // Lower-cases the name on each call; an empty name is in no list.
    bool in(const Set& s, std::string_view name) { return s.contains(ascii_lower(name)); }

} // namespace

bool is_html_element(std::string_view name) { return in(html(), name); }
bool is_html_refused(std::string_view name) { return in(html_refused(), name); }
bool is_svg_element(std::string_view name) { return in(svg(), name); }
bool is_svg_refused(std::string_view name) { return in(svg_refused(), name); }
bool is_mathml_element(std::string_view name) { return in(mathml(), name); }

bool is_markup_name(std::string_view name)
{
    static const Set extra = lowered({ "item", "itemref", "rootfile", "navpoint", "content", "basefont" });
    // Lower-cased once here instead of calling in(), which would repeat the work for each set
    // tried.
    std::string n = ascii_lower(name);
    // Refused names count as well: "script" is a markup name although it is not kept.
    return html().contains(n) || html_refused().contains(n) || svg().contains(n) || svg_refused().contains(n)
        || mathml().contains(n) || extra.contains(n);
}

} // namespace reader
