#pragma once

// The fixture of the drawn-document tests on a private cupsd: the sample-driver queue PPD1 (the
// server's default; a derived fixture may add queues) and the printer object over libcups with
// PPD1 selected on A4 for drawing.

#include "GuiApplication.h"
#include "PrivateCups.h"
#include "TempFolder.h"
#include "platform/linux/CupsSpoolApi.h"
#include "printing/printer/OSPrinters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace pb::test {

class TDrawnDocumentsCupsTest : public ::testing::Test {
protected:
    TDrawnDocumentsCupsTest()
        : TDrawnDocumentsCupsTest(Queues())
    {
    }
    /// A fixture whose server has other queues; PPD1 must be among them.
    explicit TDrawnDocumentsCupsTest(const TPrivateCupsOptions& queues)
        : Cups(queues)
    {
    }

    static TPrivateCupsOptions Queues()
    {
        TPrivateCupsOptions options;
        options.driverQueues = { "PPD1" };
        options.defaultQueue = "PPD1";
        return options;
    }
    void SetUp() override
    {
        EnsureGuiApplication();
        Printer.SetPrinter("PPD1");
        Printer.SetRawMode(false);
        Printer.PaperSize().SetPaperName("A4");
    }
    /// The spooled document of job id, kept as the file name in Folder; its path.
    std::string Spooled(uint32_t id, const std::string& name)
    {
        EXPECT_GT(id, 0u) << name;
        const std::string path = Folder / name;
        std::ofstream(path, std::ios::binary) << Cups.SpooledDocument(static_cast<int>(id));
        return path;
    }

    TPrivateCups Cups;
    CupsSpoolApi Spooler;
    TSpoolerPrinter Printer { Spooler };
    TempFolder Folder;
};

} // namespace pb::test
