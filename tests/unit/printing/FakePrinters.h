#pragma once

#include "GuiApplication.h"
#include "platform/fake/FakeSpoolApi.h"
#include "printing/printer/OSPrinters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pb::test {

/// A printer with a driver: three papers with 4.23 mm margins, three trays, 300 dpi.
inline FakeSpoolApi::Printer DriverPrinter(const std::string& name)
{
    FakeSpoolApi::Printer p;
    p.info = { name, "Generic PostScript Printer", "socket://127.0.0.1:9100" };
    p.papers = {
        { "Letter", "na_letter_8.5x11in", 21590, 27940, 423, 423, 423, 423 },
        { "A4", "iso_a4_210x297mm", 21000, 29700, 423, 423, 423, 423 },
        { "Legal", "na_legal_8.5x14in", 21590, 35560, 423, 423, 423, 423 },
    };
    p.bins = { { "Automatic", "auto" }, { "Top", "top" }, { "Manual", "manual" } };
    p.defaults.paperKey = "na_letter_8.5x11in";
    p.defaults.bin = "auto";
    p.defaults.sides = "one-sided";
    p.defaults.copies = 1;
    p.defaults.maxCopies = 9999;
    p.defaults.xdpi = p.defaults.ydpi = 300;
    return p;
}

/// A raw queue: no papers, trays or resolution.
inline FakeSpoolApi::Printer RawPrinter(const std::string& name)
{
    FakeSpoolApi::Printer p;
    p.info = { name, "Local Raw Printer", "socket://127.0.0.1:9101" };
    p.defaults.sides = "one-sided";
    p.defaults.maxCopies = 9999;
    return p;
}

/// The fake spooler with a printer object over it; debug lines are kept in DebugLines.
class FakePrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        SetPrinterDebugLog([this](const std::string& line) { DebugLines.push_back(line); });
    }
    void TearDown() override { SetPrinterDebugLog(nullptr); }

    /// A new printer object over the fake (call after the printers are set up).
    TSpoolerPrinter& Make()
    {
        m_printer = std::make_unique<TSpoolerPrinter>(Spooler);
        return *m_printer;
    }
    TSpoolerPrinter& P() { return *m_printer; }
    /// The working device mode of the selected printer (fails the test when there is none).
    TDevMode& Mode()
    {
        TDevMode* mode = nullptr;
        EXPECT_TRUE(m_printer->GetCurrentDevMode(mode));
        return *mode;
    }

    FakeSpoolApi Spooler;
    std::vector<std::string> DebugLines;

private:
    std::unique_ptr<TSpoolerPrinter> m_printer;
};

/// Runs fn and returns the EPrinter text it raised ("" when none).
template <typename Fn> std::string ErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const EPrinter& e) {
        return e.what();
    }
    return {};
}

} // namespace pb::test
