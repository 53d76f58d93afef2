#pragma once
// Answer texts written straight from the library's values, without a JSON
// tree: the bytes are those the ordered tree writes for the same values.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ipc/Call.h"
#include "platform/Json.h"

namespace app::zerez::commands {

// The answer text, appended piece by piece in the order the ordered tree
// keeps its keys.
class AnswerText {
public:
    std::string out;

    void open(char c)
    {
        item();
        out += c;
        m_first = true;
    }
    void close(char c)
    {
        out += c;
        m_first = false;
    }
    void key(std::string_view k)
    {
        item();
        out += '"';
        out += k;
        out += "\":";
        m_first = true; // the value follows without a comma
    }
    void number(int64_t n) { digits(n); }
    void number(uint64_t n) { digits(n); }
    // Few per answer: the tree's own writer keeps its form of fractions and exponents.
    void real(double d)
    {
        item();
        out += platform::json_write(platform::OrderedJson(d));
    }
    void boolean(bool b)
    {
        item();
        out += b ? "true" : "false";
    }
    void null()
    {
        item();
        out += "null";
    }
    void text(std::string_view s)
    {
        item();
        if (plain(s)) {
            out += '"';
            out += s;
            out += '"';
        } else {
            // Escapes and bytes that are not UTF-8 as the tree writes them.
            out += platform::json_write(platform::OrderedJson(std::string(s)));
        }
    }
    // A value already written as JSON text.
    void written(std::string_view json)
    {
        item();
        out += json;
    }

private:
    bool m_first = true;

    void item()
    {
        if (!m_first)
            out += ',';
        m_first = false;
    }
    template <class N> void digits(N n)
    {
        item();
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, n);
        out.append(buf, r.ptr);
    }
    // Well-formed UTF-8 with nothing to escape: the text goes out as it is.
    static bool plain(std::string_view s)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const std::size_t n = s.size();
        std::size_t i = 0;
        while (i < n) {
            const unsigned char c = p[i];
            if (c < 0x80) {
                if (c < 0x20 || c == '"' || c == '\\')
                    return false;
                ++i;
                continue;
            }
            std::size_t len = 0;
            unsigned char lo = 0x80, hi = 0xBF; // the bounds of the second byte
            if (c >= 0xC2 && c <= 0xDF)
                len = 2;
            else if (c >= 0xE0 && c <= 0xEF) {
                len = 3;
                if (c == 0xE0)
                    lo = 0xA0;
                else if (c == 0xED)
                    hi = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                len = 4;
                if (c == 0xF0)
                    lo = 0x90;
                else if (c == 0xF4)
                    hi = 0x8F;
            } else {
                return false;
            }
            if (n - i < len || p[i + 1] < lo || p[i + 1] > hi)
                return false;
            for (std::size_t k = 2; k < len; ++k)
                if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                    return false;
            i += len;
        }
        return true;
    }
};

// The answer as text alone; the reply keeps no value beside it.
inline ipc::Reply text_reply(std::string text)
{
    ipc::Reply r(nullptr);
    r.text = std::move(text);
    return r;
}

} // namespace app::zerez::commands
