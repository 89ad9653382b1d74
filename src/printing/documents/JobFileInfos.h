#pragma once

// The descriptor classes of the document types: what "metadata.json" says about one file of each
// type. Each builds its document object through the document-type registry (DocumentTypes.h), so
// a type prints once its document class is registered. Raw data has its own descriptor
// (FileRAW.h).
//
// Thread: the GUI thread. Errors: CreateFile throws the registry's "not supported" error for a
// type without a document class.

#include "printing/documents/DocumentTypes.h"
#include "printing/documents/FileBase.h"

#include <cstdint>
#include <string>

namespace pb {

/// "file_type" 0, or a file whose name the image library reads.
class TJobFileImageInfo : public TJobFileInfo {
public:
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

/// "file_type" 2, or an office document extension: printed through the shell.
class TJobFileDocumentGenericInfo : public TJobFileInfo {
public:
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

/// "file_type" 3: a Word document.
class TJobFileDOCInfo : public TJobFileInfoDuplexable {
public:
    bool SupportsPassword() const override { return true; }
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

/// "file_type" 4: an Excel workbook.
class TJobFileXLSInfo : public TJobFileInfo {
public:
    int32_t FromPage = 0;
    int32_t ToPage = 0;
    bool SupportsPassword() const override { return true; }
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

/// "file_type" 5: a PDF document.
class TJobFilePDFInfo : public TJobFileInfoDuplexable {
public:
    bool Grayscale = false;
    bool Annotations = false;
    bool AutoRotate = false;
    bool AutoCenter = false;
    uint8_t Rotation = 0; ///< 0 to 3
    int32_t Sizing = 0; ///< 0 to 1
    bool SupportsPassword() const override { return true; }
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

/// "file_type" 6: plain text.
class TJobFileTXTInfo : public TJobFileInfoDuplexable {
public:
    int32_t Alignment = 0; ///< 0 to 4
    std::string FontName;
    int32_t FontSize = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strikethrough = false;
    std::string Color;
    double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0; ///< inches
    int32_t Orientation = 0; ///< 0 to 3
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

/// "file_type" 7: a group of files printed as one.
class TJobFileGroupInfo : public TJobFileInfoDuplexable {
public:
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

/// "file_type" 8: a (multi-page) TIF picture.
class TJobFileTIFInfo : public TJobFileInfoDuplexable {
public:
    bool Grayscale = false;
    bool AutoRotate = false;
    bool AutoCenter = false;
    uint8_t Rotation = 0; ///< 0 to 3
    int32_t Sizing = 0; ///< 0 to 1
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

/// Any other file: handed to the spooler for it to recognise.
class TJobFileGenericInfo : public TJobFileInfo {
public:
    std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

} // namespace pb
