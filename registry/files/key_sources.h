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
// replacement, of its directory).
//
// TCSInFileKey  the same for a tree shared between threads: hold
//               TCSInFileKey::Mutex (or GetMutex()) around every use of the
//               source and its tree. The module never locks it itself.
// TUINT8Resource a raw-data resource of a loaded module (see
//               rovodaro/module_resource.h); the bytes belong to the module.
// TInResKey     a tree read from such a resource (any header comment).
//
// Thread-safety: none, except as said for TCSInFileKey.
#pragma once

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

  // Loads the file (see the class comment). An empty path starts an empty
  // tree; a missing file opened writable is created and saved at once as an
  // empty binary UTF-16 file.
  void Open(bool writable, unsigned long reserved);

  // Saves to the source's own path: nothing to do (true) when the tree is
  // clean. `inPlace` allows appending; `version` 0x100 (ANSI) or 0x200
  // (UTF-16) selects the encoding of a full rewrite.
  bool Save(bool inPlace, unsigned long version);
  // Saves to `path` (which becomes the source's path on success).
  bool Save(const CVelStringT& path, bool inPlace, unsigned long version);

  CVelStringT GetPath() const { return m_path; }
  CVelStringT GetExpectedComment() const { return m_expectedComment; }

 private:
  bool SaveInPlace(bool text);
  bool SaveByReplacing(const CVelStringT& path, bool text, unsigned long version);
  void CloseMapping();

  memmap::CMemoryMappedFile* m_mapped;  // owned; null while none is held
  CVelStringT m_path;
  CVelStringT m_expectedComment;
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
  unsigned char* m_data;
};

class RARAZUROROV_API TInResKey : public TInKey, public TUINT8Resource {
 public:
  TInResKey(const CVelStringT& name, HINSTANCE module, unsigned int number,
            TStringLookup* strings);
  ~TInResKey() override;
};
