// registry/files/key_sources.h
//
// Key sources bound to a file or to a module resource.
//
// TInFileKey   reads a key file into a private image, checks its header,
//              reads the body into the root "File Root" (binary values are
//              read in place from that image) and saves the tree back: by
//              appending what changed (in place) or by writing the whole
//              tree to a temporary file beside the target that then
//              replaces it in one rename.
//
//                TInFileKey file(u"/home/me/.app/settings.kdr", u"App Settings",
//                                nullptr, true, 0);
//                TGenericRegistryKey root(file, 0);
//                ... change values ...
//                if (!file.Save(true, 0x200)) report(file.GetSaveState());
//
// What Save guarantees. Save returns true only when the data is on disk
// (fsync of the file and, for a replacement, of its directory) and a
// reader accepts what was written: the reader checks a replacement in
// full (the very bytes that went to the file) before it is renamed over
// the target, an append before it is linked in. On any failure the file is
// as it was, no temporary file is left, and the tree keeps its values and
// dirty flags, so a later save can succeed with everything
// (GetSaveState() tells why it failed). One failure comes after the point
// of no return: when the directory cannot be synced after the rename, the
// file already holds the new tree and Save reports false with
// ssNotDurable; the tree stays dirty and the next save writes it again.
//
// Crashes. A process that dies at any point of a save leaves the old file
// or the new one, never a mixture, and the next save is never lost: a
// replacement renames a complete, synced file; an append writes its
// records behind the end of what the reader reads, syncs them and links
// them in with one write of at most 2 characters. A file is appended to
// only when it is exactly the file this source read or wrote last, and
// that reading ended with the root's final terminator at the very end of
// the file; anything else (a "}" line or other bytes left behind by a
// crash or an editor, missing end markers, a file another process
// changed) is saved by replacement. (A crash between writing a temporary
// file and renaming it leaves that file beside the target.)
//
// Other processes. Loads and saves take an advisory lock on the file
// itself (open file description locks: no lock files; released by the
// system when a process dies; two sources in one process exclude each
// other too): a load shares it for its read, a save holds it alone for its
// whole length. A source whose file was changed since it last read or
// wrote it (by another process, a second source, kdr, an editor) merges
// before it saves: it reads the file, applies what changed there to its
// tree (values and keys it did not touch take the file's content, with
// the reports of Refresh), keeps what it changed itself (values it wrote,
// added or renamed win; values and keys it deleted stay deleted), and
// saves the result. So two processes that change different values, also
// of one key, keep both changes in every order of their saves. Programs
// that do not take the lock (an editor) are not excluded: a save of theirs
// that overlaps ours may be lost, and a file they leave damaged is merged
// from what it still holds before it is rewritten (a file that does not
// read whole to its final terminator deletes nothing from the tree).
//
// Windows. Where a file cannot be renamed over while it is open (no POSIX
// semantics: file systems other than NTFS, Windows before 10 1709, wine) a
// replacement closes the old file and its lock just before the rename and
// retries it while readers still hold the file, for about 2 s; the savers
// of one file keep each other out meanwhile by rovodaro::TReplaceLock. A
// file that another program holds open without sharing deletion, or maps,
// cannot be replaced while it does (Save fails, ssFailed, the file as it
// was); one that it holds without sharing writes loads read-only, and
// saves fail with ssReadOnly, while it does. docs/key-file-format.md has the
// details.
//
// Other programs and the image. The source reads the whole file into
// memory of its own (the image): the tree never reads the file itself, so
// a program that truncates or rewrites the file cannot make it read outside
// its image or fault. Its cost is the file's size in memory while values
// read from it; a save moves nothing (the tree already holds what the new
// file holds), and a merge moves the values onto the new image. A
// replacement in binary form makes the new file in memory first (its size
// again, until Save returns): a thread of the save writes it out while the
// rest is made, and the reader checks it there. A save that cannot have
// that memory fails (ssFailed) and changes nothing. Text forms go to the
// file as they are made and are read back from it.
//
// Links and owners. A symbolic link is followed: both routes write the file
// it names (the temporary file is made in that file's folder) and the link
// stays. A replacement keeps the permission bits of the file it replaces,
// and its owner and group where the process may give them (a new file gets
// 0666 less the umask). A replacement breaks hard links: the other names
// keep the old contents (an append writes through all of them).
//
// Read-only files. A file that exists but cannot be opened for writing (its
// permissions, a read-only file system) loads read-only: the tree is there,
// IsReadOnly() is true, and Save fails with ssReadOnly without touching
// anything (a host cannot take it for a missing file and replace it).
//
// Save's route and form:
//   - text or binary: the root value "Save As Text" (type 3, a non-zero
//     byte selects the text form); else binary. SetSaveForm overrides
//     this for the source's later saves (a tool that keeps a file's form
//     whatever its root values say).
//   - in place when asked for and possible: the same file as read (see
//     above), the form of the file, nothing deleted or renamed since the
//     last load or save (root dirty flags without grcDeleteKey and
//     grcDeleteValue). The records are written in the file's own encoding
//     (a 0x100 file gets 8-bit records). A text file gets a blank line and a
//     line holding one space before each block of appended records.
//   - otherwise the whole tree is rewritten with `version` 0x100 (ANSI) or
//     0x200 (UTF-16LE); any other version makes such a save fail.
// After a successful save the tree is what the file holds: counted
// pointers, key handles and value handles stay valid and read the same
// bytes; the tree's dirty flags are cleared. (When the writer had to mend
// something the format cannot hold, such as characters an ANSI file lacks,
// the tree takes the mended values from the file.)
//
// What remains the host's duty: one thread at a time per source (or
// TCSInFileKey::Mutex), and not using a tree after writing its file by
// other means than this source without a Refresh.
//
// TCSInFileKey  the same for a tree shared between threads: hold
//               TCSInFileKey::Mutex (or GetMutex()) around every use of the
//               source and its tree. The module never locks it itself.
// TUINT8Resource a raw-data resource of a loaded module (see
//               rovodaro/module_resource.h); the bytes belong to the module.
// TInResKey     a tree read from such a resource (any header comment); its
//               values are read in place from the module's memory. A
//               missing resource gives error state 16 and no root.
//
// Errors: loads report only through GetErrorState() (16 also when the file
// cannot be read, is larger than 2 GiB, or memory ran out while loading);
// saves through their result and GetSaveState(). No exception leaves these
// classes, except std::bad_alloc from a constructor before it opens
// anything.
//
// Thread-safety: none, except as said for TCSInFileKey.
#pragma once

#include <boost/thread/recursive_mutex.hpp>

#include "registry/files/in_key.h"
#include "rovodaro/file_identity.h"
#include "rovodaro/platform_types.h"

class RARAZUROROV_API TInFileKey : public TInKey {
 public:
  // The form of the next saves: sfByValue (the default) follows the root
  // value "Save As Text"; sfText and sfBinary write that form whatever the
  // tree holds. The choice stays until it is set again; loads and saves
  // leave it alone. It decides the route as the form from the value does:
  // a save in another form than the file's rewrites the file.
  enum TSaveForm { sfByValue, sfText, sfBinary };

  // Path, expected header comment (empty: any), string table, writable
  // flag, a number that is not used. Opens at once.
  TInFileKey(const char16_t* path, const char16_t* expectedComment, TStringLookup* strings,
             bool writable, unsigned long reserved);
  ~TInFileKey() override;

  // Loads the file into the tree (an existing root is kept: it takes what
  // the file holds, its unsaved changes winning, as Refresh does). An empty
  // path starts an empty tree; a missing or empty file opened writable
  // becomes an empty tree that is saved at once as an empty binary UTF-16
  // file. A file that cannot be read gives error state 16.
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
  // targets as if the host had made the change (setting no dirty flag).
  // The tree's own unsaved changes stay and win. True when the file was
  // read again; false when it is unchanged, missing or cannot be read.
  bool Refresh();

  void SetSaveForm(TSaveForm form) { m_saveForm = form; }
  TSaveForm GetSaveForm() const { return m_saveForm; }

 private:
  class TLockedFile;

  void DoOpen(bool writable);
  bool DoSave(const CVelStringT& path, bool inPlace, unsigned long version);
  // Reads the locked file into a new image and the tree (made, or synced).
  // False when it could not be read at all.
  bool ReadLocked(TLockedFile& file);
  // Makes `image` (a malloc block, taken over; null for an empty file) the
  // tree's image and reads it (a new tree, or synced into the root).
  void LoadImage(unsigned char* image, size_t size, const rovodaro::FileIdentity& identity);
  bool SaveInPlace(TLockedFile& file, bool text);
  bool SaveByReplacing(TLockedFile* existing, const CVelStringT& target, bool text,
                       unsigned long version);
  // After a save: the tree's marks go (along the dirty keys only after an
  // append, everywhere after a replacement).
  void ClearSaved(bool everywhere);

  CVelStringT m_path;
  CVelStringT m_expectedComment;
  // The file this source last read or wrote: its identity then, and
  // whether its reading ended at its final terminator at its very end.
  rovodaro::FileIdentity m_identity;
  bool m_known = false;
  bool m_appendable = false;
  bool m_readOnly = false;
  TSaveState m_saveState = ssSaved;
  // The zero fill a reader charges for the text file as it is.
  unsigned long long m_zeroFillCharge = 0;
  TSaveForm m_saveForm = sfByValue;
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
