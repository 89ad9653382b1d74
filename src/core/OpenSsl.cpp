/*
 * Empties the calling thread's OpenSSL error queue, oldest entry first, and words the last code
 * taken; fallback also covers a code without a reason text.
 */
#include "core/OpenSsl.h"

#include <openssl/err.h>

namespace pb {

std::string TakeOpenSslError(const std::string& fallback)
{
    unsigned long last = 0;
    while (const unsigned long e = ERR_get_error())
        last = e;
    if (last == 0)
        return fallback;
    const char* reason = ERR_reason_error_string(last);
    return reason ? reason : fallback;
}

} // namespace pb
