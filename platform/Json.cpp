/*
 * Turns JSON text into a DOM and back. json_read_strict feeds the text to nlohmann's SAX parser,
 * whose events StrictSax assembles into a tree through a stack of pointers to the containers still
 * open. An event that returns false stops the parse, and the message saved in the handler becomes
 * the error. Both json_write overloads give one compact line.
 */
#include "platform/Json.h"

#include <vector>

namespace platform {

namespace {

// Builds a DOM like nlohmann's own SAX DOM parser, but refuses duplicate keys
// and stops at a depth limit so a crafted file cannot exhaust the stack.
class StrictSax {
public:
    explicit StrictSax(JsonLimits limits)
        : m_limits(limits)
    {
    }

    Json root;
    JsonError error;
    bool failed = false;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
    bool string(Json::string_t& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t)
    {
        // The stack size is the number of containers already open: with the default limit of 128,
        // the 129th nested level is refused.
        if (m_stack.size() >= m_limits.max_depth)
            return fail("nesting too deep");
        Json* slot = place(Json::object());
        if (!slot)
            return false;
        // Pointers in the stack stay valid because an array grows only while it is on top, after
        // its earlier children have been popped.
        m_stack.push_back(slot);
        return true;
    }
    bool key(Json::string_t& k)
    {
        Json* obj = m_stack.back();
        // operator[] would silently return the existing member, so the check has to come before
        // it.
        if (obj->contains(k))
            return fail("duplicate key \"" + k + "\"");
        // Creates the member as null; the next value event overwrites it through m_key.
        m_key = &(*obj)[k];
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        if (m_stack.size() >= m_limits.max_depth)
            return fail("nesting too deep");
        Json* slot = place(Json::array());
        if (!slot)
            return false;
        m_stack.push_back(slot);
        return true;
    }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex)
    {
        failed = true;
        // The parser's position counts characters read, so the offset is one less: position 5
        // becomes 4, and 0 stays 0.
        error = { ex.what(), pos == 0 ? 0 : pos - 1 };
        return false;
    }

private:
    bool fail(std::string message)
    {
        failed = true;
        error = { std::move(message), 0 };
        return false;
    }
    bool put(Json v) { return place(std::move(v)) != nullptr; }
    Json* place(Json v)
    {
        if (m_stack.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* top = m_stack.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        *m_key = std::move(v);
        return m_key;
    }

    JsonLimits m_limits;
    std::vector<Json*> m_stack;
    Json* m_key = nullptr;
};

} // namespace

Result<Json, JsonError> json_read_strict(std::string_view text, JsonLimits limits)
{
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF
        && static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return err(JsonError { "byte-order mark before JSON text", 0 });
    StrictSax sax(limits);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return err(JsonError { ex.what(), 0 });
    }
    if (!ok || sax.failed) {
        if (sax.error.message.empty())
            sax.error.message = "invalid JSON";
        return err(std::move(sax.error));
    }
    // root is a member, so without the move the whole tree would be copied.
    return std::move(sax.root);
}

std::string json_write(const Json& value)
{
    // -1 means no line breaks, false keeps non-ASCII characters unescaped, and replace turns
    // invalid UTF-8 into U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_write(const OrderedJson& value)
{
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

} // namespace platform
