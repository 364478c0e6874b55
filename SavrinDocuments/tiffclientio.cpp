#include "tiffclientio.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "atomicfile.h"

namespace savrin {

void TiffStream::noteTiffError(const QString& message)
{
    if (_tiffError.isEmpty())
        _tiffError = message;
}

// ------------------------------------------------------------------ file

long long TiffFileStream::read(void* data, size_t len)
{
    return _file.read(data, len);
}

bool TiffFileStream::write(const void* data, size_t len)
{
    return _file.write(data, len);
}

long long TiffFileStream::seek(long long offset, int whence)
{
    return _file.seek(offset, whence);
}

long long TiffFileStream::size() const
{
    return _file.size();
}

// ------------------------------------------------------------------ memory

long long TiffMemoryStream::read(void* data, size_t len)
{
    if (_pos >= _data.size())
        return 0;
    const size_t n = std::min(len, _data.size() - _pos);
    std::memcpy(data, _data.data() + _pos, n);
    _pos += n;
    return static_cast<long long>(n);
}

bool TiffMemoryStream::write(const void* data, size_t len)
{
    if (_pos > _data.max_size() || len > _data.max_size() - _pos)
        return false;
    if (_pos + len > _data.size()) {
        // No exception may pass through libtiff's frames: a failed write.
        try {
            _data.resize(_pos + len);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::memcpy(_data.data() + _pos, data, len);
    _pos += len;
    return true;
}

long long TiffMemoryStream::seek(long long offset, int whence)
{
    const long long base = whence == SEEK_CUR ? static_cast<long long>(_pos) : (whence == SEEK_END ? size() : 0);
    // A position before the start (or past any size) is refused, as a file
    // refuses it.
    if (offset < -base || offset > LLONG_MAX - base)
        return -1;
    _pos = static_cast<size_t>(base + offset);
    return static_cast<long long>(_pos);
}

// ------------------------------------------------------------------ libtiff

namespace {

TiffStream* streamOf(thandle_t h)
{
    return static_cast<TiffStream*>(h);
}

tsize_t clientRead(thandle_t h, tdata_t buf, tsize_t size)
{
    return static_cast<tsize_t>(streamOf(h)->read(buf, static_cast<size_t>(size)));
}
tsize_t clientWrite(thandle_t h, tdata_t buf, tsize_t size)
{
    return streamOf(h)->write(buf, static_cast<size_t>(size)) ? size : -1;
}
toff_t clientSeek(thandle_t h, toff_t off, int whence)
{
    // libtiff's offset type is unsigned: a move backwards comes as its
    // two's complement, which the signed offset gives back.
    const long long r = streamOf(h)->seek(static_cast<long long>(off), whence);
    return r < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(r);
}
int clientClose(thandle_t)
{
    return 0; // the stream belongs to the caller
}
toff_t clientSize(thandle_t h)
{
    return static_cast<toff_t>(streamOf(h)->size());
}
int clientMap(thandle_t, tdata_t*, toff_t*)
{
    return 0; // no mapping: libtiff reads through clientRead
}
void clientUnmap(thandle_t, tdata_t, toff_t) {}

int clientError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    streamOf(user)->noteTiffError(QString("%1: %2").arg(module && *module ? module : "libtiff", text));
    return 1; // handled: nothing on the terminal
}
int clientWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

TIFF* openTiff(const char* name, const char* mode, TiffStream& stream)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, clientError, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, clientWarning, &stream);
    TIFF* tif = TIFFClientOpenExt(name, mode, &stream, clientRead, clientWrite, clientSeek, clientClose, clientSize,
                                  clientMap, clientUnmap, opts);
    // libtiff keeps its own copy of the handlers.
    TIFFOpenOptionsFree(opts);
    return tif;
}

} // namespace savrin
