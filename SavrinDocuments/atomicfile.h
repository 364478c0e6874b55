#pragma once

// A file that appears under its final name complete or not at all: written
// under a temporary name in the same folder ("." + name + ".XXXXXX.part"),
// renamed into place by commit(). Every failed write is remembered; commit()
// then refuses, and the temporary file is removed. A file not committed is
// removed when the object goes. While the file is written its writer holds
// a lock on it (flock), so that a later run can tell a temporary file of a
// killed writer from one still being written (removeAbandonedTemporaries).

#include <QString>

#include <cstddef>

namespace savrin {

class AtomicFile
{
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file. With overwrite false an existing final
    // file is an error (and is checked again at commit).
    bool open(const QString& finalPath, bool overwrite, QString* error = nullptr);

    // Appends or writes at the current position; false once anything failed.
    bool write(const void* data, size_t len);
    bool writeString(const char* s);
    // Positioning and reading back (libtiff links a multi-page file's
    // directories by going back into it).
    long long seek(long long offset, int whence);
    long long read(void* data, size_t len);
    long long position() const { return _pos; }
    long long size() const { return _size; }

    // Flushes to disk, closes and renames into place. False (and the
    // temporary file removed) when any write failed or the rename did.
    bool commit(QString* error = nullptr);
    // Closes and removes the temporary file.
    void discard();

    bool isOpen() const { return _fd >= 0; }
    bool failed() const { return !_error.isEmpty(); }
    QString errorString() const { return _error; }
    // Records a failure found by a caller (e.g. an encoder's error): the
    // file will not be committed.
    void setError(const QString& error);
    QString finalPath() const { return _finalPath; }
    QString temporaryPath() const { return _tempPath; }

private:
    void fail(const QString& what, int err);
    void closeLock();

    int _fd = -1;
    int _lockFd = -1; // the same open file, closed after the rename: the lock outlives the write fd
    QString _finalPath;
    QString _tempPath;
    QString _error;
    long long _pos = 0;
    long long _size = 0;
    bool _overwrite = false;
};

} // namespace savrin
