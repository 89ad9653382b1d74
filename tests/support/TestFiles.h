#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace pb::test {

/// The whole content of a file, "" when it cannot be read.
inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

/// Replaces a file's content with text.
inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace pb::test
