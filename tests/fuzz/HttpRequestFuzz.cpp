// Fuzzes the request-head parser: no input may crash it, and a complete head must describe bytes
// that are really there.

#include "server/HttpRequestParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    pb::THttpRequest request;
    const auto status = pb::ParseHttpRequestHead(bytes, request, 4096);
    if (status == pb::HttpParseStatus::Complete) {
        if (request.headLength == 0 || request.headLength > size || request.headLength > 4096)
            std::abort();
        // The head alone parses to the same request.
        pb::THttpRequest again;
        if (pb::ParseHttpRequestHead(bytes.substr(0, request.headLength), again, 4096) != status
            || again.headers.size() != request.headers.size() || again.target != request.target)
            std::abort();
        (void)pb::RequestOrigin(request);
        (void)request.HasToken("Connection", "Upgrade");
    } else if (status == pb::HttpParseStatus::TooLarge && size < 4096) {
        std::abort();
    }
    return 0;
}
