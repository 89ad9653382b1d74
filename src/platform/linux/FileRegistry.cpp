#include "platform/linux/FileRegistry.h"

#include "core/FileUtils.h"

#include "core/AppUtils.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pb {

namespace {

std::string_view TrimBlanks(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

/// One line of the file as the reader understands it.
struct TLine {
    enum class Kind { Other, Section, Value } kind = Kind::Other;
    std::string_view key; ///< the section's key
    std::string_view name;
    std::string_view value;
};

TLine ParseLine(std::string_view raw)
{
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    const std::string_view text = TrimBlanks(raw);
    TLine line;
    if (text.empty() || text.front() == '#' || text.front() == ';')
        return line;
    // A line starting with "[" is never a value: "[a=b" has no closing bracket and stays Other,
    // although it contains "=".
    if (text.front() == '[') {
        if (text.back() == ']' && text.size() >= 2) {
            line.kind = TLine::Kind::Section;
            line.key = TrimBlanks(text.substr(1, text.size() - 2));
        }
        return line;
    }
    // The first "=" divides the line, so "a=b=c" has the name "a" and the value "b=c". Values may
    // therefore contain "=", while WriteString refuses it in names.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return line;
    line.kind = TLine::Kind::Value;
    line.name = TrimBlanks(text.substr(0, eq));
    line.value = TrimBlanks(text.substr(eq + 1));
    return line;
}

// A final line break adds no empty line: "a" and "a\n" both give one line. A CR stays at the end
// of its line, so WriteString puts untouched lines back with it.
std::vector<std::string> SplitLines(const std::string& content)
{
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::move(line));
    return lines;
}

bool ReadFile(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    content = all.str();
    // An empty file makes the insertion above set a failure flag on all, not on in, so it still
    // counts as read, with empty content.
    return !in.bad();
}

bool IsStorable(std::string_view text)
{
    // ParseLine trims blanks, so text with blanks at its ends would come back different, and a
    // line break would split the entry in two. Empty text passes, which allows empty values.
    return text.find_first_of("\r\n") == std::string_view::npos && TrimBlanks(text).size() == text.size();
}

} // namespace

FileRegistry::FileRegistry(std::string path)
    : m_path(path.empty() ? DefaultPath() : std::move(path))
{
}

std::string FileRegistry::DefaultPath()
{
    const std::string exe = GetExecutablePath();
    const size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/registry.ini";
}

// An entry with nothing after "=" gives an empty string; nullopt means that the file could not be
// read or has no such entry.
std::optional<std::string> FileRegistry::ReadString(const std::string& key, const std::string& name) const
{
    std::string content;
    if (!ReadFile(m_path, content))
        return std::nullopt;
    bool inKey = false;
    for (const std::string& raw : SplitLines(content)) {
        const TLine line = ParseLine(raw);
        if (line.kind == TLine::Kind::Section)
            inKey = line.key == key;
        else if (line.kind == TLine::Kind::Value && inKey && line.name == name)
            return std::string(line.value);
    }
    return std::nullopt;
}

void FileRegistry::WriteString(const std::string& key, const std::string& name, const std::string& value)
{
    if (key.empty() || name.empty() || !IsStorable(key) || !IsStorable(name) || !IsStorable(value)
        || key.find(']') != std::string::npos || name.find('=') != std::string::npos || name.front() == '['
        || name.front() == '#' || name.front() == ';')
        throw ERegistryError("Invalid registry name");

    std::lock_guard guard(m_writeLock);
    std::string content;
    if (!ReadFile(m_path, content) && access(m_path.c_str(), F_OK) == 0)
        throw ERegistryError("Registry write error"); // present but unreadable: never drop its lines
    std::vector<std::string> lines = SplitLines(content);

    const std::string entry = name + "=" + value;
    bool inKey = false;
    bool done = false;
    size_t endOfKey = std::string::npos; // line after the last line of the first matching key
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        const TLine line = ParseLine(lines[i]);
        if (line.kind == TLine::Kind::Section) {
            if (inKey)
                break;
            inKey = line.key == key;
            if (inKey)
                endOfKey = i + 1;
        } else if (inKey) {
            if (line.kind == TLine::Kind::Value && line.name == name) {
                lines[i] = entry;
                done = true;
            } else if (line.kind != TLine::Kind::Other || !TrimBlanks(lines[i]).empty()) {
                endOfKey = i + 1;
            }
        }
    }
    if (!done) {
        if (endOfKey == std::string::npos) {
            if (!lines.empty() && !TrimBlanks(lines.back()).empty())
                lines.emplace_back();
            lines.push_back("[" + key + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(endOfKey), entry);
        }
    }

    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";

    try {
        // Every user reads the installation key; it holds no secret.
        WriteFileAtomically(m_path, out, 0644);
    } catch (const std::system_error&) {
        throw ERegistryError("Registry write error");
    }
}

} // namespace pb
