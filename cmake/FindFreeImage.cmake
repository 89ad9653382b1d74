# FreeImage (Debian's libfreeimage-dev ships neither a CMake package nor a pkg-config file).
# Looked up once, from the top-level CMakeLists.txt; every target that reads or writes pictures
# links FreeImage::FreeImage, which carries the header folder only: nothing links the library,
# core/FreeImageLibrary.cpp loads it at first use and defines the functions the program calls.
# The library must still be there, since the program needs it at run time.
#
# Cache: FreeImage_INCLUDE_DIR, FreeImage_LIBRARY. Result: FreeImage_FOUND, FreeImage::FreeImage.

find_path(FreeImage_INCLUDE_DIR FreeImage.h)
find_library(FreeImage_LIBRARY NAMES freeimage)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FreeImage REQUIRED_VARS FreeImage_LIBRARY FreeImage_INCLUDE_DIR)

if(FreeImage_FOUND AND NOT TARGET FreeImage::FreeImage)
  add_library(FreeImage::FreeImage INTERFACE IMPORTED)
  set_target_properties(FreeImage::FreeImage PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${FreeImage_INCLUDE_DIR}")
endif()
mark_as_advanced(FreeImage_INCLUDE_DIR FreeImage_LIBRARY)
