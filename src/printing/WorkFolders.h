#pragma once

// The work folders that printing makes in the temporary folder, each held while in use
// (core/WorkFolder.h), and the clean-up of those that a process left behind when it died.

#include <cstddef>
#include <string_view>

namespace pb {

/// A print job's files: "pfg" and 32 hexadecimal digits.
inline constexpr std::string_view kJobFolderPrefix = "pfg";
/// A drawn document's PDF: "print." and six letters or digits.
inline constexpr std::string_view kDrawnDocumentFolderPrefix = "print.";
/// An office document converted to PDF.
inline constexpr std::string_view kConvertedFolderPrefix = "converted.";
/// One office conversion: the office program's profile and temporary files.
inline constexpr std::string_view kOfficeFolderPrefix = "office.";

/// Removes this user's printing work folders in the temporary folder that no process holds: those
/// of a process that was killed or crashed, with whatever print data they kept. Those of running
/// instances stay. Returns how many were removed. Called at start, on the GUI thread.
size_t RemoveStaleWorkFolders();

} // namespace pb
