// registry/files/out_file.h
//
// TGenRegOutFile: writes a key tree, or a part of one, as a key file to a
// path or to an open file, as a new file or appended to an existing one. It
// writes any kind of tree through the node contract and key handles.
//
//   TGenRegOutFile out(u"/tmp/a.kdr", u"App Settings", false, false, 0x200);
//   out.DeepCopy(TGenericRegistryKey(root, 0), false);
//   bool ok = out.Close(true);   // terminator, flush, fsync
//
// Version 0x100 writes ANSI, a version above 256 UTF-16LE with a byte-order
// mark. Output to a file passes through a 512-byte buffered stream; items
// are encoded into a 32 KiB stage that goes to the stream when it is full,
// at the end of every walk and at Close (runs of a value's elements larger
// than the stage go to the stream as they are): the file is never built in
// memory. Output to memory (the key sources' constructors below) is encoded
// straight into the memory block. Every write stores its result; the first
// failure ends the walk with false, stays in GetError() and makes every
// later write fail. Nothing written is taken back.
//
// The walk keeps its own stack (no recursion), so a tree of any depth is
// either written or refused: a key that would lie more than 512 levels deep
// in the file (deeper than a reader accepts) fails the walk with -ELOOP
// before anything of it is written; a key whose instances do not fit in 31
// bits fails it with -EOVERFLOW, and a file larger than a reader reads
// (2 GiB - 1 bytes) with -EFBIG. Memory that cannot be had fails it with
// -ENOMEM. Trees of the library's own node kinds (TSettingKeyScheme and
// TInKeyImp themselves, not classes derived from them) are read from their
// entries, without a virtual call per value; in binary UTF-16 files a value
// read in place is copied as it is. Other node kinds are walked through
// their virtual operations, with the same bytes for the same tree.
//
// What is written reads back as the tree holds it, or IsExact() says it
// does not. The format cannot hold a key of dimension 0 (or less), a value
// of no elements, an empty name or a negative size: those are left out.
// Type codes above 6 read back as 0. ANSI files hold what the ANSI code page
// can represent ('?' for the rest). In text syntax a name, text or comment
// cannot begin with a space, "//" or "/*" nor hold CR LF: it is mended
// (those leading characters and the CR of each CR LF dropped; a name the
// mending empties is left out). A fixed-size text keeps its characters up
// to its first 0 unit (text syntax and ANSI binary); a fixed-size element
// that a node does not give is written as zeros; names a node of another
// kind gives twice (or out of order) merge when read. Text files whose
// fixed-size values are larger than the file, or ask for more zero-filled
// storage than a reader grants a file of their size (see
// key_file::kCopyBudgetBase), get a padding comment before the final
// terminator that makes them large enough.
//
// Appending (append true) continues an existing file: the writer steps back
// over the file's final terminator and writes the new records in its place;
// a file that does not end with a terminator is continued after its last
// byte. The file's own syntax and encoding must be given. The limits of
// text files are kept for the grown file as far as the writer sees it: its
// size counts, the zero fill its own elements ask for is taken as none
// (the memory constructor for blocks is told both).
//
// Thread-safety: one thread at a time; the tree is only read, and must not
// change during a write.
#pragma once

#include "registry/core/generic_registry_key.h"
#include "rovodaro/streams.h"

class TGenRegOutBuffer;  // registry/files/detail/out_buffer.h
namespace rarazurorov_detail {
class TOutItems;
}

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

  // ---- for the library's key sources --------------------------------------

  // Into memory: the bytes are appended to `buffer` (registry/files/detail/
  // out_buffer.h), which must outlive the writer. A whole file, header
  // first.
  TGenRegOutFile(TGenRegOutBuffer& buffer, const CVelStringT& comment, bool text,
                 unsigned long version);
  // Into memory: a block that continues a file: no header, the records,
  // then a final terminator. The caller puts it where the file's root ended
  // (over its final terminator, or behind a gate line), `continuedSize`
  // being the bytes that precede the block in the grown file and
  // `continuedCharge` the zero fill a reader charges for them (the last
  // GetZeroFillCharge of the writers that made them, or the reader's
  // count); the limits of text files are kept for the grown file.
  TGenRegOutFile(TGenRegOutBuffer& buffer, bool text, unsigned long version,
                 unsigned long long continuedSize, unsigned long long continuedCharge);

  // The changes of the tree below `root`, for appending: like
  // DeepCopy(root, true), but a key of the library's own node kinds gets
  // only the values changed or added since the tree was last saved (their
  // slots' marks), and a key added since then is written whole. Keys of
  // other kinds get every value (DeepCopy's rule). A clean root: true,
  // nothing written.
  bool WriteChanges(const TGenericRegistryKey& root);

  // Whether everything written so far reads back as the tree held it (see
  // above); the first reason why not, as a short English phrase (a static
  // string), else null.
  bool IsExact() const;
  const char* GetInexactReason() const;
  // Whether the write failed because the tree cannot be written as a file
  // a reader takes (-ELOOP, -EOVERFLOW, -EFBIG above): the tree, not the
  // destination, is at fault, and trying again will not help.
  bool IsRefused() const { return m_refused; }
  // The zero-filled storage a reader of the file (the continued part
  // included) makes for its text elements: what a later block that
  // continues the file must be told. 0 for binary files.
  unsigned long long GetZeroFillCharge() const;

 private:
  class TWalk;

  void Start(const CVelStringT* comment, bool append);
  // WriteKey (with the key's record), DeepCopy (without), WriteChanges.
  bool Walk(const TGenericRegistryKey& key, int mode, bool withRecord);
  // Keeps the first failure.
  void SetError(long error);
  // A failure of the tree itself (see IsRefused).
  void Refuse(long error);

  TFileStream* m_file = nullptr;        // owned by m_stream; null for memory output
  TBufferedStream* m_stream = nullptr;  // owned
  rarazurorov_detail::TOutItems* m_items = nullptr;  // owned
  bool m_text;
  unsigned long m_version;
  long m_error = 0;
  bool m_walking = false;
  bool m_closed = false;
  bool m_closeResult = false;
  bool m_refused = false;
  unsigned long long m_base = 0;        // bytes of the file before this writer's
  unsigned long long m_baseCharge = 0;  // zero fill the reader charged for them
};
