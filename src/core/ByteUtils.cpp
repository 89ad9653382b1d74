#include "core/ByteUtils.h"

#include "core/Base64.h"

#include <openssl/rand.h>
#include <stdexcept>

namespace pb {

std::string BytesToBase64(std::string_view bytes)
{
    return EncodeBase64(bytes);
}

uint32_t BytesToLongWord(std::string_view bytes)
{
    if (bytes.size() != 4)
        return 0;
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
}

std::string Int64ToBytes(int64_t value)
{
    std::string out(8, '\0');
    auto bits = static_cast<uint64_t>(value);
    for (char& c : out) {
        c = static_cast<char>(bits & 0xff);
        bits >>= 8;
    }
    return out;
}

std::string StreamToBytes(TStream& stream)
{
    stream.SetPosition(0);
    std::string bytes(static_cast<size_t>(stream.Size()), '\0');
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

std::string GetUniqueFileName(std::string_view prefix)
{
    unsigned char uuid[16];
    if (RAND_bytes(uuid, sizeof uuid) != 1)
        throw std::runtime_error("Random number generator failure");
    // RFC 9562 version 4 (random) with the RFC variant, the form the system's GUIDs take.
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = prefix.empty() ? std::string("tmp") : std::string(prefix);
    for (const unsigned char b : uuid) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}

} // namespace pb
