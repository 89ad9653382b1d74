#include "printing/ClientPrintJobGroupParser.h"

#include <stdexcept>

namespace pb {

TClientPrintJobGroupParser::TClientPrintJobGroupParser(std::unique_ptr<TStream> body) : m_body(std::move(body)) { throw std::runtime_error("not built yet"); }
TClientPrintJobGroupParser::~TClientPrintJobGroupParser() = default;
TClientPrintJobGroupParser::TGroupJob TClientPrintJobGroupParser::GetJob(uint32_t) { throw std::runtime_error("not built yet"); }

} // namespace pb
