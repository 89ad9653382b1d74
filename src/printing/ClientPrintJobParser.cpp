#include "printing/ClientPrintJobParser.h"

#include "printing/ZipReader.h"

#include <stdexcept>

namespace pb {

TClientPrintJobParser::TClientPrintJobParser(TStream& body) : m_body(body) { throw std::runtime_error("not built yet"); }
TClientPrintJobParser::~TClientPrintJobParser() = default;
std::string TClientPrintJobParser::ExtractFile(const std::string&, int32_t) { throw std::runtime_error("not built yet"); }
void TClientPrintJobParser::RemoveWorkFolder() noexcept {}

} // namespace pb
