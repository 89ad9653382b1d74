// Fuzzes the WQL subset: no text may crash the parser or the evaluation of what it parsed, the
// only refusal is EWmiError("Invalid query"), and a LIKE pattern without a set matches itself.

#include "core/WqlQuery.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const pb::TWqlQuery query = pb::ParseWql(text);
        if (query.className.empty() || query.allProperties != query.properties.empty())
            std::abort();
        const pb::TWmiValue values[] = {
            pb::TWmiValue::Null(), pb::TWmiValue::Boolean(true), pb::TWmiValue::Signed(-7),
            pb::TWmiValue::Unsigned(42), pb::TWmiValue::Text(std::string(text)),
            pb::TWmiValue::Array({pb::TWmiValue::Text("a"), pb::TWmiValue::Null()})};
        for (const pb::TWqlTerm& term : query.terms)
            for (const pb::TWmiValue& value : values)
                (void)term.Matches(value);
    } catch (const pb::EWmiError& e) {
        if (std::strcmp(e.what(), "Invalid query") != 0)
            std::abort();
    }
    if (text.find('[') == std::string_view::npos && !pb::TWqlPattern(text).Matches(text))
        std::abort();
    return 0;
}
