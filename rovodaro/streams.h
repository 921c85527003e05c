// rovodaro/streams.h
//
// Byte streams over files.
//
// TAbstractStream  the interface: write, read, resize, seek, tell, sync.
// TFileStream      a stream on a file: on an open handle that it does not own,
//                  or on a path that it opens (and owns) with a mode.
// TBufferedStream  buffers the writes to another stream in a block of a
//                  given size; reads, seeks, size changes and syncs flush it
//                  first.
//
// Every operation returns a base::PlatformFileError: 0 for success, else a
// negative errno value (-EIO, -ENOSPC, ...), on every system (see below). A
// short transfer of the system is continued until all bytes are moved or a
// call fails; a call interrupted by a signal (EINTR) is made again. Every
// system call goes through rovodaro::Sys().
//
// Thread-safety: a stream is used by one thread at a time. ReadAt and
// WriteAt on one handle may run on several threads at once.
#pragma once

#include <cstddef>

#include "rovodaro/export.h"
#include "rovodaro/platform_types.h"

namespace base {
// 0 for success, else a negative errno value (<cerrno>). On POSIX systems
// it is the call's errno. Windows errors are mapped onto the errno value of
// the same meaning (rovodaro/win32/error.cpp holds the table): a missing
// file or folder -ENOENT, access denied and sharing or lock violations
// -EACCES, a write-protected medium -EROFS, a full disk -ENOSPC, an
// existing file -EEXIST, a bad handle -EBADF, a bad parameter -EINVAL, a
// privilege not held -EPERM, another volume -EXDEV, anything else -EIO.
typedef int PlatformFileError;
}  // namespace base

namespace rovodaro {

// True for the errors of opening an existing file for writing that say it
// cannot be written (-EACCES, -EROFS, -EPERM), as against a missing file
// (-ENOENT) or another failure.
ROVODARO_API bool IsWriteRefused(base::PlatformFileError error);

// Positioned I/O on an open file, with 64-bit offsets. ReadAt reads until
// `size` bytes or the end of the file; `done` receives the bytes read, also
// on failure. WriteAt writes all bytes (the file grows as needed). Short
// transfers are continued. A negative offset gives -EINVAL, an invalid
// handle -EBADF. On POSIX systems (pread/pwrite) the handle's position for
// Read and Write stays where it was; on Windows (ReadFile/WriteFile with an
// OVERLAPPED offset) it moves to the end of the transfer: Seek before
// mixing the two.
ROVODARO_API base::PlatformFileError ReadAt(HANDLE file, long long offset, void* data,
                                            size_t size, size_t& done);
ROVODARO_API base::PlatformFileError WriteAt(HANDLE file, long long offset, const void* data,
                                             size_t size);

}  // namespace rovodaro

class ROVODARO_API TAbstractStream {
 public:
  enum TSeekDir { sdBegin = 0, sdCurrent = 1, sdEnd = 2 };

  virtual ~TAbstractStream();
  // Writes `size` bytes; with `flush` set, buffered data reaches the file
  // before the call returns.
  virtual base::PlatformFileError Write(const unsigned char* data, unsigned int size,
                                        bool flush) = 0;
  // Reads up to `size` bytes; `read` receives the number read (0 at the end).
  virtual base::PlatformFileError Read(unsigned char* data, unsigned int size,
                                       unsigned int& read) = 0;
  virtual base::PlatformFileError SetSize(unsigned int size) = 0;
  virtual base::PlatformFileError Seek(int offset, TSeekDir from) = 0;
  // The current position (>= 0) or a negative error.
  virtual long long Tell() = 0;
  // Flushes buffered data and makes the file's contents durable (fsync).
  virtual base::PlatformFileError Sync() = 0;
};

class ROVODARO_API TFileStream : public TAbstractStream {
 public:
  // Mode bits of the path constructor.
  enum : unsigned long {
    kRead = 0x01,
    kWrite = 0x08,
    kCreate = 0x20,
    kTruncate = 0x40,
    kCreateForWriting = kWrite | kCreate | kTruncate,  // 0x68
  };

  // A stream on an open file; the handle stays the caller's. An invalid
  // handle gives a stream that is not open (-EBADF).
  explicit TFileStream(HANDLE handle);
  // Opens `path` with `mode` (see above); the stream owns the file. kRead
  // and kWrite together open for both, neither for reading. A file made
  // here gets permissions 0666 less the umask. On failure the stream is not
  // open and every call returns the open error. Without kCreate a missing
  // file gives -ENOENT, and an existing one that may not be opened as asked
  // an error for which rovodaro::IsWriteRefused is true when writing was
  // asked (-EACCES, -EROFS, -EPERM). A folder gives -EISDIR. On Windows the
  // file is opened in binary mode and shared for reading, writing and
  // deletion, so that other processes may open it and rename over it.
  //
  // Write's `flush` asks for nothing more here: the stream holds no data.
  // Read fills the whole request unless the file ends first.
  TFileStream(const char16_t* path, unsigned long mode);
  ~TFileStream() override;

  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  bool IsOpen() const;
  // The error of opening (0 when open).
  base::PlatformFileError GetOpenError() const;
  HANDLE GetHandle() const;

  // rovodaro::ReadAt / WriteAt on the stream's file (see there).
  base::PlatformFileError ReadAt(long long offset, void* data, size_t size, size_t& done);
  base::PlatformFileError WriteAt(long long offset, const void* data, size_t size);

  base::PlatformFileError Write(const unsigned char* data, unsigned int size,
                                bool flush) override;
  base::PlatformFileError Read(unsigned char* data, unsigned int size,
                               unsigned int& read) override;
  base::PlatformFileError SetSize(unsigned int size) override;
  base::PlatformFileError Seek(int offset, TSeekDir from) override;
  long long Tell() override;
  base::PlatformFileError Sync() override;

  // Closes an owned file now (a handle stream lets the handle go without
  // closing it); reports the close error. Later calls return -EBADF.
  base::PlatformFileError Close();

 private:
  HANDLE m_handle;  // kInvalidHandle when not open
  bool m_owned;
  base::PlatformFileError m_openError;
};

class ROVODARO_API TBufferedStream : public TAbstractStream {
 public:
  // Buffers `inner` in a block of `bufferSize` bytes (at least 1). With
  // `ownsInner` the inner stream is deleted with this one (also when this
  // constructor throws std::bad_alloc).
  //
  // A write that does not fit the free part of the block first sends the
  // held bytes on; a write of at least the block's size then goes straight
  // to the inner stream. When the inner stream fails to take the held
  // bytes they are dropped (part of them may have been written) and the
  // error is returned. Tell() is the inner position plus the bytes held.
  TBufferedStream(TAbstractStream& inner, bool ownsInner, int bufferSize);
  // Flushes (the error is lost: call Flush first to see it) and releases.
  ~TBufferedStream() override;

  TBufferedStream(const TBufferedStream&) = delete;
  TBufferedStream& operator=(const TBufferedStream&) = delete;

  // Writes the buffered bytes to the inner stream, asking it to flush too.
  base::PlatformFileError Flush();

  base::PlatformFileError Write(const unsigned char* data, unsigned int size,
                                bool flush) override;
  base::PlatformFileError Read(unsigned char* data, unsigned int size,
                               unsigned int& read) override;
  base::PlatformFileError SetSize(unsigned int size) override;
  base::PlatformFileError Seek(int offset, TSeekDir from) override;
  long long Tell() override;
  base::PlatformFileError Sync() override;

 private:
  // Writes the held bytes on, passing `flush` to the inner stream.
  base::PlatformFileError DoFlush(bool flush);

  TAbstractStream* m_inner;
  bool m_ownsInner;
  unsigned char* m_buffer;
  unsigned int m_capacity;
  unsigned int m_used;
};
