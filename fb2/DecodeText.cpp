/*
 * Picks an encoding for raw bytes by trying the evidence in a fixed order, then hands them to
 * decode_bytes. fb2_decode_text looks at byte-order marks, then at the pattern of an unmarked
 * UTF-16 "<?", then at the label found by declared_encoding_label. A label that is unknown or
 * contradicted by the bytes leads to decode_undeclared, which judges by the bytes alone. Both ways
 * end in decode_with_encoding, so a decode_errors warning comes after the one about the choice.
 */
#include "fb2/DecodeText.h"

#include "fb2/WhiteSpace.h"

namespace fb2 {

namespace {

// The declaration and its "?>" must lie within this many bytes from its "<".
constexpr std::size_t kDeclarationWindow = 256;

bool is_xml_space(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool is_ascii(std::string_view bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::size_t skip_white_space(std::string_view s, std::size_t i)
{
    while (std::size_t n = white_space_at(s, i))
        i += n;
    return i;
}

} // namespace

std::string decode_with_encoding(Encoding encoding, std::string_view bytes, std::vector<Fb2Warning>& warnings)
{
    DecodedText d = decode_bytes(encoding, bytes);
    if (d.replaced)
        warnings.push_back(Fb2Warning { Fb2WarningKind::decode_errors, {}, {}, 0 });
    return std::move(d.text);
}

std::string decode_undeclared(std::string_view bytes, std::optional<std::string_view> label,
    std::vector<Fb2Warning>& warnings)
{
    Encoding used = is_valid_utf8(bytes) ? Encoding::utf8 : Encoding::windows_1251;
    std::string name(encoding_name(used));
    if (label)
        warnings.push_back(Fb2Warning { Fb2WarningKind::encoding_overridden, std::string(*label), name, 0 });
    else
        warnings.push_back(Fb2Warning { Fb2WarningKind::encoding_assumed, {}, name, 0 });
    return decode_with_encoding(used, bytes, warnings);
}

std::optional<std::string> declared_encoding_label(std::string_view bytes)
{
    std::size_t p = 0;
    while (p < bytes.size() && is_xml_space(bytes[p]))
        ++p;
    std::string_view rest = bytes.substr(p);
    // Six bytes are required because rest[5] is read next; that byte rules out "<?xml-stylesheet",
    // where it is '-'.
    if (rest.size() < 6 || !rest.starts_with("<?xml"))
        return std::nullopt;
    char sixth = rest[5];
    if (sixth != '\t' && sixth != '\n' && sixth != '\f' && sixth != '\r' && sixth != ' ')
        return std::nullopt;
    std::size_t close = rest.substr(0, kDeclarationWindow).find("?>");
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view decl = rest.substr(0, close);
    if (!is_valid_utf8(decl))
        return std::nullopt;

    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t i = skip_white_space(decl, at + 8);
    if (i >= decl.size() || decl[i] != '=')
        return std::nullopt;
    i = skip_white_space(decl, i + 1);
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return std::nullopt;
    std::size_t end = decl.find(decl[i], i + 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    // An empty value such as encoding="" comes back as an empty label, not as none, so the caller
    // treats it as declared but unknown.
    return std::string(trim_white_space(decl.substr(i + 1, end - i - 1)));
}

std::string fb2_decode_text(std::string_view bytes, std::vector<Fb2Warning>& warnings)
{
    auto starts = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF"sv))
        return decode_with_encoding(Encoding::utf8, bytes.substr(3), warnings);
    if (starts("\xFF\xFE"sv))
        return decode_with_encoding(Encoding::utf16le, bytes.substr(2), warnings);
    if (starts("\xFE\xFF"sv))
        return decode_with_encoding(Encoding::utf16be, bytes.substr(2), warnings);
    // The sv suffix keeps the zero bytes; a plain literal would end at the first one and match any
    // text starting with '<'.
    if (starts("<\0?\0"sv))
        return decode_with_encoding(Encoding::utf16le, bytes, warnings);
    if (starts("\0<\0?"sv))
        return decode_with_encoding(Encoding::utf16be, bytes, warnings);

    std::optional<std::string> label = declared_encoding_label(bytes);
    if (!label)
        return decode_undeclared(bytes, std::nullopt, warnings);
    std::optional<Encoding> declared = encoding_for_label(*label);
    // The declaration was just read one byte per character, so a UTF-16 label cannot be true here.
    if (!declared || *declared == Encoding::utf16le || *declared == Encoding::utf16be)
        return decode_undeclared(bytes, *label, warnings);
    if (*declared == Encoding::utf8) {
        if (is_valid_utf8(bytes))
            return decode_with_encoding(Encoding::utf8, bytes, warnings);
        return decode_undeclared(bytes, *label, warnings);
    }
    // This test must precede the UTF-8 one: ASCII is also valid UTF-8, so a plain windows-1251
    // file would otherwise get an overridden warning, and ISO-2022-JP, whose bytes are all below
    // 0x80, would be read as UTF-8.
    if (is_ascii(bytes))
        return decode_with_encoding(*declared, bytes, warnings);
    if (is_valid_utf8(bytes))
        return decode_undeclared(bytes, *label, warnings);
    return decode_with_encoding(*declared, bytes, warnings);
}

} // namespace fb2
