#include "core/AppFileStream.h"

namespace pb {

int64_t TAppFileStream::GetSize()
{
    if (m_start != 0 || m_end != 0)
        return m_end - m_start;
    return m_base.Size();
}

void TAppFileStream::SetSize(int64_t)
{
    throw EStreamError("Stream write error");
}

int64_t TAppFileStream::Seek(int64_t offset, SeekOrigin origin)
{
    int64_t basePosition = 0;
    switch (origin) {
    case SeekOrigin::Beginning:
        basePosition = m_base.Seek(m_start + offset, SeekOrigin::Beginning);
        break;
    case SeekOrigin::Current:
        basePosition = m_base.Seek(offset, SeekOrigin::Current);
        break;
    case SeekOrigin::End:
        basePosition
            = m_end != 0 ? m_base.Seek(m_end + offset, SeekOrigin::Beginning) : m_base.Seek(offset, SeekOrigin::End);
        break;
    }
    return basePosition - m_start;
}

} // namespace pb
