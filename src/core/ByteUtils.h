#pragma once

// Byte routines: Base64, little-endian integers, whole-stream reads, and unique file names.

#include "core/Stream.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

std::string BytesToBase64(std::string_view bytes);
uint32_t BytesToLongWord(std::string_view bytes); ///< exactly 4 bytes, least significant first; else 0
std::string Int64ToBytes(int64_t value); ///< 8 bytes, least significant first
/// Every byte from position 0 to the end; leaves the position at the end. Read errors of the stream
/// (EStreamError) reach the caller.
std::string StreamToBytes(TStream& stream);
/// prefix ("tmp" when empty) followed by 32 upper-case hex digits of a new random UUID. Throws
/// std::runtime_error("Random number generator failure") when no random bytes can be had.
std::string GetUniqueFileName(std::string_view prefix);

} // namespace pb
