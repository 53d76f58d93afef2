/*
 * Opens archive bytes with EmbedArchive and collects the entry names and contents for tests to
 * compare.
 */
#pragma once
// Reads back the archives that embedding writes, for tests.

#include "meta/EmbedArchive.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace meta::test {

struct ZipContents {
    std::vector<std::string> names; // in central-directory order
    std::map<std::string, std::string> text;
};

inline ZipContents read_zip(const std::vector<std::uint8_t>& bytes)
{
    ZipContents out;
    auto a = EmbedArchive::open(bytes);
    EXPECT_TRUE(a);
    // EXPECT_TRUE records a failure but does not return, so this guard keeps the code below from
    // using a missing archive.
    if (!a)
        return out;
    for (std::size_t i = 0; i < (*a)->entries().size(); ++i) {
        const auto& name = (*a)->entries()[i].name;
        out.names.push_back(name);
        auto data = (*a)->read(i, kEmbedPartCap);
        // An entry that cannot be read still has its name listed, but gets no text.
        if (data)
            out.text[name] = std::string(data->begin(), data->end());
    }
    return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return { s.begin(), s.end() }; }

} // namespace meta::test
