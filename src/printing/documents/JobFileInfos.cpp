/*
 * Gives each descriptor class declared in the header its CreateFile, which asks the document-type
 * registry for the document object of one fixed type, passing the printer and the descriptor
 * itself.
 */
#include "printing/documents/JobFileInfos.h"

namespace pb {

// The descriptor must declare CreateFile in its class, and type must be a bare name found in
// TDocumentType, since the macro puts the qualifier before it.
#define PB_DESCRIPTOR_CREATES(descriptor, type)                                                                        \
    std::unique_ptr<TFileBase> descriptor::CreateFile(TPrinter& printer)                                               \
    {                                                                                                                  \
        return DocumentTypes().Create(TDocumentType::type, printer, *this);                                            \
    }

// The two names may differ: TJobFileDOCInfo asks for TDocumentType::Word, TJobFileXLSInfo for
// TDocumentType::Excel.
PB_DESCRIPTOR_CREATES(TJobFileImageInfo, Image)
PB_DESCRIPTOR_CREATES(TJobFileDocumentGenericInfo, DocumentGeneric)
PB_DESCRIPTOR_CREATES(TJobFileDOCInfo, Word)
PB_DESCRIPTOR_CREATES(TJobFileXLSInfo, Excel)
PB_DESCRIPTOR_CREATES(TJobFilePDFInfo, Pdf)
PB_DESCRIPTOR_CREATES(TJobFileTXTInfo, Text)
PB_DESCRIPTOR_CREATES(TJobFileGroupInfo, Group)
PB_DESCRIPTOR_CREATES(TJobFileTIFInfo, Tif)
PB_DESCRIPTOR_CREATES(TJobFileGenericInfo, Generic)

#undef PB_DESCRIPTOR_CREATES

} // namespace pb
