#pragma once

#include <cstdint>
#include <exception>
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
/// ParseJson for text a page sent: malformed text throws std::runtime_error with prefix and the
/// parser's message (ErrorText), so that a reply names what failed in the program's words.
Json ParseJsonOrFail(std::string_view text, std::string_view prefix);

/// The message of a failure as a reply shows it: a JSON library error without the library's
/// "[json.exception.<kind>.<id>] " tag; any other error's what() as it stands.
std::string ErrorText(const std::exception& error);

// Members of a JSON object read with a default: a member that is missing, or not of the JSON type
// asked for, gives the default (as does a value that is not an object). Numbers may be integers
// or fractions; an integer member takes a fraction without its fractional part and is held at the
// 32-bit limits, never wrapped.
std::string MemberString(const Json& object, const char* key, std::string fallback = {});
int32_t MemberInt(const Json& object, const char* key, int32_t fallback);
double MemberDouble(const Json& object, const char* key, double fallback);
bool MemberBool(const Json& object, const char* key, bool fallback);

} // namespace pb
