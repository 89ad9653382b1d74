#pragma once

// FreeImage, loaded at first use. The program does not link libfreeimage: FreeImageLibrary.cpp
// defines the FreeImage functions that the program calls (those of FreeImage.h, one line each in
// its table) and each one loads the library on its first call and then calls the library's own.
// An idle program so never holds FreeImage and the fifteen image libraries behind it (OpenEXR,
// LibRaw, libtiff, WebP, JPEG XR, OpenJPEG ...). A FreeImage function that the table lacks fails
// at link time; add its line there. The libtiff functions that the TIF document reads frames with
// are defined the same way (found in the libtiff that FreeImage loads), built against tiffio.h.
//
// On loading, FreeImage's messages and those of the TIFF reader behind it (libtiff, which writes
// to standard error unless told otherwise) are routed here: the known-harmless ones are dropped
// (FreeImage asks libtiff for every EXIF tag of a TIFF, and libtiff calls each one it does not
// know an internal error; private tags draw an "unknown field" warning), every other one goes to
// the event log set below as information, and nothing to standard error.
//
// Thread: any. Errors: a FreeImage function throws std::runtime_error when the library cannot be
// loaded (the text names the library and the loader's reason).

namespace pb {

class EventLog;

/// The event log that FreeImage's messages go to; nullptr (the default) drops them. The log must
/// outlive its use here: set it back to nullptr before it goes. Any thread.
void SetFreeImageEventLog(EventLog* log);

} // namespace pb
