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

// Pages sharing one resource dictionary: /F1 Helvetica, /F2 Helvetica whose
// letters a-z map to private-use characters, /F3 Helvetica whose f shows
// the two letters fi and q a private-use character, /Im1 a 40x40 grey picture and
// /Im2 the same picture again as a separate object.
struct RichPdf {
    PdfBuilder b;
    int resources = 0;

    RichPdf()
    {
        const int f1 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        const int cmap = b.add_stream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                          "/CMapName /PUA def /CMapType 2 def 1 begincodespacerange <00> <FF> "
                                          "endcodespacerange 1 beginbfrange <61> <7A> <E000> endbfrange endcmap "
                                          "CMapName currentdict /CMap defineresource pop end end");
        const int f2 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + PdfBuilder::ref(cmap) + " >>");
        const int cmap3 = b.add_stream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                           "/CMapName /Lig def /CMapType 2 def 1 begincodespacerange <00> <FF> "
                                           "endcodespacerange 2 beginbfchar <66> <00660069> <71> <E001> endbfchar endcmap "
                                           "CMapName currentdict /CMap defineresource pop end end");
        const int f3 = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode "
            + PdfBuilder::ref(cmap3) + " >>");
        std::string pixels(40 * 40, '\x80');
        const int im1 = b.add_stream("/Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 8", pixels);
        const int im2 = b.add_stream("/Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 8", pixels);
        resources = b.add("<< /Font << /F1 " + PdfBuilder::ref(f1) + " /F2 " + PdfBuilder::ref(f2) + " /F3 " + PdfBuilder::ref(f3) + " >> /XObject << /Im1 "
            + PdfBuilder::ref(im1) + " /Im2 " + PdfBuilder::ref(im2) + " >> >>");
    }

    // One page per content stream; `page_extra` goes into every page dictionary
    // (or into the page of the same position in `extras`).
    std::string build(const std::vector<std::string>& contents, const std::string& page_extra = "",
        const std::string& media_box = "[0 0 600 800]", const std::vector<std::string>& extras = {})
    {
        size_t n = 0;
        const int tree = b.reserve();
        std::string kids;
        for (const auto& c : contents) {
            const int content = b.add_stream("", c);
            const int page = b.add("<< /Type /Page /Parent " + PdfBuilder::ref(tree) + " /MediaBox " + media_box
                + " /Resources " + PdfBuilder::ref(resources) + " /Contents " + PdfBuilder::ref(content) + " "
                + (n < extras.size() ? extras[n] : page_extra) + " >>");
            ++n;
            kids += PdfBuilder::ref(page) + " ";
        }
        b.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
        return b.build(b.add_catalog(tree));
    }
};

// Text operators showing `text` at (x, y) in font /F1 or /F2 at `size` points.
inline std::string show(const std::string& text, double x, double y, double size = 10, const char* font = "F1", int mode = 0)
{
    return "BT /" + std::string(font) + " " + std::to_string(size) + " Tf " + std::to_string(mode) + " Tr "
        + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

inline PdfDocument open_pdf(const std::string& bytes)
{
    PdfOpenResult r = pdf_open_document(source_of(bytes), {});
    return std::move(std::get<PdfDocument>(r));
}

} // namespace pdf::test
