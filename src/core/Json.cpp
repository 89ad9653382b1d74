#include "core/Json.h"

namespace pb {

std::string DumpJson(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json ParseJson(std::string_view text)
{
    return Json::parse(text.begin(), text.end());
}

} // namespace pb
