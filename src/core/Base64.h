#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pb {

/// Standard Base64 (RFC 4648 section 4) with padding.
std::string EncodeBase64(std::string_view bytes);

/// Decodes Base64; characters outside the alphabet (line breaks, blanks) are skipped. Returns
/// nothing when the remaining characters are not a whole Base64 text (a lone trailing character,
/// padding in the middle).
std::optional<std::string> DecodeBase64(std::string_view text);

} // namespace pb
