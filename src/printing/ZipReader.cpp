#include "printing/ZipReader.h"

#include <stdexcept>

namespace pb {

void CheckJobFileName(const std::string&) { throw std::runtime_error("not built yet"); }
uint64_t ExtractBudgetOf(const std::string&) { throw std::runtime_error("not built yet"); }
TZipReader::TZipReader(TStream& stream) : m_stream(stream) { throw std::runtime_error("not built yet"); }
TZipReader::~TZipReader() = default;
bool TZipReader::Contains(const std::string&) const { throw std::runtime_error("not built yet"); }
int64_t TZipReader::Extract(const std::string&, const std::string&, uint64_t) { throw std::runtime_error("not built yet"); }

} // namespace pb
