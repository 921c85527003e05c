// Key sources bound to a file or to a module resource.
//
// Two concerns shape this file.
//
// Images and values. A tree read from a binary file reads its values in
// place from the mapped image, so an image may be unmapped only when no
// value reads from it any more. A save therefore keeps the old image until
// the tree has read the new one, and then looks whether anything still
// points into the old one (a name that the file cannot carry, a reload that
// stopped early); such an image stays mapped until a later check finds it
// unused, or until the source goes.
//
// Saves that cannot break the file. Each route has one step after which the
// new state is the file's, and before which the old file is intact:
// - the replacement writes and syncs a complete file beside the target and
//   renames it over the target;
// - the append writes its records behind the end of what the reader reads
//   (the binary root ends at its terminator; a text root at a "}" line that
//   the append writes first), syncs them, and then links them in with one
//   write of at most 4 bytes: over the old terminator (binary) or over the
//   "}" (text, which becomes a blank). A failure before that step is undone
//   by cutting the file back to its old size, one after it by also putting
//   back the bytes it replaced. The writer produces the records into an
//   unlinked scratch file first, since it can only append at a file's end.

#include "registry/files/key_sources.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "registry/files/out_file.h"
#include "registry/module/module_life.h"
#include "rovodaro/file_funcs.h"
#include "rovodaro/memory_mapped_file.h"
#include "rovodaro/module_resource.h"
#include "rovodaro/streams.h"
#include "rovodaro/vel_alloc.h"

namespace {

typedef memmap::CMemoryMappedFile Mapping;

constexpr unsigned long kAnsiVersion = 0x100;
constexpr unsigned long kUnicodeVersion = 0x200;

// Mapping objects are bookkeeping blocks of the module (vel_operator_new,
// released with free).
Mapping* NewMapping() {
  void* block = vel_operator_new(sizeof(Mapping));
  return new (block) Mapping();
}

void FreeMapping(Mapping* mapping) {
  if (!mapping) return;
  mapping->unload();
  mapping->~CMemoryMappedFile();
  std::free(mapping);
}

// Maps `path`; null when it cannot be mapped or is too large for the
// reader, which takes the image size as an int.
Mapping* MapFile(const CVelStringT& path, bool writable) {
  Mapping* mapping = NewMapping();
  bool loaded;
  try {
    mapping->reset();
    loaded = mapping->load(path, !writable, false, 0);
  } catch (const std::bad_alloc&) {
    FreeMapping(mapping);
    throw;
  }
  if (!loaded || mapping->GetSize() > static_cast<size_t>(INT_MAX)) {
    FreeMapping(mapping);
    return nullptr;
  }
  return mapping;
}

// Removes a temporary file when the scope ends, unless it was kept.
class TempFileGuard {
 public:
  explicit TempFileGuard(const CVelStringT& name) : m_name(name), m_armed(false) {}
  ~TempFileGuard() {
    if (!m_armed) return;
    try {
      FileFuncs::DelFile(m_name, true);
    } catch (const std::bad_alloc&) {
      // The name could not be converted; the file stays behind.
    }
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  void Arm() { m_armed = true; }
  void Disarm() { m_armed = false; }

 private:
  const CVelStringT& m_name;
  bool m_armed;
};

// Writes all of `data` at `offset`. TFileStream takes 32-bit counts.
bool WriteAt(TFileStream& file, size_t offset, const unsigned char* data, size_t size) {
  if (file.Seek(static_cast<int>(offset), TAbstractStream::sdBegin) != 0) return false;
  while (size > 0) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    if (file.Write(data, chunk, true) != 0) return false;
    data += chunk;
    size -= chunk;
  }
  return true;
}

// Puts an appended file back to its old bytes unless the append committed:
// first the bytes that the linking write replaced, then the old size. In
// that order a failure half-way leaves the old file with data behind its
// terminator, which still reads as the old file.
class AppendUndo {
 public:
  AppendUndo(TFileStream& file, size_t oldSize)
      : m_file(file), m_oldSize(oldSize), m_patchAt(0), m_patchSize(0), m_committed(false) {}
  ~AppendUndo() {
    if (m_committed) return;
    if (m_patchSize) WriteAt(m_file, m_patchAt, m_patch, m_patchSize);
    m_file.SetSize(static_cast<unsigned>(m_oldSize));
    m_file.Sync();
  }
  AppendUndo(const AppendUndo&) = delete;
  AppendUndo& operator=(const AppendUndo&) = delete;

  // Remembers the old bytes at `at` before they are overwritten.
  void SavePatch(size_t at, const unsigned char* old, size_t size) {
    m_patchAt = at;
    m_patchSize = size;
    for (size_t i = 0; i < size; ++i) m_patch[i] = old[i];
  }
  void Commit() { m_committed = true; }

 private:
  TFileStream& m_file;
  size_t m_oldSize;
  size_t m_patchAt;
  size_t m_patchSize;
  unsigned char m_patch[4];
  bool m_committed;
};

// `ascii` in a file's encoding (one byte per character, or UTF-16LE), into
// `out`; returns the byte count.
size_t Encode(const char* ascii, bool unicode, unsigned char* out) {
  size_t n = 0;
  for (; *ascii; ++ascii) {
    out[n++] = static_cast<unsigned char>(*ascii);
    if (unicode) out[n++] = 0;
  }
  return n;
}

// The final terminator of a file: a line end (text) or a NUL (binary).
size_t Terminator(bool text, bool unicode, unsigned char* out) {
  if (text) return Encode("\r\n", unicode, out);
  out[0] = 0;
  if (!unicode) return 1;
  out[1] = 0;
  return 2;
}

bool EndsWith(const unsigned char* image, size_t size, const unsigned char* tail, size_t n) {
  if (size < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (image[size - n + i] != tail[i]) return false;
  return true;
}

// The form of the next save: text when the root value "Save As Text" is a
// byte other than 0.
bool SaveAsText(TGenericRegistryKeyImp* root) {
  TBinValue<unsigned char> flag;
  return TGenericRegistryKey(root, 0).GetValue(SaveAsTextName(), flag, 0, false) &&
         flag.IsPresent() && flag.Get() != 0;
}

// Marks in `used` each image that a value of the tree reads from. Element
// (0, 0) tells for every kind of value storage: a value read in place has
// all its elements in one image, a value in memory none, and a value
// without elements reads nothing. False when the walk could not be
// completed (the caller then keeps every image).
bool FindImagesInUse(TGenericRegistryKeyImp* root, const std::vector<Mapping*>& images,
                     std::vector<char>& used) {
  typedef zu_std::generic_iterator<TGenericRegistryKeyImp*> KeyIterator;
  typedef zu_std::generic_iterator<u64> ValueIterator;
  size_t unmarked = images.size();
  std::vector<TGenericRegistryKeyImp*> pending(1, root);
  while (!pending.empty() && unmarked > 0) {
    TGenericRegistryKeyImp* node = pending.back();
    pending.pop_back();
    std::unique_ptr<ValueIterator> values(node->CreateValueIterator());
    if (!values) return false;
    while (*values) {
      u64 handle = (*values)++;
      const uintptr_t p = reinterpret_cast<uintptr_t>(node->GetValue(handle, 0, 0));
      if (!p) continue;
      for (size_t i = 0; i < images.size(); ++i) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(images[i]->GetData());
        if (!used[i] && p >= begin && p - begin < images[i]->GetSize()) {
          used[i] = 1;
          --unmarked;
        }
      }
    }
    std::unique_ptr<KeyIterator> keys(node->CreateKeyIterator());
    if (!keys) return false;
    while (*keys) pending.push_back((*keys)++);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TInFileKey

TInFileKey::TInFileKey(const char16_t* path, const char16_t* expectedComment,
                       TStringLookup* strings, bool writable, unsigned long reserved)
    : TInKey(CVelStringT(path), strings),
      m_mapped(nullptr),
      m_path(path),
      m_expectedComment(expectedComment),
      m_mappedWritable(false) {
  Open(writable, reserved);
}

TInFileKey::~TInFileKey() {
  FreeMapping(m_mapped);
  for (Mapping* mapping : m_retired) FreeMapping(mapping);
}

void TInFileKey::Open(bool writable, unsigned long /*reserved*/) {
  try {
    DoOpen(writable);
  } catch (const std::bad_alloc&) {
    SetErrorState(esNoData);
  }
}

void TInFileKey::DoOpen(bool writable) {
  if (m_path.IsEmpty()) {
    CreateKey(m_expectedComment);
    return;
  }
  Mapping* fresh = MapFile(m_path, writable);
  if (!fresh) {
    // A held image may no longer be the file at the path; the tree keeps
    // reading from it, but nothing is appended to it.
    RetireMapping();
    SetErrorState(esNoData);
    return;
  }
  if (writable && fresh->GetSize() == 0) {
    // A new file, or one that a crash left empty right after its creation:
    // it gets the empty tree at once, so that it is a key file from now on.
    RetireMapping();
    m_mapped = fresh;
    m_mappedWritable = true;
    CreateKey(m_expectedComment);
    Save(m_path, false, kUnicodeVersion);
    return;
  }
  ReadMapping(fresh, writable);
}

void TInFileKey::ReadMapping(Mapping* mapping, bool writable) {
  RetireMapping();
  m_mapped = mapping;
  m_mappedWritable = writable;
  CreateKey(mapping->GetData(), static_cast<int>(mapping->GetSize()), m_expectedComment);
  ReleaseUnusedMappings();
}

void TInFileKey::RetireMapping() {
  Mapping* old = m_mapped;
  m_mapped = nullptr;
  if (!old) return;
  if (!old->GetData()) {
    FreeMapping(old);  // nothing was mapped, so nothing reads from it
    return;
  }
  try {
    m_retired.push_back(old);
  } catch (const std::bad_alloc&) {
    // Values may read from it: it stays mapped for good rather than going
    // while in use.
  }
}

void TInFileKey::ReleaseUnusedMappings() {
  if (m_retired.empty()) return;
  const TGenericRegistryKeyPtr root = GetRoot();
  std::vector<char> used(m_retired.size(), 0);
  if (root && !FindImagesInUse(root, m_retired, used)) return;
  size_t kept = 0;
  for (size_t i = 0; i < m_retired.size(); ++i) {
    if (used[i])
      m_retired[kept++] = m_retired[i];
    else
      FreeMapping(m_retired[i]);
  }
  m_retired.resize(kept);
}

bool TInFileKey::Save(bool inPlace, unsigned long version) {
  const TGenericRegistryKeyPtr root = GetRoot();
  if (root && root->IsDirty() == 0) return true;
  return Save(m_path, inPlace, version);
}

bool TInFileKey::Save(const CVelStringT& path, bool inPlace, unsigned long version) {
  bool saved = false;
  try {
    saved = DoSave(path, inPlace, version);
  } catch (const std::bad_alloc&) {
    // Every step undoes itself when it is left early (the guards above);
    // the tree was only read.
  }
  m_saveState = saved ? ssSaved : ssFailed;
  return saved;
}

bool TInFileKey::Refresh() {
  // TODO(save-safety): reread and merge; not done yet.
  return false;
}

bool TInFileKey::DoSave(const CVelStringT& path, bool inPlace, unsigned long version) {
  const TGenericRegistryKeyPtr root = GetRoot();
  if (!root || path.IsEmpty()) return false;
  const bool text = SaveAsText(root);
  if (inPlace && CanAppend(path, text)) {
    if (!SaveInPlace(text)) return false;
  } else {
    // Any other version would give a header that no reader accepts.
    if (version != kAnsiVersion && version != kUnicodeVersion) return false;
    if (!SaveByReplacing(path, text, version)) return false;
  }
  m_path = path;
  SetName(m_path);
  Reload();
  return true;
}

bool TInFileKey::CanAppend(const CVelStringT& path, bool text) const {
  const TGenericRegistryKeyPtr root = GetRoot();
  // What was deleted or renamed would come back from the old records.
  if (root->IsDirty() & (grcDeleteKey | grcDeleteValue)) return false;
  if (text != IsTextFile() || path.Compare(m_path) != 0) return false;
  // A file opened read-only cannot take the records; a rewrite can.
  if (!m_mapped || !m_mapped->GetData() || !m_mappedWritable) return false;
  // The records go right behind what the reader reads: that must be the
  // whole file, read without error, ending with the terminator.
  const size_t size = m_mapped->GetSize();
  if (GetErrorState() != esOk || GetErrorOffset() != size) return false;
  unsigned char terminator[4];
  const size_t n = Terminator(text, IsUnicode(), terminator);
  return EndsWith(m_mapped->GetData(), size, terminator, n);
}

bool TInFileKey::SaveInPlace(bool text) {
  const TGenericRegistryKeyPtr root = GetRoot();
  const bool unicode = IsUnicode();
  unsigned char terminator[4];
  const size_t terminatorSize = Terminator(text, unicode, terminator);

  // 1. The records of what changed, with the new final terminator, into a
  // scratch file: the writer appends over one terminator at the end of a
  // file, so the scratch file starts as one. The records take the file's
  // own encoding. The scratch file is unlinked as soon as it is open (where
  // the system allows), so that a crash leaves nothing behind.
  std::vector<unsigned char> added;
  {
    CVelStringT scratchName;
    TempFileGuard scratchGuard(scratchName);
    CVelStringT folder;
    if (!base::CFile::GetTempPathW(folder) ||
        base::CFile::GetTempFileNameW(folder, u"", 0, scratchName) == 0)
      return false;
    scratchGuard.Arm();
    TFileStream scratch(scratchName, TFileStream::kRead | TFileStream::kCreateForWriting);
    if (!scratch.IsOpen()) return false;
    if (FileFuncs::DelFile(scratchName, true)) scratchGuard.Disarm();
    if (scratch.Write(terminator, static_cast<unsigned>(terminatorSize), true) != 0) return false;
    {
      TGenRegOutFile out(scratch.GetHandle(), GetFileComment(), text, true,
                         unicode ? kUnicodeVersion : kAnsiVersion);
      const bool wrote = out.DeepCopy(TGenericRegistryKey(root, 0), true);
      if (!out.Close(false) || !wrote || out.GetError() < 0) return false;
    }
    const long long size = scratch.Tell();  // the writer shares the descriptor
    if (size < static_cast<long long>(terminatorSize) || size > INT_MAX) return false;
    added.resize(static_cast<size_t>(size));
    unsigned got = 0;
    if (scratch.Seek(0, TAbstractStream::sdBegin) != 0 ||
        scratch.Read(added.data(), static_cast<unsigned>(added.size()), got) != 0 ||
        got != added.size())
      return false;
  }
  const size_t addedSize = added.size();
  if (addedSize == terminatorSize) return true;  // nothing changed

  // 2. Behind the end of the file, where the reader does not look yet.
  const unsigned char* image = m_mapped->GetData();
  const size_t oldSize = m_mapped->GetSize();
  TFileStream file(m_mapped->GetFileHandle());
  AppendUndo undo(file, oldSize);
  size_t linkAt;
  unsigned char link[4];
  size_t linkSize;
  if (text) {
    // A "}" line ends the root for the reader; the old terminator before it
    // becomes a blank line. Blanks keep the "}" line (3 characters) inside
    // one page, so that no crash can leave a part of it; at most 2 are
    // needed.
    const size_t gateSize = 3 * (unicode ? 2 : 1);
    const size_t inPage = oldSize % 4096;
    const size_t pad = inPage + gateSize > 4096 ? 4096 - inPage : 0;
    unsigned char head[16];
    size_t headSize = 0;
    while (headSize < pad) headSize += Encode(" ", unicode, head + headSize);
    linkAt = oldSize + headSize;
    headSize += Encode("}\r\n", unicode, head + headSize);
    if (!WriteAt(file, oldSize, head, headSize) ||
        !WriteAt(file, oldSize + headSize, added.data(), addedSize))
      return false;
    linkSize = Encode(" ", unicode, link);  // the "}" becomes a blank
  } else {
    // The records' first bytes will replace the old terminator.
    linkAt = oldSize - terminatorSize;
    linkSize = terminatorSize;
    for (size_t i = 0; i < linkSize; ++i) link[i] = added[i];
    if (!WriteAt(file, oldSize, added.data() + linkSize, addedSize - linkSize)) return false;
  }
  if (file.Sync() != 0) return false;

  // 3. Link the records in (at most 4 bytes in one write) and make it
  // durable.
  if (linkAt < oldSize) undo.SavePatch(linkAt, image + linkAt, linkSize);
  if (!WriteAt(file, linkAt, link, linkSize) || file.Sync() != 0) return false;
  undo.Commit();
  return true;
}

bool TInFileKey::SaveByReplacing(const CVelStringT& path, bool text, unsigned long version) {
  const TGenericRegistryKeyPtr root = GetRoot();
  // Beside the target, so that the rename stays on one file system.
  CVelStringT temp;
  TempFileGuard tempGuard(temp);
  const CVelStringT folder = FileFuncs::DirectoryOf(path);
  if (base::CFile::GetTempFileNameW(folder, u"", 0, temp) == 0) return false;
  tempGuard.Arm();
  // The replacement keeps the permissions of the file it replaces; failing
  // to set them leaves the stricter 0600 of a temporary file, which loses
  // nothing.
  FileFuncs::ApplyReplacementMode(path, temp);
  {
    const CVelStringT comment = GetFileComment();
    TGenRegOutFile out(temp, comment, text, false, version);
    const bool wrote = out.DeepCopy(TGenericRegistryKey(root, 0), false);
    if (!out.Close(true) || !wrote || out.GetError() < 0) return false;
  }
  if (!FileFuncs::RenameFile(temp, path)) return false;
  tempGuard.Disarm();
  // The held image is the replaced file's (it stays readable while mapped).
  RetireMapping();
  return FileFuncs::SyncDirectoryOf(path);
}

void TInFileKey::Reload() {
  const TGenericRegistryKeyPtr root = GetRoot();
  Mapping* fresh = MapFile(m_path, true);
  if (fresh && fresh->GetSize() > 0) {
    ReadMapping(fresh, true);  // into the same root
  } else {
    // The file is saved, but cannot be read back now: the tree keeps its
    // values (and the images they read from), and the next save rewrites.
    FreeMapping(fresh);
    RetireMapping();
  }
  root->ClearDirty(true);
}

// ---------------------------------------------------------------------------
// TCSInFileKey

boost::recursive_mutex TCSInFileKey::Mutex;

TCSInFileKey::TCSInFileKey(const char16_t* path, const CVelStringT& expectedComment,
                           TStringLookup* strings, bool writable, unsigned long reserved)
    : TInFileKey(path, expectedComment, strings, writable, reserved) {}

TCSInFileKey::~TCSInFileKey() {}

// ---------------------------------------------------------------------------
// TUINT8Resource, TInResKey

TUINT8Resource::TUINT8Resource(HINSTANCE module, unsigned int number)
    : m_size(0), m_data(nullptr) {
  const unsigned char* data = nullptr;
  unsigned size = 0;
  if (rovodaro::FindModuleResource(module, number, data, size)) {
    m_data = const_cast<unsigned char*>(data);
    m_size = size;
  }
}

TInResKey::TInResKey(const CVelStringT& name, HINSTANCE module, unsigned int number,
                     TStringLookup* strings)
    : TInKey(name, strings), TUINT8Resource(module, number) {
  const TUINT8Resource& resource = *this;
  const unsigned char* data = resource;
  const unsigned size = static_cast<unsigned>(resource.GetSize());
  if (!data || size > static_cast<unsigned>(INT_MAX)) return;  // error state stays 16
  try {
    CreateKey(data, static_cast<int>(size), CVelStringT());
  } catch (const std::bad_alloc&) {
    SetErrorState(esNoData);
  }
}

TInResKey::~TInResKey() {}
