// registry/files/out_file.h
//
// TGenRegOutFile: writes a key tree, or a part of one, as a key file to a
// path or to an open file, as a new file or appended to an existing one. It
// walks any tree through the node contract and key handles.
//
//   TGenRegOutFile out(u"/tmp/a.kdr", u"App Settings", false, false, 0x200);
//   out.DeepCopy(TGenericRegistryKey(root, 0), false);
//   bool ok = out.Close() && out.GetError() >= 0;
//
// Version 0x100 writes ANSI, a version above 256 UTF-16LE with a byte-order
// mark. All output passes through a 512-byte buffered stream; items are
// written one by one. Every write stores its result; the first failure ends
// the walk with false and stays in GetError(). Nothing written is taken back.
//
// Everything the reader accepts is written so that the reader reads the same
// value back, in every form.
//
// Thread-safety: one thread at a time; the tree is only read.
#pragma once

#include <vector>

#include "registry/core/generic_iterator.h"
#include "registry/core/generic_registry_key.h"
#include "rovodaro/streams.h"

class RARAZUROROV_API TGenRegOutFile {
 public:
  // On an open file (not owned), e.g. the mapped file's handle.
  TGenRegOutFile(void* handle, const CVelStringT& comment, bool text, bool append,
                 unsigned long version);
  // On a path, created or truncated.
  TGenRegOutFile(const char16_t* path, const char16_t* comment, bool text, bool append,
                 unsigned long version);
  // Close() unless it was called.
  ~TGenRegOutFile();
  TGenRegOutFile(const TGenRegOutFile&) = delete;
  TGenRegOutFile& operator=(const TGenRegOutFile&) = delete;

  // The key itself as a key record of dimension 1, with its subtree. With
  // `changedOnly`, clean keys are skipped (a clean `key`: true, nothing
  // written). False when a write is in progress or a write failed.
  bool WriteKey(const TGenericRegistryKey& key, bool changedOnly);
  // The contents of the key (children, then values) without its own record.
  bool DeepCopy(const TGenericRegistryKey& key, bool changedOnly);

  // Writes the final terminator, flushes, and with `sync` makes the data
  // durable (fsync). Returns false if any write, the flush or the sync
  // failed. Later writes fail.
  bool Close(bool sync = false);

  long GetError() const { return m_error; }
  unsigned long GetVersion() const { return m_version; }
  bool IsTextFile() const { return m_text; }
  bool IsUnicode() const { return m_version > 256; }

 private:
  struct WalkState;
  void Init(const CVelStringT& comment, bool append);
  bool DoWriteKey(TGenericRegistryKeyImp* node, int dim, bool changedOnly);
  bool DoDeepCopy(TGenericRegistryKeyImp* node, bool changedOnly);

  WalkState* m_walk;          // owned; only during a write
  TFileStream* m_file;        // owned by m_stream
  TBufferedStream* m_stream;  // owned
  bool m_text;
  unsigned long m_version;
  long m_error;
  bool m_closed;
};
