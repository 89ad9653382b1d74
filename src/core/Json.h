#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pb {

/// Key order is part of the protocol, so every JSON value of the program keeps insertion order.
using Json = nlohmann::ordered_json;

/// Serialises compactly. Invalid UTF-8 in strings is replaced by U+FFFD instead of throwing, so
/// text from devices or pages can never make a reply fail.
std::string DumpJson(const Json& value);

/// Parses UTF-8 JSON text; throws nlohmann::json::parse_error on malformed text.
Json ParseJson(std::string_view text);

} // namespace pb
