/*
 * Draws one picture for local and one for remote printers, encodes both as Base64 PNG and assigns
 * one to each listed printer. LoadPrinterIcons draws them, lets TPrinterIcons::Read build the
 * table and puts it in the process-wide cache that the lookup functions use. In the table, names,
 * servers and indexes run in parallel: one position in all three is one printer, and its index
 * leads to the shared icon text.
 */
#include "printing/printer/PrinterIcons.h"

#include "core/AppUtils.h"
#include "platform/PrinterInfoSource.h"
#include "printing/info/PrinterSnapshot.h"
#include "printing/printer/PrinterInfo.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

// The fallback icon lives in this static library's resources; the registration must run before
// the first use, whatever the linker kept.
static void InitPrinterIconResources()
{
    // Qt requires this macro to be used outside any namespace, which is why the function stands at
    // global scope.
    Q_INIT_RESOURCE(printing_icons);
}

namespace pb {

namespace {

constexpr uint32_t kCupsRemote = 0x2;

// Null until the first LoadPrinterIcons and again after FreePrinterIcons, so readers test the
// pointer before using it.
std::unique_ptr<TPrinterIcons>& Cache()
{
    static std::unique_ptr<TPrinterIcons> cache;
    return cache;
}

QIcon OwnIcon()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        InitPrinterIconResources();
    }
    return QIcon(QStringLiteral(":/printing/printer.png"));
}

/// The PNG bytes of icon drawn at exactly edge x edge pixels (a smaller image is scaled up,
/// keeping its proportions, and centred).
std::string PngOf(const QIcon& icon, int edge)
{
    QImage canvas(edge, edge, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels; without the fill, the border around a non-square icon
    // would be noise.
    canvas.fill(Qt::transparent);
    const QPixmap pixmap = icon.pixmap(QSize(edge, edge), 1.0);
    if (!pixmap.isNull()) {
        // QIcon may return a smaller pixmap than asked for, but does not enlarge one. A 48 x 24
        // pixmap at edge 256 becomes 256 x 128 and is drawn at y 64. The painter ends with this
        // block, before the canvas is saved.
        const QImage image = pixmap.toImage().scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&canvas);
        painter.drawImage((edge - image.width()) / 2, (edge - image.height()) / 2, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    canvas.save(&buffer, "PNG");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

int PrinterIconSize(int sizeClass)
{
    switch (sizeClass) {
    case 1:
        return 16;
    case 3:
        return 48;
    case 4:
        return 256;
    default:
        return 32;
    }
}

TPrinterIconImages DrawPrinterIconImages(int sizeClass)
{
    // Pixmaps need a QGuiApplication. The cast also yields null when there is no application
    // object or only a console one.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const int edge = PrinterIconSize(sizeClass);
    const QIcon own = OwnIcon();
    const QIcon local = QIcon::fromTheme(QStringLiteral("printer"), own);
    // The fallbacks are chained: a theme without a network icon gives the local one, and a theme
    // with neither gives our own.
    const QIcon network = QIcon::fromTheme(QStringLiteral("printer-network"), local);
    return { BytesToBase64(PngOf(local, edge)), BytesToBase64(PngOf(network, edge)) };
}

TPrinterIcons TPrinterIcons::Read(const TPrinterIconImages& images, PrinterInfoSource* source)
{
    TPrinterIcons icons;
    if (images.local.empty() || images.network.empty() || !source)
        return icons;
    std::vector<TSpoolPrinterSnapshot> printers;
    try {
        printers = source->Printers(false);
    } catch (const std::exception&) {
        return icons;
    }
    for (const TSpoolPrinterSnapshot& p : printers) {
        const bool remote = (p.type & kCupsRemote) != 0;
        const std::string& text = remote ? images.network : images.local;
        // Compares the whole texts, so when the theme gives the same picture for both kinds, a
        // single entry serves every printer.
        auto it = std::find(icons.m_icons.begin(), icons.m_icons.end(), text);
        if (it == icons.m_icons.end())
            it = icons.m_icons.insert(icons.m_icons.end(), text);
        icons.m_names.push_back(p.name);
        icons.m_servers.push_back(remote ? UriHost(p.deviceUri) : std::string());
        icons.m_indexes.push_back(static_cast<int>(it - icons.m_icons.begin()));
    }
    return icons;
}

int TPrinterIcons::IndexOfName(const std::string& name, const std::string* server) const
{
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (!SameTextLower(m_names[i], name))
            continue;
        // A printer with an empty server entry cannot match a name that gives a server. Without a
        // server, the first printer with the queue name wins, remote ones included.
        if (server && (m_servers[i].empty() || !SameTextLower(m_servers[i], *server)))
            continue;
        return static_cast<int>(i);
    }
    return -1;
}

std::string TPrinterIcons::Icon(const std::string& printerName) const
{
    if (m_icons.empty())
        return {};
    int i = -1;
    if (printerName.rfind("\\\\", 0) == 0) {
        // For "\\srv\office" the search from position 2 finds the backslash at 5, giving server
        // "srv" and printer "office". A backslash at 2 means an empty server name.
        const std::size_t slash = printerName.find('\\', 2);
        if (slash == std::string::npos || slash == 2)
            return {};
        const std::string server = printerName.substr(2, slash - 2);
        i = IndexOfName(printerName.substr(slash + 1), &server);
    } else {
        i = IndexOfName(printerName, nullptr);
    }
    if (i < 0)
        return {};
    return m_icons.at(static_cast<std::size_t>(m_indexes[static_cast<std::size_t>(i)]));
}

void LoadPrinterIcons(int sizeClass)
{
    PrinterInfoSource* source = GetPrinterInfoSource();
    // Nothing is drawn for a cache that stays empty anyway.
    Cache() = std::make_unique<TPrinterIcons>(
        source ? TPrinterIcons::Read(DrawPrinterIconImages(sizeClass), source) : TPrinterIcons());
}

std::string GetPrinterIcon(const std::string& printerName)
{
    return Cache() ? Cache()->Icon(printerName) : std::string();
}

bool PrinterIconsEmpty()
{
    return !Cache() || Cache()->Empty();
}

void FreePrinterIcons()
{
    Cache().reset();
}

} // namespace pb
