#pragma once
// A forward-only XML reader over text held in memory. It hands out one token
// at a time with its byte range, leaves attribute parsing to the caller and
// has a few checks that lenient callers switch off. Document type declarations
// are refused and no entity is ever defined: a reference arrives as its own
// token and only the five predefined names and character numbers resolve.

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

struct PullChecks {
    // An end tag must name the innermost open element.
    bool end_names_match = true;
    // An end tag with no element open is an error.
    bool unmatched_end_is_error = true;
    // "</a >" names "a"; off, the white space stays part of the name.
    bool trim_end_names = true;
    // An "&" that starts no reference is an error; off, it arrives as text.
    bool lone_ampersand_is_error = true;
    // "--" inside a comment is an error.
    bool double_dash_in_comment_is_error = true;
};

enum class PullKind : std::uint8_t {
    start,       // <name attributes>
    empty,       // <name attributes/>
    end,         // </name>
    text,        // raw character data, line ends untouched
    cdata,       // content of <![CDATA[ ... ]]>
    reference,   // &body;  (name holds the body)
    comment,     // content of <!-- ... -->
    instruction, // <?target data?>
    declaration, // <?xml ...?>
    eof,
};

struct PullToken {
    PullKind kind = PullKind::eof;
    // Tag name as written (prefix included), instruction target, reference body.
    std::string_view name;
    // Attribute text of a start or empty tag (after the name, before ">" or "/>");
    // text, CDATA, comment or instruction content otherwise.
    std::string_view content;
    // Byte range of the whole token in the reader's input.
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct PullError {
    std::string message;
    // Byte offset in the reader's input where the failing markup began.
    std::size_t position = 0;
};

class PullReader {
public:
    explicit PullReader(std::string_view input, PullChecks checks = {});

    // The next token; after an error every call repeats it until restart().
    [[nodiscard]] platform::Result<PullToken, PullError> next();

    // Reads on from offset as a fresh reader would, with no element open.
    // Searches already made over the input are kept, so restarting after each
    // of many errors does not rescan the rest of a large text every time.
    void restart(std::size_t offset);

    std::size_t position() const { return m_pos; }
    std::string_view input() const { return m_in; }

private:
    // Next occurrence of one byte at or after a position, remembering the last
    // answer so that repeated searches over the same stretch cost nothing.
    struct ByteSearch {
        char byte;
        std::size_t from = std::string_view::npos;
        std::size_t found = std::string_view::npos;
        std::size_t find(std::string_view in, std::size_t pos);
    };
    struct TextSearch {
        std::string_view needle;
        std::size_t from = std::string_view::npos;
        std::size_t found = std::string_view::npos;
        std::size_t find(std::string_view in, std::size_t pos);
    };

    platform::Result<PullToken, PullError> fail(std::string message, std::size_t at);
    platform::Result<PullToken, PullError> read_markup();
    platform::Result<PullToken, PullError> read_reference();
    platform::Result<PullToken, PullError> read_start_tag();
    platform::Result<PullToken, PullError> read_end_tag();
    std::size_t tag_end(std::size_t from);

    std::string_view m_in;
    PullChecks m_checks;
    std::size_t m_pos = 0;
    std::optional<PullError> m_error;
    std::vector<std::string_view> m_open;
    ByteSearch m_lt { '<' };
    ByteSearch m_amp { '&' };
    ByteSearch m_gt { '>' };
    ByteSearch m_quot { '"' };
    ByteSearch m_apos { '\'' };
    TextSearch m_comment_end { "-->" };
    TextSearch m_cdata_end { "]]>" };
    TextSearch m_pi_end { "?>" };
};

// The local part of a qualified name: after its last ":".
std::string_view local_name(std::string_view name);

// The character a reference body stands for ("amp", "#38", "#x26"), in
// UTF-8; none for any other name, for a number written otherwise ("#X26",
// "#+38"), for the character 0 and for a number that is no Unicode scalar
// value. Only the five predefined names are known.
std::optional<std::string> resolve_reference(std::string_view body);

// Appends text with its line ends normalised: CR LF and a lone CR become LF.
void append_normalized_newlines(std::string& out, std::string_view text);

// One attribute of a tag's attribute text, as written.
struct RawAttribute {
    std::string_view name;
    std::string_view value; // without its quotes
    std::size_t begin = 0;  // offset in the attribute text
};

// Walks the attribute text of a start or empty tag. Strict syntax wants
// name="value" or name='value' separated by white space and fails on
// anything else; html syntax also takes unquoted and missing values and steps
// over what it cannot read.
class AttributeReader {
public:
    enum class Syntax { strict, html };

    AttributeReader(std::string_view text, Syntax syntax);

    // The next attribute, none at the end, or an error with its offset.
    [[nodiscard]] platform::Result<std::optional<RawAttribute>, PullError> next();

private:
    std::string_view m_text;
    Syntax m_syntax;
    std::size_t m_pos = 0;
};

// Attribute-value normalisation of XML 1.0 for CDATA attributes: tab, line
// feed and carriage return (CR LF counting once) become spaces, references
// resolve. None when some reference in the value does not resolve.
std::optional<std::string> normalize_attribute_value(std::string_view raw);

} // namespace xml
