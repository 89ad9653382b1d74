#include "printing/WorkFolders.h"

#include "core/WorkFolder.h"

namespace pb {

size_t RemoveStaleWorkFolders()
{
    return RemoveUnheldFolders(
        { kJobFolderPrefix, kDrawnDocumentFolderPrefix, kConvertedFolderPrefix, kOfficeFolderPrefix });
}

} // namespace pb
