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
    Q_INIT_RESOURCE(printing_icons);
}

namespace pb {

namespace {

constexpr uint32_t kCupsRemote = 0x2;

struct TIconCache {
    std::vector<std::string> icons; ///< distinct icon texts
    std::vector<std::string> names; ///< queue names, one per printer
    std::vector<std::string> servers; ///< the server of a printer on another server, else ""
    std::vector<int32_t> indexes; ///< per name, the position of its icon in icons
};

std::unique_ptr<TIconCache>& Cache()
{
    static std::unique_ptr<TIconCache> cache;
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
    canvas.fill(Qt::transparent);
    const QPixmap pixmap = icon.pixmap(QSize(edge, edge), 1.0);
    if (!pixmap.isNull()) {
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

int IndexOfName(const TIconCache& cache, const std::string& name, const std::string* server)
{
    for (std::size_t i = 0; i < cache.names.size(); ++i) {
        if (!SameTextLower(cache.names[i], name))
            continue;
        if (server && (cache.servers[i].empty() || !SameTextLower(cache.servers[i], *server)))
            continue;
        return static_cast<int>(i);
    }
    return -1;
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

void LoadPrinterIcons(int sizeClass)
{
    if (!Cache())
        Cache() = std::make_unique<TIconCache>();
    TIconCache& cache = *Cache();
    cache = TIconCache {};
    PrinterInfoSource* source = GetPrinterInfoSource();
    if (!source || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    std::vector<TSpoolPrinterSnapshot> printers;
    try {
        printers = source->Printers(false);
    } catch (const std::exception&) {
        return;
    }
    const int edge = PrinterIconSize(sizeClass);
    const QIcon own = OwnIcon();
    const QIcon local = QIcon::fromTheme(QStringLiteral("printer"), own);
    const QIcon network = QIcon::fromTheme(QStringLiteral("printer-network"), local);
    std::string localText, networkText; // every printer of a kind has the same image
    for (const TSpoolPrinterSnapshot& p : printers) {
        const bool remote = (p.type & kCupsRemote) != 0;
        std::string& text = remote ? networkText : localText;
        if (text.empty())
            text = BytesToBase64(PngOf(remote ? network : local, edge));
        auto it = std::find(cache.icons.begin(), cache.icons.end(), text);
        if (it == cache.icons.end())
            it = cache.icons.insert(cache.icons.end(), text);
        cache.names.push_back(p.name);
        cache.servers.push_back(remote ? UriHost(p.deviceUri) : std::string());
        cache.indexes.push_back(static_cast<int32_t>(it - cache.icons.begin()));
    }
}

std::string GetPrinterIcon(const std::string& printerName)
{
    const TIconCache* cache = Cache().get();
    if (!cache || cache->icons.empty())
        return {};
    int i = -1;
    if (printerName.rfind("\\\\", 0) == 0) {
        const std::size_t slash = printerName.find('\\', 2);
        if (slash == std::string::npos || slash == 2)
            return {};
        const std::string server = printerName.substr(2, slash - 2);
        i = IndexOfName(*cache, printerName.substr(slash + 1), &server);
    } else {
        i = IndexOfName(*cache, printerName, nullptr);
    }
    if (i < 0)
        return {};
    return cache->icons.at(static_cast<std::size_t>(cache->indexes[static_cast<std::size_t>(i)]));
}

bool PrinterIconsEmpty()
{
    const TIconCache* cache = Cache().get();
    return !cache || cache->icons.empty();
}

void FreePrinterIcons()
{
    Cache().reset();
}

} // namespace pb
