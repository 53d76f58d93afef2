#include "reader/XmlEscape.h"

#include "xml/Utf8.h"

namespace reader {
namespace {

    void escape(std::string_view s, std::string& out, bool attr)
    {
        out.reserve(out.size() + s.size());
        std::size_t i = 0;
        while (i < s.size()) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                char32_t cp;
                std::size_t n = xml::utf8_decode(s, i, cp);
                if (n == 0) {
                    ++i; // not text: nothing to keep
                    continue;
                }
                if (cp != 0xFFFE && cp != 0xFFFF)
                    out.append(s.substr(i, n));
                i += n;
                continue;
            }
            ++i;
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attr)
                    out += "&quot;";
                else
                    out.push_back('"');
                break;
            case '\t':
                out += attr ? "&#9;" : "\t";
                break;
            case '\n':
                out += attr ? "&#10;" : "\n";
                break;
            case '\r':
                out += attr ? "&#13;" : "\r";
                break;
            default:
                if (c >= 0x20)
                    out.push_back(char(c));
            }
        }
    }

} // namespace

void escape_xml_text(std::string_view text, std::string& out)
{
    escape(text, out, false);
}

void escape_xml_attr(std::string_view value, std::string& out)
{
    escape(value, out, true);
}

void write_attribute(std::string& out, std::string_view name, std::string_view value)
{
    out.push_back(' ');
    out.append(name);
    out += "=\"";
    escape_xml_attr(value, out);
    out.push_back('"');
}

} // namespace reader
