// registry/files/key_sources.h
//
// Key sources bound to a file or to a module resource.
//
// TInFileKey   maps a key file into memory, checks its header, reads the
//              body into the root "File Root" (binary values stay in the
//              mapped image) and saves the tree back: by appending what
//              changed (in place) or by writing the whole tree to a
//              temporary file in the target's directory that then replaces
//              the target in one rename.
//
//                TInFileKey file(u"/home/me/.app/settings.kdr", u"App Settings",
//                                nullptr, true, 0);
//                TGenericRegistryKey root(file, 0);
//                ... change values ...
//                if (!file.Save(true, 0x200)) report();
//
// Save never loses the file: on any failure the file on disk is as it was,
// no temporary file is left, and the tree, its values and its dirty flags
// are unchanged, so a later save can succeed with everything. Success is
// reported only after the data is durable (fsync of the file and, for a
// replacement, of its directory). One failure comes after the point of no
// return: when the directory cannot be synced after the rename, the file
// already holds the new tree and Save still reports false (the replacement
// may not survive a power loss); the tree stays dirty, so the next save
// writes it again.
//
// A process that dies during a save leaves the old file or the new one,
// never a mixture: a replacement renames a complete, synced file; an append
// writes its records behind the end of what the reader reads, syncs them,
// and then makes them part of the file with one write of at most 4 bytes.
// An append passes its records through a scratch file in the temporary
// folder ($TMPDIR, else /tmp), which is unlinked as soon as it is open.
//
// Save's route and form:
//   - text or binary: the root value "Save As Text" (type 3, a non-zero
//     byte selects the text form); else binary.
//   - in place when asked for and possible: the same path, the form of the
//     file, a file opened writable, nothing deleted or renamed since the
//     last load or save (root dirty flags without grcDeleteKey and
//     grcDeleteValue), and a file that the last load read completely,
//     without error, to its final terminator (a file with anything behind
//     the terminator, e.g. the records of an append that was cut short, is
//     rewritten instead). The records are
//     written in the file's own encoding (a 0x100 file gets 8-bit records).
//     A text file gets a blank line and a line holding one space before
//     each block of appended records.
//   - otherwise the whole tree is rewritten with `version` 0x100 (ANSI) or
//     0x200 (UTF-16LE); any other version makes such a save fail.
// After a successful save the file is mapped and read again into the same
// root node (counted pointers and key handles stay valid; value handles
// are replaced by the values read back) and the tree's dirty flags are
// cleared. A replacement keeps the permission bits of the file it
// replaces (a new file gets 0666 less the umask); when they cannot be set
// it stays 0600, as the temporary file was made.
//
// Lifetime: values read from a binary file refer to the mapped image. The
// source keeps every image that a value still reads from, and releases an
// image only when no value refers to it any more (checked after each load
// and save). Do not use the tree after the source is destroyed: its images
// go with it.
//
// TCSInFileKey  the same for a tree shared between threads: hold
//               TCSInFileKey::Mutex (or GetMutex()) around every use of the
//               source and its tree. The module never locks it itself.
// TUINT8Resource a raw-data resource of a loaded module (see
//               rovodaro/module_resource.h); the bytes belong to the module.
// TInResKey     a tree read from such a resource (any header comment). A
//               missing resource gives error state 16 and no root.
//
// Errors: loads report only through GetErrorState() (16 also when the file
// cannot be mapped, is larger than 2 GiB, or memory ran out while loading);
// saves only through their result. No exception leaves these classes, except
// std::bad_alloc from a constructor before it opens anything.
//
// Thread-safety: none, except as said for TCSInFileKey.
#pragma once

#include <vector>

#include <boost/thread/recursive_mutex.hpp>

#include "registry/files/in_key.h"
#include "rovodaro/platform_types.h"

namespace memmap {
class CMemoryMappedFile;
}

class RARAZUROROV_API TInFileKey : public TInKey {
 public:
  // Path, expected header comment (empty: any), string table, writable
  // flag, a number that is not used. Opens at once.
  TInFileKey(const char16_t* path, const char16_t* expectedComment, TStringLookup* strings,
             bool writable, unsigned long reserved);
  ~TInFileKey() override;

  // Loads the file into the tree (an existing root is kept and read into).
  // An empty path starts an empty tree; a missing or empty file opened
  // writable becomes an empty tree that is saved at once as an empty binary
  // UTF-16 file. A file that cannot be mapped gives error state 16.
  void Open(bool writable, unsigned long reserved);

  // Saves to the source's own path: nothing to do (true) when the tree is
  // clean. `inPlace` allows appending; `version` 0x100 (ANSI) or 0x200
  // (UTF-16) selects the encoding of a full rewrite.
  bool Save(bool inPlace, unsigned long version);
  // Saves to `path`, which becomes the source's path and name on success.
  // False without a tree or with an empty path.
  bool Save(const CVelStringT& path, bool inPlace, unsigned long version);

  CVelStringT GetPath() const { return m_path; }
  CVelStringT GetExpectedComment() const { return m_expectedComment; }

  // How the last Save ended.
  enum TSaveState : unsigned {
    ssSaved = 0,       // written and durable (or nothing needed writing)
    ssFailed = 1,      // not written: the file is as it was, the tree still dirty
    ssReadOnly = 2,    // the file cannot be written by this process; nothing was touched
    ssUnreadable = 3,  // the reader would refuse what the tree gives; nothing was touched
    ssNotDurable = 4,  // the new file is in place, but its directory could not be synced
  };
  TSaveState GetSaveState() const { return m_saveState; }

  // The file exists but this process cannot write it (its permissions, a
  // read-only file system): the tree was loaded all the same, and Save
  // fails with ssReadOnly without touching anything.
  bool IsReadOnly() const { return m_readOnly; }

  // Reads the file again when another process or program changed it since
  // this source last read or wrote it, and applies what changed to the
  // tree: every changed value and key is reported to the registered
  // targets as if the host had made the change. The tree's own unsaved
  // changes stay and win. True when the file was read again.
  bool Refresh();

 private:
  void DoOpen(bool writable);
  bool DoSave(const CVelStringT& path, bool inPlace, unsigned long version);
  bool CanAppend(const CVelStringT& path, bool text) const;
  bool SaveInPlace(bool text);
  bool SaveByReplacing(const CVelStringT& path, bool text, unsigned long version);
  // Maps the path again and reads it into the tree, whose flags it clears.
  void Reload();
  // Makes `mapping` the held image and reads it into the tree.
  void ReadMapping(memmap::CMemoryMappedFile* mapping, bool writable);
  // The held image no longer is the file to append to; it stays mapped
  // while values may read from it.
  void RetireMapping();
  // Frees the retired images that no value reads from.
  void ReleaseUnusedMappings();

  memmap::CMemoryMappedFile* m_mapped;  // owned; null while none is held
  CVelStringT m_path;
  CVelStringT m_expectedComment;
  std::vector<memmap::CMemoryMappedFile*> m_retired;  // owned; images values may read
  bool m_mappedWritable;  // m_mapped was opened for writing
  bool m_readOnly = false;
  TSaveState m_saveState = ssSaved;
};

class RARAZUROROV_API TCSInFileKey : public TInFileKey {
 public:
  TCSInFileKey(const char16_t* path, const CVelStringT& expectedComment, TStringLookup* strings,
               bool writable, unsigned long reserved);
  ~TCSInFileKey() override;

  static boost::recursive_mutex& GetMutex() { return Mutex; }
  static boost::recursive_mutex Mutex;
};

class RARAZUROROV_API TUINT8Resource {
 public:
  // Resource `number` of `module` (null: the main program); size 0 and no
  // data when the module has none.
  TUINT8Resource(HINSTANCE module, unsigned int number);
  TUINT8Resource(const TUINT8Resource&) = default;
  TUINT8Resource& operator=(const TUINT8Resource&) = default;

  int GetSize() const { return static_cast<int>(m_size); }
  operator unsigned char*() const { return m_data; }  // NOLINT

 private:
  unsigned int m_size;
  unsigned char* m_data;  // the module's; null when not found
};

class RARAZUROROV_API TInResKey : public TInKey, public TUINT8Resource {
 public:
  // Reads resource `number` of `module`, accepting any header comment. The
  // tree's values may read from the resource: keep the module loaded while
  // the tree is used.
  TInResKey(const CVelStringT& name, HINSTANCE module, unsigned int number,
            TStringLookup* strings);
  ~TInResKey() override;
};
