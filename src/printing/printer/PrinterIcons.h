#pragma once

// The printer-icon cache of the printer list: each installed printer's icon as Base64 of a PNG
// image, drawn from the desktop's icon theme ("printer", "printer-network" for printers on
// another server) with an icon of our own (Qt resource ":/printing/printer.png") where the theme
// has none. Printers that share an image share one icon text.
//
// Thread: the GUI thread only (icons and pixmaps are GUI objects); there is no lock.

#include <string>

namespace pb {

/// The edge in pixels of a size class: 1 small (16), 2 large (32), 3 extra large (48), 4 jumbo
/// (256); any other value is large.
int PrinterIconSize(int sizeClass);

/// Fills the cache afresh with every printer of the printer information source
/// (SetPrinterInfoSource), drawn at the size class's edge. Leaves the cache empty when there is
/// no source, no GUI application, or the printers cannot be listed; never throws.
void LoadPrinterIcons(int sizeClass);

/// The icon text of a printer; "" when the cache is empty or has no such printer. A name
/// "\\server\printer" names the printer whose whole queue name is printer on the server whose whole
/// host name is server (a printer on another server); any other name is a queue name. Names and
/// hosts ignore the case of A to Z.
std::string GetPrinterIcon(const std::string& printerName);

/// Whether the cache holds no icon (never filled, freed, or filled from no printers).
bool PrinterIconsEmpty();

/// Empties the cache; the next LoadPrinterIcons fills it again.
void FreePrinterIcons();

} // namespace pb
