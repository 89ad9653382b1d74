#pragma once

// Pieces that every libcups user in this folder shares: connections, the last error as a
// SpoolError, owning handles, and the paper and tray lists of a destination (one rule for the
// printer object's papers and trays and those the printer descriptions name).
//
// Thread: libcups keeps its last error per thread; a connection is used by one thread at a time.

#include "platform/SpoolApi.h"

#include <cups/cups.h>

#include <memory>
#include <string>
#include <vector>

namespace pb::cups {

/// The calling thread's last libcups error, with its status number.
SpoolError LastError();

/// A new connection to the print server that cupsServer() names. Throws SpoolError.
http_t* Connect();

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpCloser>;

struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestFree>;

struct DestInfoFree {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using DestInfoPtr = std::unique_ptr<cups_dinfo_t, DestInfoFree>;

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

/// The first resolution of attr in dots per inch (dots per centimetre converted), as x and y.
void ResolutionDpi(ipp_attribute_t* attr, int& x, int& y);

/// text, or "" for null.
std::string Text(const char* text);

/// The papers of a destination: name = the PWG table's legacy name ("A4"), else the media key;
/// the nominal size where the table knows the key; of equal names the first with margins.
std::vector<TSpoolPaper> DestPapers(http_t* http, cups_dest_t* dest, cups_dinfo_t* info);
/// The trays of a destination (media-source-supported): name = the localized name where the
/// destination gives one, else the keyword.
std::vector<TSpoolBin> DestBins(http_t* http, cups_dest_t* dest, cups_dinfo_t* info);
/// The default resolution of a destination (printer-resolution-default) in dots per inch as x
/// and y; both stay as they are when it names none.
void DestResolution(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, int& x, int& y);
/// Whether sides-supported of a destination holds a two-sided value.
bool DestTwoSided(http_t* http, cups_dest_t* dest, cups_dinfo_t* info);

} // namespace pb::cups
