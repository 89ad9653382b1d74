#pragma once

// The printer-icon cache of the printer list: each installed printer's icon as Base64 of a PNG
// image, drawn from the desktop's icon theme ("printer", "printer-network" for printers on
// another server) with an icon of our own (Qt resource ":/printing/printer.png") where the theme
// has none. Printers that share an image share one icon text.
//
// Thread: drawing the images (DrawPrinterIconImages) and the process-wide cache (LoadPrinterIcons
// and the calls after it) on the GUI thread only: icons and pixmaps are GUI objects, and the cache
// has no lock. A TPrinterIcons made from drawn images is a plain value for any thread.

#include <string>
#include <vector>

namespace pb {

class PrinterInfoSource;

/// The edge in pixels of a size class: 1 small (16), 2 large (32), 3 extra large (48), 4 jumbo
/// (256); any other value is large.
int PrinterIconSize(int sizeClass);

/// The two images of the icons at one size class, as Base64 of a PNG image: a printer of this
/// computer's and a printer on another server.
struct TPrinterIconImages {
    std::string local, network;
};

/// Draws the two images at the size class's edge; both "" without a GUI application. GUI thread.
TPrinterIconImages DrawPrinterIconImages(int sizeClass);

/// The icon of each printer of the printer information source, from images drawn beforehand.
class TPrinterIcons {
public:
    /// No icons.
    TPrinterIcons() = default;
    /// Every printer of source with the image of its kind, from one read of the printers. No
    /// icons when images holds none, without a source, or when the printers cannot be listed;
    /// never throws. Any thread.
    static TPrinterIcons Read(const TPrinterIconImages& images, PrinterInfoSource* source);

    /// The icon text of a printer; "" when there are no icons or no such printer. A name
    /// "\\server\printer" names the printer whose whole queue name is printer on the server whose
    /// whole host name is server (a printer on another server); any other name is a queue name.
    /// Names and hosts ignore the case of A to Z.
    std::string Icon(const std::string& printerName) const;
    /// Whether there is no icon (none read, or read from no printers).
    bool Empty() const { return m_icons.empty(); }

private:
    int IndexOfName(const std::string& name, const std::string* server) const;

    std::vector<std::string> m_icons; ///< distinct icon texts
    std::vector<std::string> m_names; ///< queue names, one per printer
    std::vector<std::string> m_servers; ///< the server of a printer on another server, else ""
    std::vector<int> m_indexes; ///< per name, the position of its icon in m_icons
};

/// Fills the process-wide cache afresh with every printer of the printer information source
/// (SetPrinterInfoSource), drawn at the size class's edge. Leaves the cache empty when there is
/// no source, no GUI application, or the printers cannot be listed; never throws.
void LoadPrinterIcons(int sizeClass);

/// The icon text of a printer in the cache, as TPrinterIcons::Icon; "" when the cache is empty.
std::string GetPrinterIcon(const std::string& printerName);

/// Whether the cache holds no icon (never filled, freed, or filled from no printers).
bool PrinterIconsEmpty();

/// Empties the cache; the next LoadPrinterIcons fills it again.
void FreePrinterIcons();

} // namespace pb
