/*
 * Loads FreeImage with dlopen when one of its functions is first called, and defines those
 * functions, with the libtiff ones, as forwarders to the loaded library. A call goes from the
 * forwarder through Symbol to Library, which loads once; the address found is then kept in the
 * forwarder for later calls. Messages travel the other way: LoadLibrary installs the two handlers,
 * which build a text and pass it to Report. The handle lives as long as the process, while the
 * event log is borrowed and guarded by one mutex.
 */
#include "core/FreeImageLibrary.h"

#include "platform/EventLog.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <string>

namespace pb {

namespace {

// A static inside the function is built at its first use, so the lock is ready even when a static
// object of another source file causes a message before main.
std::mutex& LogLock()
{
    static std::mutex lock;
    return lock;
}

// Returns a reference, so that one function serves reading and setting. Both need LogLock held.
EventLog*& Log()
{
    static EventLog* log = nullptr;
    return log;
}

void Report(const std::string& text)
{
    // The lock stays held during Write, so that the log cannot be replaced and destroyed halfway
    // through. The mutex is not recursive: a Write that led back here or to SetFreeImageEventLog
    // on the same thread would lock it twice.
    std::lock_guard guard(LogLock());
    if (Log())
        Log()->Write(EventType::Information, text);
}

// libtiff's process-wide handler setters, in the copy that FreeImage loads.
using TiffSetHandler = decltype(&TIFFSetErrorHandler);

// Either sign is enough: the module name alone, or the phrase anywhere in the text. The module may
// be null, so it is tested before strcmp.
bool IsHarmlessTiffMessage(const char* module, const std::string& text)
{
    return (module && std::strcmp(module, "TIFFFieldWithTag") == 0)
        || text.find("Unknown field with tag") != std::string::npos;
}

// Serves as both the error and the warning handler, since libtiff gives the two the same type.
// Errors and warnings therefore look alike in the log.
void OnTiffMessage(const char* module, const char* format, va_list arguments)
{
    char text[1024];
    // A message longer than 1023 characters is cut and still ends in a zero byte. The text is
    // formatted before the filter runs because the filter searches the finished message, not the
    // format.
    std::vsnprintf(text, sizeof text, format, arguments);
    if (IsHarmlessTiffMessage(module, text))
        return;
    // Module "TIFFReadDirectory" with text "bad entry" gives "FreeImage: TIFF: TIFFReadDirectory:
    // bad entry"; a null or empty module leaves out its part.
    Report(std::string("FreeImage: TIFF: ") + (module && *module ? std::string(module) + ": " : "") + text);
}

void* Library();

void OnFreeImageMessage(FREE_IMAGE_FORMAT format, const char* message)
{
    // This call goes through the forwarder below and so through Library(). LoadLibrary must
    // therefore cause no message once it has installed this handler: that would enter the
    // initialisation of Library's static again on the same thread.
    const char* name = FreeImage_GetFormatFromFIF(format);
    // A format without a name drops its prefix, and a null message counts as empty, as a
    // std::string must not be built from null.
    Report(std::string("FreeImage: ") + (name ? std::string(name) + ": " : "") + (message ? message : ""));
}

void* LoadLibrary()
{
    // The major version comes from the header that the forwarders are compiled against, so the
    // library loaded has the matching interface: major version 3 asks for "libfreeimage.so.3".
    const std::string file = "libfreeimage.so." + std::to_string(FREEIMAGE_MAJOR_VERSION);
    // RTLD_NOW resolves the library's functions here, so an unusable library fails at this point
    // and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the lookups of
    // libraries loaded afterwards.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror describes the latest failure and clears it, so it is read once, before any other
        // dl call, and may be null.
        const char* reason = ::dlerror();
        throw std::runtime_error("FreeImage cannot be loaded (" + file + "): " + (reason ? reason : "unknown reason"));
    }
    // The library initialises itself on loading; its messages and libtiff's come here from now on.
    if (auto setOutput
        = reinterpret_cast<decltype(&FreeImage_SetOutputMessage)>(::dlsym(library, "FreeImage_SetOutputMessage")))
        setOutput(OnFreeImageMessage);
    // Looked up through FreeImage's handle, which also covers the libraries it depends on. A
    // setter that is not found is skipped, and loading still succeeds.
    for (const char* setter : { "TIFFSetErrorHandler", "TIFFSetWarningHandler" }) {
        if (auto set = reinterpret_cast<TiffSetHandler>(::dlsym(library, setter)))
            set(OnTiffMessage);
    }
    return library;
}

// Loaded once, on the first call of any FreeImage function, and kept to the end of the process.
void* Library()
{
    // Threads that arrive during the first call wait until loading is done. When LoadLibrary
    // throws, the static stays uninitialised, so the next call tries again.
    static void* const library = LoadLibrary();
    return library;
}

void* Symbol(const char* name)
{
    // Searching by handle finds the library's own function and not the forwarder of the same name
    // in this program, which would call itself without end. The search goes on into the library's
    // dependencies, which is how the TIFF names are found.
    void* address = ::dlsym(Library(), name);
    if (!address)
        throw std::runtime_error(std::string("FreeImage lacks ") + name);
    return address;
}

} // namespace

// Takes the lock that Report holds while writing: once this returns, no write to the former log is
// still running, and its owner may destroy it.
void SetFreeImageEventLog(EventLog* log)
{
    std::lock_guard guard(LogLock());
    Log() = log;
}

} // namespace pb

// The FreeImage functions that the program calls, each forwarding to the library's own. The
// declarations in FreeImage.h give them C linkage, and their definitions here must match them.
#define PB_FREEIMAGE(Return, Name, Parameters, Arguments)                                                              \
    Return DLL_CALLCONV Name Parameters                                                                                \
    {                                                                                                                  \
        static const auto function = reinterpret_cast<decltype(&Name)>(pb::Symbol(#Name));                             \
        return function Arguments;                                                                                     \
    }

// Each forwarder looks up its symbol on its first call and stores the address in a static; if the
// lookup throws, the exception leaves the forwarder and the next call looks again.
// FreeImage_GetWidth(dib), for example, resolves "FreeImage_GetWidth" once and afterwards only
// calls the stored address with dib. Parameters and arguments stand in their own parentheses
// because their commas would otherwise split them into further macro arguments; a function that
// takes nothing passes (void) and ().
PB_FREEIMAGE(BOOL, FreeImage_AcquireMemory, (FIMEMORY * stream, BYTE** data, DWORD* size), (stream, data, size))
PB_FREEIMAGE(FIBITMAP*, FreeImage_Allocate,
    (int width, int height, int bpp, unsigned red, unsigned green, unsigned blue),
    (width, height, bpp, red, green, blue))
PB_FREEIMAGE(void, FreeImage_AppendPage, (FIMULTIBITMAP * bitmap, FIBITMAP* data), (bitmap, data))
PB_FREEIMAGE(void, FreeImage_CloseMemory, (FIMEMORY * stream), (stream))
PB_FREEIMAGE(BOOL, FreeImage_CloseMultiBitmap, (FIMULTIBITMAP * bitmap, int flags), (bitmap, flags))
PB_FREEIMAGE(FIBITMAP*, FreeImage_ConvertTo32Bits, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(FIBITMAP*, FreeImage_ConvertTo8Bits, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(FIBITMAP*, FreeImage_ConvertToGreyscale, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(FIBITMAP*, FreeImage_ConvertToStandardType, (FIBITMAP * src, BOOL scaleLinear), (src, scaleLinear))
PB_FREEIMAGE(FIBITMAP*, FreeImage_Dither, (FIBITMAP * dib, FREE_IMAGE_DITHER algorithm), (dib, algorithm))
PB_FREEIMAGE(BOOL, FreeImage_FIFSupportsReading, (FREE_IMAGE_FORMAT fif), (fif))
PB_FREEIMAGE(BOOL, FreeImage_FIFSupportsNoPixels, (FREE_IMAGE_FORMAT fif), (fif))
PB_FREEIMAGE(BOOL, FreeImage_FillBackground, (FIBITMAP * dib, const void* color, int options), (dib, color, options))
PB_FREEIMAGE(unsigned, FreeImage_GetBPP, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(FREE_IMAGE_COLOR_TYPE, FreeImage_GetColorType, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(unsigned, FreeImage_GetDotsPerMeterX, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(unsigned, FreeImage_GetDotsPerMeterY, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(FREE_IMAGE_FORMAT, FreeImage_GetFIFFromFilename, (const char* filename), (filename))
PB_FREEIMAGE(FREE_IMAGE_FORMAT, FreeImage_GetFileType, (const char* filename, int size), (filename, size))
PB_FREEIMAGE(FREE_IMAGE_FORMAT, FreeImage_GetFileTypeFromMemory, (FIMEMORY * stream, int size), (stream, size))
PB_FREEIMAGE(const char*, FreeImage_GetFormatFromFIF, (FREE_IMAGE_FORMAT fif), (fif))
PB_FREEIMAGE(unsigned, FreeImage_GetHeight, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(FREE_IMAGE_TYPE, FreeImage_GetImageType, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(int, FreeImage_GetPageCount, (FIMULTIBITMAP * bitmap), (bitmap))
PB_FREEIMAGE(RGBQUAD*, FreeImage_GetPalette, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(
    BOOL, FreeImage_GetPixelColor, (FIBITMAP * dib, unsigned x, unsigned y, RGBQUAD* value), (dib, x, y, value))
PB_FREEIMAGE(BOOL, FreeImage_GetPixelIndex, (FIBITMAP * dib, unsigned x, unsigned y, BYTE* value), (dib, x, y, value))
PB_FREEIMAGE(BYTE*, FreeImage_GetScanLine, (FIBITMAP * dib, int scanline), (dib, scanline))
PB_FREEIMAGE(unsigned, FreeImage_GetWidth, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(
    FIBITMAP*, FreeImage_Load, (FREE_IMAGE_FORMAT fif, const char* filename, int flags), (fif, filename, flags))
PB_FREEIMAGE(
    FIBITMAP*, FreeImage_LoadFromMemory, (FREE_IMAGE_FORMAT fif, FIMEMORY* stream, int flags), (fif, stream, flags))
PB_FREEIMAGE(FIBITMAP*, FreeImage_LockPage, (FIMULTIBITMAP * bitmap, int page), (bitmap, page))
PB_FREEIMAGE(FIMEMORY*, FreeImage_OpenMemory, (BYTE * data, DWORD size), (data, size))
PB_FREEIMAGE(FIMULTIBITMAP*, FreeImage_OpenMultiBitmap,
    (FREE_IMAGE_FORMAT fif, const char* filename, BOOL createNew, BOOL readOnly, BOOL keepCacheInMemory, int flags),
    (fif, filename, createNew, readOnly, keepCacheInMemory, flags))
PB_FREEIMAGE(
    FIBITMAP*, FreeImage_Rotate, (FIBITMAP * dib, double angle, const void* background), (dib, angle, background))
PB_FREEIMAGE(BOOL, FreeImage_Save, (FREE_IMAGE_FORMAT fif, FIBITMAP* dib, const char* filename, int flags),
    (fif, dib, filename, flags))
PB_FREEIMAGE(BOOL, FreeImage_SaveToMemory, (FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FIMEMORY* stream, int flags),
    (fif, dib, stream, flags))
PB_FREEIMAGE(void, FreeImage_SetDotsPerMeterX, (FIBITMAP * dib, unsigned resolution), (dib, resolution))
PB_FREEIMAGE(void, FreeImage_SetDotsPerMeterY, (FIBITMAP * dib, unsigned resolution), (dib, resolution))
PB_FREEIMAGE(
    BOOL, FreeImage_SetPixelColor, (FIBITMAP * dib, unsigned x, unsigned y, RGBQUAD* value), (dib, x, y, value))
PB_FREEIMAGE(FIBITMAP*, FreeImage_Threshold, (FIBITMAP * dib, BYTE threshold), (dib, threshold))
PB_FREEIMAGE(void, FreeImage_Unload, (FIBITMAP * dib), (dib))
PB_FREEIMAGE(
    void, FreeImage_UnlockPage, (FIMULTIBITMAP * bitmap, FIBITMAP* data, BOOL changed), (bitmap, data, changed))

// The libtiff functions that the TIF document reads its frames with, found in the libtiff that
// FreeImage loads (one copy of the library in the process, loaded with FreeImage).
PB_FREEIMAGE(void, TIFFClose, (TIFF * tif), (tif))
PB_FREEIMAGE(uint64_t, TIFFGetStrileByteCount, (TIFF * tif, uint32_t strile), (tif, strile))
PB_FREEIMAGE(uint64_t, TIFFGetStrileOffset, (TIFF * tif, uint32_t strile), (tif, strile))
PB_FREEIMAGE(int, TIFFIsTiled, (TIFF * tif), (tif))
PB_FREEIMAGE(uint32_t, TIFFNumberOfStrips, (TIFF * tif), (tif))
PB_FREEIMAGE(uint32_t, TIFFNumberOfTiles, (TIFF * tif), (tif))
PB_FREEIMAGE(TIFF*, TIFFOpenExt, (const char* name, const char* mode, TIFFOpenOptions* options), (name, mode, options))
PB_FREEIMAGE(TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), ())
PB_FREEIMAGE(void, TIFFOpenOptionsFree, (TIFFOpenOptions * options), (options))
PB_FREEIMAGE(void, TIFFOpenOptionsSetErrorHandlerExtR,
    (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
PB_FREEIMAGE(void, TIFFOpenOptionsSetMaxSingleMemAlloc, (TIFFOpenOptions * options, tmsize_t bytes), (options, bytes))
PB_FREEIMAGE(void, TIFFOpenOptionsSetWarningHandlerExtR,
    (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
PB_FREEIMAGE(
    int, TIFFReadScanline, (TIFF * tif, void* buffer, uint32_t row, uint16_t sample), (tif, buffer, row, sample))
PB_FREEIMAGE(
    int, TIFFRGBAImageBegin, (TIFFRGBAImage * image, TIFF* tif, int stop, char* message), (image, tif, stop, message))
PB_FREEIMAGE(void, TIFFRGBAImageEnd, (TIFFRGBAImage * image), (image))
PB_FREEIMAGE(int, TIFFRGBAImageGet, (TIFFRGBAImage * image, uint32_t* raster, uint32_t width, uint32_t height),
    (image, raster, width, height))
PB_FREEIMAGE(int, TIFFRGBAImageOK, (TIFF * tif, char* message), (tif, message))
PB_FREEIMAGE(uint64_t, TIFFScanlineSize64, (TIFF * tif), (tif))
PB_FREEIMAGE(uint64_t, TIFFTileSize64, (TIFF * tif), (tif))
PB_FREEIMAGE(int, TIFFSetDirectory, (TIFF * tif, tdir_t directory), (tif, directory))
PB_FREEIMAGE(int, TIFFVGetFieldDefaulted, (TIFF * tif, uint32_t tag, va_list arguments), (tif, tag, arguments))

int TIFFGetFieldDefaulted(TIFF* tif, uint32_t tag, ...)
{
    // A variable argument list cannot be passed on through the table's fixed argument lists, so it
    // is packed into a va_list for the TIFFVGetFieldDefaulted forwarder. The caller must pass
    // pointers of the types that the tag calls for, since the compiler cannot check them.
    va_list arguments;
    va_start(arguments, tag);
    // The result is kept in a variable so that va_end still runs before the return.
    const int found = TIFFVGetFieldDefaulted(tif, tag, arguments);
    va_end(arguments);
    return found;
}
