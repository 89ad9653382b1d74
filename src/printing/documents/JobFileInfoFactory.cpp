/*
 * Builds file descriptors from JSON in stages: Parse turns text into a JSON value, CreateList
 * walks the array, and CreateJobFileInfo checks the members common to all files before OfType
 * picks the class and reads the members special to it. ByContent steps in when the type number
 * does not settle the class. The first bad element throws, and the descriptors made before it are
 * released with the list, so a caller gets a complete list or none.
 */
#include "printing/documents/JobFileInfoFactory.h"

#include "core/AppUtils.h"
#include "printing/documents/JobFileInfos.h"

#include <FreeImage.h>

#include <stdexcept>

namespace pb {

namespace {

[[noreturn]] void Invalid(const std::string& what)
{
    throw std::runtime_error("FileInfo invalid. " + what);
}

// Works on the common base of the descriptors that have page options, so their cases in OfType
// share it. The range is stored as text and not checked here.
void ReadPages(TJobFileInfoDuplexable& info, const Json& o)
{
    info.ManualDuplex = MemberBool(o, "manual_duplex", false);
    info.Reverse = MemberBool(o, "reverse", false);
    info.DuplexMessage = MemberString(o, "duplex_message");
    info.Range = MemberString(o, "range");
}

uint8_t ReadRotation(const Json& o)
{
    const int32_t rotation = MemberInt(o, "rotation", 0);
    // The check runs on the 32-bit value, before the cast: 256 narrowed first would become 0 and
    // pass as a valid rotation.
    if (rotation < 0 || rotation > 3)
        Invalid("PageRotation out of range");
    return static_cast<uint8_t>(rotation);
}

int32_t ReadSizing(const Json& o)
{
    const int32_t sizing = MemberInt(o, "sizing", 0);
    if (sizing < 0 || sizing > 1)
        Invalid("Sizing out of range");
    return sizing;
}

// The image test comes first, so it wins for a name that both tests accept. A name that neither
// accepts still gets a descriptor, not an error.
std::unique_ptr<TJobFileInfo> ByContent(const std::string& fileName)
{
    if (TJobFileInfoFactory::IsImageFileName(fileName))
        return std::make_unique<TJobFileImageInfo>();
    if (TJobFileInfoFactory::IsDocumentExtension(fileName))
        return std::make_unique<TJobFileDocumentGenericInfo>();
    return std::make_unique<TJobFileGenericInfo>();
}

// For 0 and 2 to 8 the number alone decides the class, even if the name's extension disagrees;
// fileName matters only in the default branch. The result still lacks its name, copies and content
// type, which CreateJobFileInfo fills in.
std::unique_ptr<TJobFileInfo> OfType(int32_t fileType, const std::string& fileName, const Json& o)
{
    switch (fileType) {
    case 0:
        return std::make_unique<TJobFileImageInfo>();
    case 2:
        return std::make_unique<TJobFileDocumentGenericInfo>();
    case 3: {
        auto info = std::make_unique<TJobFileDOCInfo>();
        ReadPages(*info, o);
        info->Password = MemberString(o, "password");
        return info;
    }
    case 4: {
        auto info = std::make_unique<TJobFileXLSInfo>();
        // The bounds are taken unchecked, since the page count is not known yet;
        // TFileWXLS::PrintAll compares them with the converted workbook.
        info->FromPage = MemberInt(o, "from_page", 0);
        info->ToPage = MemberInt(o, "to_page", 0);
        info->Password = MemberString(o, "password");
        return info;
    }
    case 5: {
        auto info = std::make_unique<TJobFilePDFInfo>();
        ReadPages(*info, o);
        info->Grayscale = MemberBool(o, "grayscale", false);
        info->Annotations = MemberBool(o, "annotations", false);
        info->AutoRotate = MemberBool(o, "auto_rotate", false);
        info->AutoCenter = MemberBool(o, "auto_center", false);
        info->Password = MemberString(o, "password");
        info->Rotation = ReadRotation(o);
        info->Sizing = ReadSizing(o);
        return info;
    }
    case 6: {
        auto info = std::make_unique<TJobFileTXTInfo>();
        info->FontName = MemberString(o, "font_name");
        info->Color = MemberString(o, "color", "#000000");
        // A size of 0 or less is accepted here, and TextFontOf then uses the default size. Margins
        // also pass unchecked until the text is laid out.
        info->FontSize = MemberInt(o, "font_size", 10);
        info->MarginLeft = MemberDouble(o, "margin_left", 0.5);
        info->MarginTop = MemberDouble(o, "margin_top", 0.5);
        info->MarginRight = MemberDouble(o, "margin_right", 0.5);
        info->MarginBottom = MemberDouble(o, "margin_bottom", 0.5);
        ReadPages(*info, o);
        info->Bold = MemberBool(o, "bold", false);
        info->Italic = MemberBool(o, "italic", false);
        info->Underline = MemberBool(o, "underline", false);
        info->Strikethrough = MemberBool(o, "strikethrough", false);
        info->Alignment = MemberInt(o, "alignment", 0);
        // 4 is the highest value let through; it is the alignment for which the text layout breaks
        // no lines.
        if (info->Alignment < 0 || info->Alignment > 4)
            Invalid("Alignment out of range");
        info->Orientation = MemberInt(o, "orientation", 0);
        if (info->Orientation < 0 || info->Orientation > 3)
            Invalid("Orientation out of range");
        return info;
    }
    case 7: {
        auto info = std::make_unique<TJobFileGroupInfo>();
        ReadPages(*info, o);
        return info;
    }
    case 8: {
        auto info = std::make_unique<TJobFileTIFInfo>();
        ReadPages(*info, o);
        info->Grayscale = MemberBool(o, "grayscale", false);
        info->AutoRotate = MemberBool(o, "auto_rotate", false);
        info->AutoCenter = MemberBool(o, "auto_center", false);
        info->Rotation = ReadRotation(o);
        info->Sizing = ReadSizing(o);
        return info;
    }
    // Type 1 lands here along with negative numbers and those above 8, so an unknown type is not
    // an error.
    default:
        return ByContent(fileName);
    }
}

} // namespace

TJobFileInfoList TJobFileInfoFactory::Parse(const std::string& jsonText)
{
    return CreateList(ParseJsonOrFail(jsonText, kJobJsonError));
}

TJobFileInfoList TJobFileInfoFactory::CreateList(const Json& array)
{
    if (!array.is_array())
        Invalid("The file list must be a JSON array");
    TJobFileInfoList list;
    for (const Json& element : array) {
        if (!element.is_object())
            Invalid("A file description must be a JSON object");
        list.push_back(CreateJobFileInfo(element));
    }
    return list;
}

std::unique_ptr<TJobFileInfo> TJobFileInfoFactory::CreateJobFileInfo(const Json& object)
{
    const std::string fileName = MemberString(object, "file_name");
    const int32_t contentType = MemberInt(object, "file_content_type", -1);
    const int32_t copies = MemberInt(object, "copies", 0);
    if (fileName.empty())
        Invalid("Must have file_name property");
    // Missing copies were read as 0, so they fail here with the same message as an explicit 0 or a
    // negative count.
    if (copies < 1)
        Invalid("Must have copies property and must be greater than 0");
    if (copies > kMaxCopies)
        Invalid("Copies must not be greater than " + std::to_string(kMaxCopies));
    // A missing type counts as 1, which leaves the choice to the name. As the common checks came
    // first, an element with both a bad copy count and a bad rotation reports the copies.
    std::unique_ptr<TJobFileInfo> info = OfType(MemberInt(object, "file_type", 1), fileName, object);
    info->FileName = fileName;
    info->Copies = copies;
    info->ContentType = contentType;
    return info;
}

bool TJobFileInfoFactory::IsDocumentExtension(const std::string& fileName)
{
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return false;
    // The dot stays in the extension, as in the list below: "report.final.DOCX" gives ".docx". The
    // comparison is for the whole extension, so ".docm" does not match ".doc".
    const std::string extension = LowerAscii(fileName.substr(dot));
    for (const char* known : { ".doc", ".docx", ".rtf", ".xls", ".xlsx", ".ppt", ".pps", ".pptx", ".odt" })
        if (extension == known)
            return true;
    return false;
}

bool TJobFileInfoFactory::IsImageFileName(const std::string& fileName)
{
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(fileName.c_str());
    // FreeImage may know a format without being able to read it; such a name is refused here, and
    // ByContent goes on to its document test.
    return format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format);
}

} // namespace pb
