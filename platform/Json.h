#pragma once
// The one strict JSON reader for stored files and outside input: a byte-order
// mark, a duplicate key, invalid UTF-8 or trailing text make the text unusable.
// Writers use nlohmann::ordered_json where a fixed key order matters.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Result.h"

namespace platform {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct JsonError {
    std::string message;
    std::size_t offset = 0;
};

struct JsonLimits {
    std::size_t max_depth = 128;
};

Result<Json, JsonError> json_read_strict(std::string_view text, JsonLimits limits = {});

// Compact text as written to the front end and to files; non-finite numbers become null.
std::string json_write(const Json& value);
std::string json_write(const OrderedJson& value);

} // namespace platform
