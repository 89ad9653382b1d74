#include "wmi/WmiValue.h"

namespace pb {

std::string WmiValueToText(const TWmiValue& value)
{
    struct Text {
        std::string operator()(std::monostate) const { return "<null>"; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(uint64_t u) const { return std::to_string(u); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const TWmiValue::TArray& a) const { return VarArrayToText(a); }
    };
    return std::visit(Text {}, value.data);
}

std::string VarArrayToText(const TWmiValue::TArray& elements)
{
    std::string text = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            text += ',';
        text += WmiValueToText(elements[i]);
    }
    return text + "]";
}

} // namespace pb
