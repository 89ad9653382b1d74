#include "scanning/ScanPageAssembler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pb {

namespace {

TPageBitmap AllocatePage(int width, int height, int channels)
{
    TPageBitmap bitmap(FreeImage_Allocate(width, height, channels * 8));
    if (!bitmap)
        throw std::runtime_error("Not enough memory for the scanned page");
    if (channels == 1) {
        RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
        for (int i = 0; i < 256; ++i)
            palette[i] = RGBQUAD { BYTE(i), BYTE(i), BYTE(i), 0 };
    }
    return bitmap;
}

// Where a frame's samples go in a FreeImage pixel (blue, green, red in memory on this platform).
int ChannelOffset(TScanFrame format)
{
    switch (format) {
    case TScanFrame::Red:
        return FI_RGBA_RED;
    case TScanFrame::Green:
        return FI_RGBA_GREEN;
    case TScanFrame::Blue:
        return FI_RGBA_BLUE;
    default:
        return 0;
    }
}

} // namespace

void TScanPageAssembler::BeginFrame(const TScanParameters& p)
{
    const bool single = p.format == TScanFrame::Gray || p.format == TScanFrame::Rgb;
    const int samples = p.format == TScanFrame::Rgb ? 3 : 1;
    if (p.depth != 1 && p.depth != 8 && p.depth != 16)
        throw std::runtime_error("Unsupported sample depth " + std::to_string(p.depth));
    if (p.pixelsPerLine <= 0 || p.bytesPerLine <= 0
        || static_cast<int64_t>(p.pixelsPerLine) * samples * p.depth > static_cast<int64_t>(p.bytesPerLine) * 8)
        throw std::runtime_error("Invalid scan line layout");
    const int channels = p.format == TScanFrame::Gray ? 1 : 3;
    if (m_channels == 0) {
        m_width = p.pixelsPerLine;
        m_channels = channels;
        m_lines = p.lines;
        if (m_lines > 0)
            m_bitmap = AllocatePage(m_width, m_lines, m_channels);
    } else if (single || m_channels != 3 || p.pixelsPerLine != m_width) {
        // Only the colour frames of a three-pass page may follow a first frame.
        throw std::runtime_error("Inconsistent frames in one page");
    }
    m_frame = p;
    m_frameLine = 0;
    m_line.clear();
    m_line.reserve(static_cast<size_t>(p.bytesPerLine));
}

void TScanPageAssembler::Write(const uint8_t* data, size_t size)
{
    const size_t lineBytes = static_cast<size_t>(m_frame.bytesPerLine);
    while (size > 0) {
        if (m_line.empty() && size >= lineBytes) {
            // Whole lines straight from the read buffer.
            if (uint8_t* row = Row(m_frameLine))
                ConvertLine(data, row);
            ++m_frameLine;
            data += lineBytes;
            size -= lineBytes;
            continue;
        }
        const size_t take = std::min(size, lineBytes - m_line.size());
        m_line.insert(m_line.end(), data, data + take);
        data += take;
        size -= take;
        if (m_line.size() == lineBytes) {
            if (uint8_t* row = Row(m_frameLine))
                ConvertLine(m_line.data(), row);
            ++m_frameLine;
            m_line.clear();
        }
    }
}

void TScanPageAssembler::EndFrame()
{
    m_height = std::max(m_height, m_frameLine);
    m_line.clear();
}

TPageBitmap TScanPageAssembler::TakePage()
{
    if (m_height == 0)
        throw std::runtime_error("The scanner delivered no image lines");
    if (!m_bitmap) {
        m_bitmap = AllocatePage(m_width, m_height, m_channels);
        const size_t rowBytes = static_cast<size_t>(m_width) * m_channels;
        for (int y = 0; y < m_height; ++y)
            std::memcpy(
                FreeImage_GetScanLine(m_bitmap.get(), m_height - 1 - y), m_grown.data() + rowBytes * y, rowBytes);
        m_grown = {};
    }
    return std::move(m_bitmap);
}

uint8_t* TScanPageAssembler::Row(int y)
{
    if (m_bitmap)
        // Lines beyond the announced height are dropped; FreeImage rows run bottom-up.
        return y < m_lines ? FreeImage_GetScanLine(m_bitmap.get(), m_lines - 1 - y) : nullptr;
    const size_t rowBytes = static_cast<size_t>(m_width) * m_channels;
    if (m_grown.size() < rowBytes * (y + 1))
        m_grown.resize(rowBytes * (y + 1), 0);
    return m_grown.data() + rowBytes * y;
}

void TScanPageAssembler::ConvertLine(const uint8_t* line, uint8_t* row) const
{
    const int samples = m_frame.format == TScanFrame::Rgb ? 3 : 1;
    // In a grey frame of depth 1 a set bit is black; in colour frames it is full intensity.
    const bool inverted = m_frame.format == TScanFrame::Gray;
    auto sample = [&](int index) -> uint8_t {
        switch (m_frame.depth) {
        case 1: {
            const bool bit = (line[index / 8] >> (7 - index % 8)) & 1;
            return bit != inverted ? 255 : 0;
        }
        case 16: {
            uint16_t value;
            std::memcpy(&value, line + 2 * index, sizeof value);
            return static_cast<uint8_t>(value >> 8);
        }
        default:
            return line[index];
        }
    };
    if (m_frame.format == TScanFrame::Gray) {
        for (int x = 0; x < m_width; ++x)
            row[x] = sample(x);
    } else if (m_frame.format == TScanFrame::Rgb) {
        for (int x = 0; x < m_width; ++x) {
            row[3 * x + FI_RGBA_RED] = sample(samples * x);
            row[3 * x + FI_RGBA_GREEN] = sample(samples * x + 1);
            row[3 * x + FI_RGBA_BLUE] = sample(samples * x + 2);
        }
    } else {
        const int offset = ChannelOffset(m_frame.format);
        for (int x = 0; x < m_width; ++x)
            row[3 * x + offset] = sample(x);
    }
}

TPageBitmap ReadScannedPage(ScannerHandle& handle)
{
    TScanPageAssembler assembler;
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        const TScanParameters parameters = handle.Parameters();
        assembler.BeginFrame(parameters);
        while (const size_t n = handle.Read(buffer.data(), buffer.size()))
            assembler.Write(buffer.data(), n);
        assembler.EndFrame();
        if (parameters.lastFrame)
            break;
        handle.Start();
    }
    return assembler.TakePage();
}

} // namespace pb
