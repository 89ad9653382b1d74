#pragma once

// The WMI printer classes over the spooler's descriptions (PrinterInfoSource): Win32_Printer with
// the properties of the printer record (PrinterRecordOf; the values are taken field by field
// through ForEachPrinterField, so the class and the record share one list of properties),
// Win32_PrinterDriver with one object per driver (version 3 on this platform) and Win32_PrintJob
// with every job the spooler knows, in ascending id order.
//
// Thread: the providers are thread-safe as their source is; every enumeration reads the source
// afresh. Errors: the source's SpoolError reaches the query's caller.

#include "platform/PrinterInfoSource.h"
#include "printing/info/AppTypes.h"
#include "wmi/WmiProvider.h"

#include <memory>
#include <string>
#include <vector>

namespace pb {

/// The WMI value of every field of printer, in field order: null for an absent value, an array
/// of the elements (absent ones null) for the arrays, date-times as WMI writes them
/// ("yyyymmddHHMMSS.mmmmmm+000", the wall-clock value as it stands).
std::vector<TWmiValue> PrinterRecordToWmiValues(const TExtendedInfoPrinter& printer);

/// A WMI class whose objects come from a printer information source (which must outlive it).
class TPrinterSourceProvider : public TWmiProvider {
public:
    explicit TPrinterSourceProvider(PrinterInfoSource& source)
        : m_source(source)
    {
    }

protected:
    PrinterInfoSource& m_source;
};

/// The record's field names, in field order; one object per printer. The paper names
/// (PrinterPaperNames) cost the source a request per printer, so they are read only for a query
/// that reads them and stay empty otherwise.
class TWin32PrinterProvider : public TPrinterSourceProvider {
public:
    using TPrinterSourceProvider::TPrinterSourceProvider;
    std::string ClassName() const override { return "Win32_Printer"; }
    std::vector<std::string> PropertyNames() const override;
    std::vector<std::vector<TWmiValue>> Objects(const std::vector<bool>& needed) override;
};

/// Properties Name ("<driver>,3,Linux"), Version (3) and SupportedPlatform ("Linux"); one object
/// per distinct make and model, in the order the printers name them.
class TWin32PrinterDriverProvider : public TPrinterSourceProvider {
public:
    using TPrinterSourceProvider::TPrinterSourceProvider;
    std::string ClassName() const override { return "Win32_PrinterDriver"; }
    std::vector<std::string> PropertyNames() const override;
    std::vector<std::vector<TWmiValue>> Objects(const std::vector<bool>& needed) override;
};

/// Properties JobId, Name and Document (both the job's title), Owner, Status (the status words
/// joined by ","), StatusMask (the JOB_STATUS bits), Priority, PagesPrinted, Size (bytes, from
/// the spooler's KiB) and TimeSubmitted ("yyyy-mm-ddThh:nn:ss.zzzZ", UTC).
class TWin32PrintJobProvider : public TPrinterSourceProvider {
public:
    using TPrinterSourceProvider::TPrinterSourceProvider;
    std::string ClassName() const override { return "Win32_PrintJob"; }
    std::vector<std::string> PropertyNames() const override;
    std::vector<std::vector<TWmiValue>> Objects(const std::vector<bool>& needed) override;
};

/// Registers the three classes over source (which must outlive their registration).
void RegisterPrinterWmiProviders(TWmiProviders& providers, PrinterInfoSource& source);

} // namespace pb
