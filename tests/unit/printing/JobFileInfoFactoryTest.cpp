// File descriptors from "metadata.json": the class each "file_type" gives, the defaults, the
// error texts and their order, members of the wrong JSON type, and the password decrypted once.

#include "printing/documents/JobFileInfoFactory.h"
#include "FakePrinters.h"
#include "TestDocuments.h"
#include "printing/documents/FileRAW.h"
#include "printing/documents/JobFileInfos.h"

#include <typeinfo>

using namespace pb;
using namespace pb::test;

namespace {

// Returns the message of the exception Parse raises, or an empty string when the JSON is accepted;
// an empty expected text in a table therefore means a valid list.
std::string ErrorText(const std::string& json)
{
    try {
        TJobFileInfoFactory::Parse(json);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

template <typename T> T& As(const std::unique_ptr<TJobFileInfo>& info)
{
    auto* typed = dynamic_cast<T*>(info.get());
    if (!typed)
        throw std::runtime_error(std::string("descriptor is a ") + typeid(*info).name());
    return *typed;
}

TEST(JobFileInfoFactory, EachFileTypeGivesItsClass)
{
    struct Case {
        std::string element;
        const std::type_info& type;
    };
    const Case cases[] = {
        { R"({"file_name":"a.bin","copies":1,"file_type":0})", typeid(TJobFileImageInfo) },
        { R"({"file_name":"a.pdf","copies":1})", typeid(TJobFileGenericInfo) },
        { R"({"file_name":"a.pdf","copies":1,"file_type":1})", typeid(TJobFileGenericInfo) },
        { R"({"file_name":"a.PNG","copies":1,"file_type":1})", typeid(TJobFileImageInfo) },
        { R"({"file_name":"scan.TIFF","copies":1,"file_type":9})", typeid(TJobFileImageInfo) },
        { R"({"file_name":"a.DOCX","copies":1,"file_type":1})", typeid(TJobFileDocumentGenericInfo) },
        { R"({"file_name":"a.odt","copies":1,"file_type":-3})", typeid(TJobFileDocumentGenericInfo) },
        { R"({"file_name":"noextension","copies":1})", typeid(TJobFileGenericInfo) },
        { R"({"file_name":"a.bin","copies":1,"file_type":"5"})", typeid(TJobFileGenericInfo) },
        { R"({"file_name":"a.bin","copies":1,"file_type":2})", typeid(TJobFileDocumentGenericInfo) },
        { R"({"file_name":"a.bin","copies":1,"file_type":3})", typeid(TJobFileDOCInfo) },
        { R"({"file_name":"a.bin","copies":1,"file_type":4})", typeid(TJobFileXLSInfo) },
        { R"({"file_name":"a.pdf","copies":1,"file_type":5})", typeid(TJobFilePDFInfo) },
        { R"({"file_name":"a.bin","copies":1,"file_type":6})", typeid(TJobFileTXTInfo) },
        { R"({"file_name":"a.bin","copies":1,"file_type":7})", typeid(TJobFileGroupInfo) },
        { R"({"file_name":"a.bin","copies":1,"file_type":8})", typeid(TJobFileTIFInfo) },
    };
    for (const Case& c : cases) {
        const TJobFileInfoList list = TJobFileInfoFactory::Parse("[" + c.element + "]");
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(typeid(*list[0]), c.type) << c.element;
    }
}

TEST(JobFileInfoFactory, ErrorTextsAndTheirOrder)
{
    struct Case {
        std::string json, error;
    };
    const std::string name = "FileInfo invalid. Must have file_name property";
    const std::string copies = "FileInfo invalid. Must have copies property and must be greater than 0";
    const Case cases[] = {
        { R"([{"copies":1}])", name },
        { R"([{"file_name":"","copies":1}])", name },
        { R"([{"file_name":7,"copies":1}])", name },
        { R"([{}])", name },
        { R"([{"file_name":"a"}])", copies },
        { R"([{"file_name":"a","copies":0}])", copies },
        { R"([{"file_name":"a","copies":-2}])", copies },
        { R"([{"file_name":"a","copies":"3"}])", copies },
        { R"([{"file_name":"a","copies":10000}])", "FileInfo invalid. Copies must not be greater than 9999" },
        { R"([{"file_name":"a","copies":1e12}])", "FileInfo invalid. Copies must not be greater than 9999" },
        { R"([{"file_name":"a","copies":1,"file_type":5,"rotation":4}])",
            "FileInfo invalid. PageRotation out of range" },
        { R"([{"file_name":"a","copies":1,"file_type":5,"rotation":-1,"sizing":2}])",
            "FileInfo invalid. PageRotation out of range" },
        { R"([{"file_name":"a","copies":1,"file_type":5,"sizing":2}])", "FileInfo invalid. Sizing out of range" },
        { R"([{"file_name":"a","copies":1,"file_type":8,"rotation":9}])",
            "FileInfo invalid. PageRotation out of range" },
        { R"([{"file_name":"a","copies":1,"file_type":8,"sizing":-1}])", "FileInfo invalid. Sizing out of range" },
        { R"([{"file_name":"a","copies":1,"file_type":6,"alignment":5,"orientation":4}])",
            "FileInfo invalid. Alignment out of range" },
        { R"([{"file_name":"a","copies":1,"file_type":6,"orientation":4}])",
            "FileInfo invalid. Orientation out of range" },
        { R"([{"file_name":"a","copies":1},{"copies":1}])", name },
        { R"({"file_name":"a","copies":1})", "FileInfo invalid. The file list must be a JSON array" },
        { R"([3])", "FileInfo invalid. A file description must be a JSON object" },
        { R"([{"file_name":"a","copies":1,"file_type":5,"rotation":3,"sizing":1}])", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorText(c.json), c.error) << c.json;
    EXPECT_NE(ErrorText("[{"), "") << "the JSON reader's own message";
}

TEST(JobFileInfoFactory, DefaultsAndMembers)
{
    const TJobFileInfoList list = TJobFileInfoFactory::Parse(R"([
        {"file_name":"a.txt","copies":2,"file_type":6},
        {"file_name":"b.txt","copies":1,"file_type":6,"font_name":"Liberation Mono","color":"#ff0000","font_size":12.0,
         "margin_left":1,"margin_top":0.25,"bold":true,"italic":"yes","alignment":2,"orientation":1,
         "range":"1-2","manual_duplex":true,"reverse":true,"duplex_message":"Turn"},
        {"file_name":"c.pdf","copies":3,"file_content_type":4,"file_type":5,"grayscale":true,"annotations":true,
         "auto_rotate":true,"auto_center":true,"rotation":3,"sizing":1,"password":"enc"},
        {"file_name":"d.xls","copies":1,"file_type":4,"from_page":2,"to_page":"3","password":"p"},
        {"file_name":"e.tif","copies":1,"file_type":8,"rotation":2,"grayscale":true,"range":"2"}
    ])");
    ASSERT_EQ(list.size(), 5u);
    const auto& plain = As<TJobFileTXTInfo>(list[0]);
    EXPECT_EQ(plain.FileName, "a.txt");
    EXPECT_EQ(plain.Copies, 2);
    // Without "file_content_type" the value is -1, which keeps "not given" apart from 0.
    EXPECT_EQ(plain.ContentType, -1);
    EXPECT_EQ(plain.Color, "#000000");
    EXPECT_EQ(plain.FontSize, 10);
    EXPECT_EQ(plain.FontName, "");
    EXPECT_DOUBLE_EQ(plain.MarginLeft, 0.5);
    EXPECT_DOUBLE_EQ(plain.MarginTop, 0.5);
    EXPECT_DOUBLE_EQ(plain.MarginRight, 0.5);
    EXPECT_DOUBLE_EQ(plain.MarginBottom, 0.5);
    EXPECT_FALSE(plain.Bold || plain.ManualDuplex || plain.Reverse);
    EXPECT_EQ(plain.Alignment, 0);

    const auto& styled = As<TJobFileTXTInfo>(list[1]);
    EXPECT_EQ(styled.FontName, "Liberation Mono");
    EXPECT_EQ(styled.Color, "#ff0000");
    // The JSON has 12.0: a number written with a fraction is accepted for a whole-number member.
    EXPECT_EQ(styled.FontSize, 12);
    EXPECT_DOUBLE_EQ(styled.MarginLeft, 1.0);
    EXPECT_DOUBLE_EQ(styled.MarginTop, 0.25);
    EXPECT_TRUE(styled.Bold);
    EXPECT_FALSE(styled.Italic) << "a string is not a Boolean";
    EXPECT_EQ(styled.Alignment, 2);
    EXPECT_EQ(styled.Orientation, 1);
    EXPECT_EQ(styled.Range, "1-2");
    EXPECT_TRUE(styled.ManualDuplex && styled.Reverse);
    EXPECT_EQ(styled.DuplexMessage, "Turn");

    const auto& pdf = As<TJobFilePDFInfo>(list[2]);
    EXPECT_EQ(pdf.ContentType, 4);
    EXPECT_EQ(pdf.Copies, 3);
    EXPECT_TRUE(pdf.Grayscale && pdf.Annotations && pdf.AutoRotate && pdf.AutoCenter);
    EXPECT_EQ(pdf.Rotation, 3);
    EXPECT_EQ(pdf.Sizing, 1);
    // Parsing stores the password as it came; decryption waits until GetPassword is called.
    EXPECT_EQ(pdf.Password, "enc");
    EXPECT_TRUE(pdf.SupportsPassword());

    const auto& sheet = As<TJobFileXLSInfo>(list[3]);
    EXPECT_EQ(sheet.FromPage, 2);
    EXPECT_EQ(sheet.ToPage, 0) << "a string is not a number";
    EXPECT_EQ(sheet.Password, "p");

    const auto& tif = As<TJobFileTIFInfo>(list[4]);
    EXPECT_EQ(tif.Rotation, 2);
    EXPECT_TRUE(tif.Grayscale);
    EXPECT_EQ(tif.Range, "2");
    EXPECT_TRUE(tif.Password.empty());
    EXPECT_FALSE(tif.SupportsPassword());
}

TEST(JobFileInfoFactory, DocumentExtensions)
{
    for (const char* name :
        { "a.doc", "b.DOCX", "c.rtf", "d.Xls", "e.xlsx", "f.ppt", "g.pps", "h.pptx", "i.odt", "x.y.doc" })
        EXPECT_TRUE(TJobFileInfoFactory::IsDocumentExtension(name)) << name;
    for (const char* name : { "a.pdf", "doc", "a.docm", "a.doc.txt", "a." })
        EXPECT_FALSE(TJobFileInfoFactory::IsDocumentExtension(name)) << name;
}

// Without a password or an event the result is empty and nothing is called. An empty answer is not
// kept, so the next call asks again; the first answer with text is kept, and the counter stays at
// 2 on the call after it.
TEST(JobFileInfo, PasswordIsDecryptedOnceWhenItYieldsText)
{
    TJobFilePDFInfo pdf;
    EXPECT_EQ(pdf.GetPassword(), "") << "no password";
    pdf.Password = "sealed";
    EXPECT_EQ(pdf.GetPassword(), "") << "no decryption event";
    int calls = 0;
    // Captured by reference, so that the test can change the event's answer between two calls.
    std::string answer;
    pdf.OnDecryptPassword = [&](const std::string& encrypted) {
        ++calls;
        EXPECT_EQ(encrypted, "sealed");
        return answer;
    };
    EXPECT_EQ(pdf.GetPassword(), "");
    EXPECT_EQ(calls, 1);
    answer = "secret";
    EXPECT_EQ(pdf.GetPassword(), "secret") << "an empty result is asked for again";
    EXPECT_EQ(pdf.GetPassword(), "secret");
    EXPECT_EQ(calls, 2);

    TJobFileTXTInfo text;
    text.Password = "sealed";
    text.OnDecryptPassword = [&](const std::string&) {
        ++calls;
        return std::string("x");
    };
    EXPECT_EQ(text.GetPassword(), "") << "text documents take no password";
    // The counter is shared with the PDF part above: still 2 means that the text descriptor never
    // called its event.
    EXPECT_EQ(calls, 2);
}

class DescriptorDocumentTest : public FakePrinterTest {
protected:
    void SetUp() override
    {
        // This override hides the base class's SetUp, so it has to be called here, before the
        // members it prepares are used.
        FakePrinterTest::SetUp();
        Spooler.AddPrinter(RawPrinter("Label"));
        Make();
    }
};

TEST_F(DescriptorDocumentTest, TypeWithoutDocumentClassIsNotSupported)
{
    // Text taken out of the registry while the test runs, and put back after it.
    struct TWithoutText {
        // Register returns the factory it replaces, which the destructor puts back. The registry
        // is shared with the other tests, and a destructor restores it on every way out, including
        // the early return of FAIL and an exception.
        TDocumentFactory saved = DocumentTypes().Register(TDocumentType::Text, nullptr);
        ~TWithoutText() { DocumentTypes().Register(TDocumentType::Text, saved); }
    } withoutText;
    const TJobFileInfoList list = TJobFileInfoFactory::Parse(R"([{"file_name":"a.txt","copies":1,"file_type":6}])");
    try {
        // Parsing succeeded although the type has no document class; the error comes only when the
        // document is to be created, and it names the type and the file.
        list[0]->CreateFile(P());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Printing of text files is not supported (a.txt)");
    }
}

TEST_F(DescriptorDocumentTest, RegisteredTypeBuildsItsDocumentOnTheJoinedPath)
{
    TScopedPagesType text { TDocumentType::Text, 1 };
    const TJobFileInfoList list = TJobFileInfoFactory::Parse(R"([{"file_name":"a.txt","copies":1,"file_type":6}])");
    list[0]->Folder = "/tmp/pfg1//";
    const std::unique_ptr<TFileBase> document = list[0]->CreateFile(P());
    EXPECT_EQ(document->FilePath, "/tmp/pfg1/a.txt");
    EXPECT_EQ(&document->JobFileInfo, list[0].get());
    EXPECT_EQ(text.Log(), (std::vector<std::string> { "path:/tmp/pfg1/a.txt" }));
}

} // namespace
