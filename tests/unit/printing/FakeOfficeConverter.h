#pragma once

#include "TestPdfs.h"
#include "printing/documents/OfficeConverter.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace pb::test {

/// A converter for tests, installed while it lives: it notes each source and password, runs
/// Meanwhile (what other jobs do while the office program works), then throws Failure when one is
/// set, else writes a PDF of Pages Letter pages ("Converted page N").
class TFakeOfficeConverter : public OfficeConverter {
public:
    TFakeOfficeConverter()
        : m_previous(SetOfficeConverter(this))
    {
    }
    ~TFakeOfficeConverter() override { SetOfficeConverter(m_previous); }
    TFakeOfficeConverter(const TFakeOfficeConverter&) = delete;
    TFakeOfficeConverter& operator=(const TFakeOfficeConverter&) = delete;

    void Convert(const std::string& source, const std::string& password, const std::string& pdfPath) override
    {
        Sources.push_back(source);
        Passwords.push_back(password);
        if (Meanwhile)
            Meanwhile();
        if (Failure)
            std::rethrow_exception(Failure);
        WriteTestPdf(pdfPath, std::vector<TPdfPageSpec>(static_cast<std::size_t>(Pages), TPdfPageSpec { 612, 792 }),
            "Converted page");
    }

    int Pages = 3;
    std::function<void()> Meanwhile;
    std::exception_ptr Failure;
    std::vector<std::string> Sources, Passwords;

private:
    OfficeConverter* m_previous;
};

} // namespace pb::test
