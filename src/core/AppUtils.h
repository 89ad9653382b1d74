#pragma once

// Small routines shared across the program: text, bytes, versions, folders, host facts and
// elevation. None keeps state between calls; all are reentrant and may be called from any thread.
// None throws unless its doc says so.
//
// Folder texts end in "/" where the routine's doc says so.
//
// TextUtils.h: text, ISO 8601 date-times, numbers and addresses in text, URL paths.
// ByteUtils.h: bytes, whole-stream reads, unique file names.
// ProgramInfo.h: version texts, the client information object, the build's edition tests.
// Folders.h: the data, executable and installation folders, and the registry layer.
// HostInfo.h: the current user, the machine's addresses and host name.
// AdminRights.h: administrator rights and the elevation layer.

#include "core/AdminRights.h"
#include "core/ByteUtils.h"
#include "core/Folders.h"
#include "core/HostInfo.h"
#include "core/ProgramInfo.h"
#include "core/TextUtils.h"
