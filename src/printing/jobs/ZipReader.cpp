/*
 * Reads one ZIP archive through libzip and writes single entries to disk. The constructor wraps
 * the borrowed stream in a TSource, whose Callback answers libzip's open, seek, read and stat
 * commands by way of Handle. Extract then checks the name, looks it up, and pumps decompressed
 * chunks through WriteAll into a new descriptor. Every call on the archive can come back into the
 * callback, so the stream and the TSource must live as long as the archive does.
 */
#include "printing/jobs/ZipReader.h"

#include "core/FileUtils.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace pb {

namespace {

constexpr size_t kChunk = 1 << 16;

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Writes all of count bytes to fd; false with errno set when the file system refuses.
bool WriteAll(int fd, const char* data, size_t count)
{
    // One write may take fewer bytes than asked, so the loop advances past what was taken and
    // tries the rest; an interrupted call is simply repeated.
    while (count > 0) {
        const ssize_t put = ::write(fd, data, count);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

// Kept apart from the throwing function because Extract, once its output file is open, must clean
// up before it throws the same text.
std::string TooLargeText(const std::string& name, uint64_t limit)
{
    return name + " is too large to extract: the limit is " + std::to_string(limit) + " bytes";
}

} // namespace

void CheckJobFileName(const std::string& name)
{
    // The cast to unsigned char matters: isalpha is undefined for the negative values that a plain
    // char can hold.
    bool valid = !name.empty() && !IsSeparator(name.front())
        && !(name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
    // Walks the components between separators. For "a/../b" the second round has begin 2 and end
    // 4, sees ".." and stops. The bound is <= so that the piece after a trailing separator is
    // looked at too; empty pieces pass.
    for (size_t begin = 0; valid && begin <= name.size();) {
        size_t end = begin;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        const std::string_view component(name.data() + begin, end - begin);
        valid = component != "." && component != "..";
        // At the last component end equals name.size(), so begin becomes size + 1 and ends the
        // loop.
        begin = end + 1;
    }
    if (!valid)
        throw std::runtime_error("Invalid file name in the job: " + name);
}

void ThrowTooLargeToExtract(const std::string& name, uint64_t limit)
{
    throw std::runtime_error(TooLargeText(name, limit));
}

// The state of the libzip source over the borrowed stream. The position is our own: the stream
// may be a window whose base other windows move, so every read seeks first.
struct TZipReader::TSource {
    TStream& stream;
    int64_t size = 0;
    int64_t position = 0;
    zip_error_t error {};

    explicit TSource(TStream& s)
        : stream(s)
    {
        zip_error_init(&error);
    }
    ~TSource() { zip_error_fini(&error); }

    static zip_int64_t Callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto& self = *static_cast<TSource*>(userdata);
        // No exception may cross libzip's C frames: stream errors become libzip read errors.
        try {
            return self.Handle(data, length, command);
        } catch (const std::exception&) {
            // The error is kept in the source, from where libzip fetches it with ZIP_SOURCE_ERROR
            // after seeing -1.
            zip_error_set(&self.error, ZIP_ER_READ, EIO);
            return -1;
        }
    }

    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // The window does not cut reads at its end: bound them by its size.
            int64_t count
                = std::min<int64_t>(static_cast<int64_t>(std::min<zip_uint64_t>(length, INT64_MAX)), size - position);
            // Zero tells libzip that the data has ended, which is the answer once position has
            // reached size.
            if (count <= 0)
                return 0;
            stream.SetPosition(position);
            auto* out = static_cast<char*>(data);
            int64_t done = 0;
            // The stream may deliver less than asked, so reading goes on until count is met or it
            // yields nothing; position then moves only by what arrived.
            while (done < count) {
                const int64_t got = stream.Read(out + done, count - done);
                if (got <= 0)
                    break;
                done += got;
            }
            position += done;
            return done;
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->size = static_cast<zip_uint64_t>(size);
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error, data, length);
        case ZIP_SOURCE_SEEK: {
            // Resolves libzip's offset and origin against position and size. A target outside the
            // data gives -1 with error filled in, and position stays as it was.
            const zip_int64_t to = zip_source_seek_compute_offset(
                static_cast<zip_uint64_t>(position), static_cast<zip_uint64_t>(size), data, length, &error);
            if (to < 0)
                return -1;
            position = to;
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return position;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_SEEKABLE;
        default:
            zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

TZipReader::TZipReader(TStream& stream)
    : m_source(std::make_unique<TSource>(stream))
{
    m_source->size = stream.Size();
    zip_error_t error;
    zip_error_init(&error);
    // libzip keeps the raw TSource pointer, which stays valid because the object is on the heap
    // and owned by m_source.
    zip_source_t* source = zip_source_function_create(&TSource::Callback, m_source.get(), &error);
    if (source)
        m_archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!m_archive) {
        // Copied into a string first, since zip_error_fini releases the text.
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        // A failed open leaves the source with the caller; a successful one hands it to the
        // archive.
        if (source)
            zip_source_free(source);
        throw std::runtime_error(message);
    }
    zip_error_fini(&error);
}

TZipReader::~TZipReader()
{
    // Discarding frees the source too, which calls the callback once more; m_source is still
    // alive, as members are destroyed after this body.
    zip_discard(m_archive);
}

bool TZipReader::Contains(const std::string& name) const
{
    return zip_name_locate(m_archive, name.c_str(), 0) >= 0;
}

int64_t TZipReader::Extract(const std::string& name, const std::string& folder, uint64_t maxBytes)
{
    CheckJobFileName(name);
    const zip_int64_t index = zip_name_locate(m_archive, name.c_str(), 0);
    if (index < 0)
        return -1;
    std::string relative = name;
    // The lookup above used the name as given; only the path on disk is normalised, so "a\b.pdf"
    // lands in "a/b.pdf".
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string path = JoinPath(folder, relative);
    // An entry that says it is too large is refused unread; an older file of that name does not
    // stay behind as if it were this one.
    zip_stat_t st;
    if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
        && st.size > maxBytes) {
        ::unlink(path.c_str());
        ThrowTooLargeToExtract(name, maxBytes);
    }
    if (const size_t slash = relative.find_last_of('/'); slash != std::string::npos)
        MakePrivateFolders(JoinPath(folder, relative.substr(0, slash)));

    // Opened before the output file, so an entry that libzip cannot open does not truncate an
    // existing file.
    zip_file_t* entry = zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), 0);
    if (!entry)
        throw std::runtime_error("Cannot extract " + name + ": " + zip_strerror(m_archive));
    const int fd = OpenFileInFolder(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        // Saved at once, because zip_fclose may change errno.
        const int error = errno;
        zip_fclose(entry);
        throw std::runtime_error("Cannot create " + name + " in the work folder: " + std::strerror(error));
    }
    // Whatever goes wrong from here on, no partial file stays behind.
    const auto fail = [&](const std::string& message) {
        // Null once the entry has been closed, so that it is not closed twice.
        if (entry)
            zip_fclose(entry);
        ::close(fd);
        ::unlink(path.c_str());
        throw std::runtime_error(message);
    };
    std::vector<char> buffer(kChunk);
    uint64_t written = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
        // The message is built before fail runs, while entry is still open to be asked for its
        // error.
        if (got < 0)
            fail("Cannot extract " + name + ": " + zip_file_strerror(entry));
        if (got == 0)
            break;
        // Counted before writing, so the chunk that crosses the limit never reaches the file. With
        // maxBytes 100000 and full chunks, 65536 passes and 131072 is refused; exactly maxBytes is
        // allowed.
        written += static_cast<uint64_t>(got);
        // The sizes in the archive may lie: the bytes that come out are what counts.
        if (written > maxBytes)
            fail(TooLargeText(name, maxBytes));
        if (!WriteAll(fd, buffer.data(), static_cast<size_t>(got)))
            fail("Cannot write " + name + " in the work folder: " + std::strerror(errno));
    }
    // Closing the entry checks its CRC.
    const int closed = zip_fclose(entry);
    entry = nullptr;
    if (closed != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, closed);
        const std::string message = "Cannot extract " + name + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        fail(message);
    }
    // A delayed write error can surface only here. The descriptor is already given up, so this
    // path removes the file itself instead of calling fail, which would close it again.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw std::runtime_error("Cannot write " + name + " in the work folder: " + std::strerror(error));
    }
    // An empty entry gives 0, distinct from the -1 of a missing one.
    return static_cast<int64_t>(written);
}

} // namespace pb
