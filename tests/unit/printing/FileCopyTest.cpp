// A file handed on in chunks, once per copy: the chunk sizes the network printer and the ports
// rely on, and the file errors.

#include "printing/kinds/FileCopy.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pb;
using namespace pb::test;

namespace {

// Each copy starts again at the first byte and does not fill up the last chunk of the copy before:
// 10485761 bytes give a full chunk and 1 byte, twice. A length that divides evenly has no empty
// chunk at its end, and an empty file gives no call at all.
TEST(FileChunks, ChunkSizesPerCopy)
{
    struct Case {
        std::size_t fileSize, chunk;
        int copies;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        { 10485761, 10485760, 2, { 10485760, 1, 10485760, 1 } },
        { 3, 10485760, 2, { 3, 3 } },
        { 0, 1024, 2, {} },
        { 2048, 1024, 1, { 1024, 1024 } },
        { 2049, 1024, 1, { 1024, 1024, 1 } },
    };
    TempFolder folder;
    for (const Case& c : cases) {
        std::string data(c.fileSize, '\0');
        // Letters that depend on the position show a chunk sent twice or out of place: 1024 % 26
        // is 10, so the second chunk starts with k, not a.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>('a' + i % 26);
        // The temporary stream is flushed and closed at the end of this statement, before the file
        // is opened for reading.
        std::ofstream(folder / "data", std::ios::binary | std::ios::trunc) << data;
        TFileChunks file(folder / "data", c.chunk);
        EXPECT_EQ(file.Size(), c.fileSize);
        std::vector<std::size_t> sizes;
        std::string received;
        file.Copy(c.copies, [&](const char* bytes, std::size_t size) {
            sizes.push_back(size);
            received.append(bytes, size);
        });
        EXPECT_EQ(sizes, c.sizes) << c.fileSize;
        std::string expected;
        for (int i = 0; i < c.copies; ++i)
            expected += data;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing strings of about 20 MB.
        EXPECT_TRUE(received == expected) << c.fileSize << ": every copy from the first byte";
    }
}

TEST(FileChunks, MissingFileIsTheFileError)
{
    TempFolder folder;
    try {
        TFileChunks file(folder / "absent", 1024);
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + (folder / "absent") + "\". No such file or directory");
    }
}

} // namespace
