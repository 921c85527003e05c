// registry/files/out_file.h
//
// TGenRegOutFile: writes a key tree, or a part of one, as a key file to a
// path or to an open file, as a new file or appended to an existing one. It
// walks any tree through the node contract and key handles.
//
//   TGenRegOutFile out(u"/tmp/a.kdr", u"App Settings", false, false, 0x200);
//   out.DeepCopy(TGenericRegistryKey(root, 0), false);
//   bool ok = out.Close(true);   // terminator, flush, fsync
//
// Version 0x100 writes ANSI, a version above 256 UTF-16LE with a byte-order
// mark. All output passes through a 512-byte buffered stream over the file;
// items are encoded one by one into a 32 KiB stage that goes to the stream
// when it is full, at the end of every WriteKey and DeepCopy, and at Close:
// the file is never built in memory. Every write stores its result; the
// first failure ends the walk with false, stays in GetError() and makes
// every later write fail. Nothing written is taken back.
//
// Everything the reader accepts is written so that the reader reads the
// same value back, in every form, with these limits of the format: a key of
// dimension 0 (or less), a value of no elements and an empty name cannot be
// stored and are left out; type codes above 6 read back as 0; ANSI files
// hold what the ANSI code page can represent ('?' for the rest); in text
// syntax a name or text cannot begin with a space, "//" or "/*" nor hold a
// line end (CR LF); a fixed-size text keeps the characters before its first
// 0 unit. A missing element is written as an empty (or zero) one.
//
// Appending (append true) continues an existing file: the writer steps back
// over the file's final terminator and writes the new records in its place;
// a file that does not end with a terminator is continued after its last
// byte. The file's own syntax and encoding must be given.
//
// Thread-safety: one thread at a time; the tree is only read.
#pragma once

#include <vector>

#include "registry/core/generic_iterator.h"
#include "registry/core/generic_registry_key.h"
#include "rovodaro/streams.h"

class RARAZUROROV_API TGenRegOutFile {
 public:
  // On an open file (not owned), e.g. the mapped file's handle. Writes
  // start at its current position (the header), or at its end (append).
  TGenRegOutFile(void* handle, const CVelStringT& comment, bool text, bool append,
                 unsigned long version);
  // On a path, created or truncated (a failure to open shows in GetError).
  TGenRegOutFile(const char16_t* path, const char16_t* comment, bool text, bool append,
                 unsigned long version);
  // Close() unless it was called.
  ~TGenRegOutFile();
  TGenRegOutFile(const TGenRegOutFile&) = delete;
  TGenRegOutFile& operator=(const TGenRegOutFile&) = delete;

  // The key itself as a key record of dimension 1, with its subtree (the
  // instance the handle names). With `changedOnly`, clean keys are skipped
  // (a clean `key`: true, nothing written). False for a null handle, when a
  // write is in progress, after Close or after a failed write.
  bool WriteKey(const TGenericRegistryKey& key, bool changedOnly);
  // The contents of the key (children, then values) without its own record.
  bool DeepCopy(const TGenericRegistryKey& key, bool changedOnly);

  // Writes the final terminator, flushes, and with `sync` makes the data
  // durable (fsync). Returns false if any write, the flush, the sync or
  // closing a file this writer opened failed. Later writes fail; a second
  // call returns the first one's result.
  bool Close(bool sync = false);

  // The first failed write's error (a negative errno value), else 0.
  long GetError() const { return m_error; }
  unsigned long GetVersion() const { return m_version; }
  bool IsTextFile() const { return m_text; }
  bool IsUnicode() const { return m_version > 256; }

 private:
  struct WalkState;
  class TItemWriter;
  class TWriteValueFunctor;

  void Init(const CVelStringT& comment, bool append);
  // WriteKey (with the key's record) and DeepCopy (without).
  bool Walk(const TGenericRegistryKey& key, bool changedOnly, bool withRecord);
  bool DoWriteKey(TGenericRegistryKeyImp* node, int dim, bool changedOnly);
  bool DoDeepCopy(TGenericRegistryKeyImp* node, bool changedOnly);
  // Calls `write` for every instance of the key on top of the walk stack,
  // in row-major order; the first failure's result.
  long VisitInstances(zu_std::functor<const TGenericRegistryKey&>& write);
  // Keeps the first failure.
  void SetError(long error);

  WalkState* m_walk = nullptr;          // owned; only during a write
  TFileStream* m_file = nullptr;        // owned by m_stream
  TBufferedStream* m_stream = nullptr;  // owned
  TItemWriter* m_items = nullptr;       // owned; items in the file's syntax and encoding
  bool m_text;
  unsigned long m_version;
  long m_error = 0;
  bool m_closed = false;
  bool m_closeResult = false;
};
