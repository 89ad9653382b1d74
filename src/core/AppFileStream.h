#pragma once

#include "core/Stream.h"

namespace pb {

/// A read-only window [start, end) over a base stream, without copying. Offsets are the base's;
/// positions are relative to start. The pair 0, 0 stands for the whole base. The window has no
/// position of its own: it moves the base, so windows over one base share its position. Reads are
/// passed to the base unchanged and are not cut at the window's end; callers bound them by Size().
/// Offsets are 64-bit, so bodies beyond 2 GiB keep their true offsets. The base is borrowed.
class TAppFileStream : public TStream {
public:
    TAppFileStream(TStream& base, int64_t start, int64_t end)
        : m_base(base)
        , m_start(start)
        , m_end(end)
    {
    }

    int64_t GetSize() override;
    /// Windows never change size: throws EStreamError("Stream write error") like Write.
    void SetSize(int64_t size) override;
    int64_t Read(void* buffer, int64_t count) override { return m_base.Read(buffer, count); }
    int64_t Seek(int64_t offset, SeekOrigin origin) override;

    int64_t StartOffset() const { return m_start; }
    int64_t EndOffset() const { return m_end; }

private:
    TStream& m_base;
    int64_t m_start;
    int64_t m_end;
};

} // namespace pb
