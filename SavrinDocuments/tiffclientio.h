#pragma once

// libtiff reading and writing through our own byte streams (a document file
// being written, or memory) instead of a file of its own: the client read,
// write, seek, size and close procedures, once for every TIFF the documents
// make. libtiff's messages are kept on the stream, never printed.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tiffio.h>

namespace savrin {

class AtomicFile;

class TiffStream
{
public:
    virtual ~TiffStream() = default;

    // Bytes read at the position (0 at the end, -1 on failure).
    virtual long long read(void* data, size_t len) = 0;
    // All `len` bytes written at the position, or false.
    virtual bool write(const void* data, size_t len) = 0;
    // The new position (whence SEEK_SET, SEEK_CUR or SEEK_END), or -1.
    virtual long long seek(long long offset, int whence) = 0;
    virtual long long size() const = 0;

    // libtiff's first error message on this stream ("module: text"); empty
    // while there was none.
    const QString& tiffError() const { return _tiffError; }
    void noteTiffError(const QString& message);

private:
    QString _tiffError;
};

// A TIFF in an AtomicFile, which stays the caller's. A write the file
// refused (a full disk, a file-size limit) stays recorded in the file, with
// the system's reason in its errorString().
class TiffFileStream final : public TiffStream
{
public:
    explicit TiffFileStream(AtomicFile& file)
        : _file(file)
    {
    }
    long long read(void* data, size_t len) override;
    bool write(const void* data, size_t len) override;
    long long seek(long long offset, int whence) override;
    long long size() const override;

private:
    AtomicFile& _file;
};

// A TIFF in memory.
class TiffMemoryStream final : public TiffStream
{
public:
    long long read(void* data, size_t len) override;
    bool write(const void* data, size_t len) override;
    long long seek(long long offset, int whence) override;
    long long size() const override { return static_cast<long long>(_data.size()); }

    const std::vector<uint8_t>& data() const { return _data; }

private:
    std::vector<uint8_t> _data;
    size_t _pos = 0;
};

// Opens a TIFF on `stream` in `mode` ("r", "w", ...). Null when libtiff
// refuses, with its message in the stream's tiffError(). The stream must
// outlive the TIFF; TIFFClose leaves the stream as it is.
TIFF* openTiff(const char* name, const char* mode, TiffStream& stream);

} // namespace savrin
