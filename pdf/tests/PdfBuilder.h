#pragma once
// Writes small PDF files by hand for the tests: numbered objects, a correct
// cross-reference table and trailer, and helpers for pages and streams.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "pdf/Document.h"

namespace pdf::test {

inline std::string deflate(const std::string& data, bool raw = false)
{
    z_stream zs {};
    deflateInit2(&zs, 9, Z_DEFLATED, raw ? -15 : 15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

class PdfBuilder {
public:
    // Reserves an object number; fill it later with set().
    int reserve()
    {
        m_objects.emplace_back();
        return static_cast<int>(m_objects.size());
    }
    int add(std::string body)
    {
        m_objects.push_back(std::move(body));
        return static_cast<int>(m_objects.size());
    }
    void set(int num, std::string body) { m_objects[num - 1] = std::move(body); }

    static std::string stream(const std::string& dict_entries, const std::string& data)
    {
        return "<< /Length " + std::to_string(data.size()) + " " + dict_entries + " >>\nstream\n" + data
            + "\nendstream";
    }
    int add_stream(const std::string& dict_entries, const std::string& data)
    {
        return add(stream(dict_entries, data));
    }

    // A catalogue and page tree whose pages show the given content streams
    // with Helvetica as /F1. Extra page entries are added to every page.
    int add_pages(const std::vector<std::string>& contents, const std::string& page_extra = "",
        const std::string& media_box = "[0 0 612 792]")
    {
        const int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        const int tree = reserve();
        std::string kids;
        for (const auto& c : contents) {
            const int content = add_stream("", c);
            const int page = add("<< /Type /Page /Parent " + ref(tree) + " /MediaBox " + media_box
                + " /Resources << /Font << /F1 " + ref(font) + " >> >> /Contents " + ref(content) + " "
                + page_extra + " >>");
            kids += ref(page) + " ";
        }
        set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
        return tree;
    }

    int add_catalog(int pages, const std::string& extra = "")
    {
        return add("<< /Type /Catalog /Pages " + ref(pages) + " " + extra + " >>");
    }

    static std::string ref(int num) { return std::to_string(num) + " 0 R"; }

    std::string build(int root, const std::string& trailer_extra = "") const
    {
        std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < m_objects.size(); ++i) {
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + m_objects[i] + "\nendobj\n";
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(m_objects.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t off : offsets) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(m_objects.size() + 1) + " /Root " + ref(root) + " "
            + trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

private:
    std::vector<std::string> m_objects;
};

inline PdfSource source_of(const std::string& bytes)
{
    return std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
}

// A one-page document showing `text` in 12-point Helvetica.
inline std::string simple_pdf(const std::string& text = "Hello world", const std::string& info = "")
{
    PdfBuilder b;
    const int pages = b.add_pages({ "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET" });
    const int root = b.add_catalog(pages);
    if (info.empty())
        return b.build(root);
    const int info_obj = b.add(info);
    return b.build(root, "/Info " + PdfBuilder::ref(info_obj));
}

} // namespace pdf::test
