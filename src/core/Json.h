#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

/// Key order is part of the protocol, so every JSON value of the program keeps insertion order.
using Json = nlohmann::ordered_json;

/// Serialises compactly. Invalid UTF-8 in strings is replaced by U+FFFD instead of throwing, so
/// text from devices or pages can never make a reply fail.
std::string DumpJson(const Json& value);
/// DumpJson's text in pieces that follow one another, none larger than kJsonPieceSize: the first
/// is returned (all of a text of up to 64 KiB), the further ones are appended to more. A large
/// value's text is never grown and copied to double its size, nor held in one block.
std::string DumpJsonPieces(const Json& value, std::vector<std::string>& more);
inline constexpr size_t kJsonPieceSize = 1024 * 1024;

// The bounds of every parse, so that no text makes the program hold much more than its own size
// or work long on it: values nest at most kMaxJsonDepth arrays and objects deep (copies and
// comparisons of a value recurse); an object holds at most kMaxJsonKeys keys (each new key is
// looked for among those before it, so a parse costs the square of an object's keys); and the
// parsed value may take at most kJsonCostPerByte bytes of memory per byte of its text, plus
// kJsonCostAllowance. A value's memory is estimated as it is parsed: 64 bytes for an array or
// object, 48 bytes and the text for a key, 64 bytes and the text for a string, 32 bytes for any
// other value. The densest JSON that passes is a list of numbers; a list of empty arrays or of
// empty strings takes more and is refused beyond the allowance.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr size_t kMaxJsonKeys = 1000;
inline constexpr size_t kJsonCostPerByte = 16;
inline constexpr size_t kJsonCostAllowance = 1024 * 1024;

/// A text refused by a bound of ParseJson; what() says which bound.
class EJsonBound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
/// A top-level array with more elements than its parse allows.
class EJsonTooManyItems : public EJsonBound {
public:
    using EJsonBound::EJsonBound;
};

/// Which parts of a text a parse keeps, in the form of nlohmann's parser callback: called for
/// every part with its depth (0 for the top-level value), returns false for a part that is
/// dropped unbuilt.
using TJsonFilter = std::function<bool(int depth, Json::parse_event_t event, Json& part)>;

/// Parses UTF-8 JSON text within the bounds above; when the value is an array, it may hold at
/// most maxItems elements. Throws nlohmann::json::parse_error on malformed text, EJsonBound past
/// a bound (EJsonTooManyItems past maxItems). Every bound is checked as the text is read, before
/// anything beyond it is built.
Json ParseJson(std::string_view text, size_t maxItems = SIZE_MAX);
/// The same, keeping only what keep lets through; dropped parts count against the depth bound
/// only.
Json ParseJson(std::string_view text, const TJsonFilter& keep, size_t maxItems = SIZE_MAX);
/// ParseJson for text a page sent: malformed text throws std::runtime_error with prefix and the
/// parser's message (ErrorText), or with prefix and the bound a text went past, so that a reply
/// names what failed in the program's words; EJsonTooManyItems passes through for the caller.
Json ParseJsonOrFail(std::string_view text, std::string_view prefix, size_t maxItems = SIZE_MAX);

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
