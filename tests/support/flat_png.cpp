/*
 * Builds a PNG in memory by encoding a single row and feeding copies of it to zlib as often as the
 * height asks. flatPng fills the header fields, compresses the rows in batches, and hands the
 * three parts to appendChunk, which frames each with its length and checksum. Memory use follows
 * the batch and the compressed size, not the picture's area.
 */
#include "support/flat_png.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace quorix::test {

namespace {

void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
    char length[4];
    // The length counts the data alone, while the CRC further down covers type and data together,
    // so the two are taken from different buffers.
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), length);
    png.append(length, 4);
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    char crc[4];
    qToBigEndian<quint32>(static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                                                     static_cast<uInt>(typed.size()))),
                          crc);
    png.append(crc, 4);
}

}  // namespace

QByteArray flatPng(QSize size, QColor colour, bool greyBits) {
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(size.width()), header.data());
    qToBigEndian<quint32>(static_cast<quint32>(size.height()), header.data() + 4);
    header[8] = greyBits ? 1 : 8;  // bit depth
    header[9] = greyBits ? 0 : 2;  // colour type: grey or RGB

    // One row: the filter byte (none), then the pixels.
    std::vector<unsigned char> row(1, 0);
    if (greyBits) {
        // Eight pixels share a byte, rounded up: a width of 9 gives (9 + 7) / 8 = 2 bytes plus the
        // filter byte. Zero bits are black.
        row.resize(1 + (static_cast<std::size_t>(size.width()) + 7) / 8, 0);
    } else {
        for (int x = 0; x < size.width(); ++x) {
            row.push_back(static_cast<unsigned char>(colour.red()));
            row.push_back(static_cast<unsigned char>(colour.green()));
            row.push_back(static_cast<unsigned char>(colour.blue()));
        }
    }
    // Every row is the same: they go to zlib a megabyte at a time.
    const std::size_t rowsAtOnce = std::max<std::size_t>(1, (std::size_t(1) << 20) / row.size());
    std::vector<unsigned char> rows;
    rows.reserve(rowsAtOnce * row.size());
    for (std::size_t i = 0; i < rowsAtOnce; ++i) rows.insert(rows.end(), row.begin(), row.end());
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray compressed;
    std::vector<unsigned char> out(1 << 16);
    std::size_t rowsLeft = static_cast<std::size_t>(size.height());
    while (true) {
        const std::size_t taken = std::min(rowsLeft, rowsAtOnce);
        rowsLeft -= taken;
        const bool last = rowsLeft == 0;
        // Each batch rereads the same buffer from its start, since deflate advances next_in.
        stream.next_in = rows.data();
        stream.avail_in = static_cast<uInt>(taken * row.size());
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            // Z_FINISH belongs to the last batch alone, as it ends the zlib stream. A completely
            // filled output buffer may mean more is pending, so the loop calls again.
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        if (last) break;
    }
    deflateEnd(&stream);

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace quorix::test
