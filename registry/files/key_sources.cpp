// Key sources bound to a file or to a module resource.
//
//   TLockedFile       a file opened at a path and locked, after making sure
//                     the path still names the file that was locked
//   images            the whole file read into memory of the source's own,
//                     kept by a node store that the tree's nodes count
//   TInFileKey        open, refresh, save (merge first, then append or
//                     replace), and what a save clears
//   resources         TUINT8Resource, TInResKey
//
// Saves that cannot break the file. Each route has one step after which the
// new state is the file's, and before which the old file is intact:
// - the replacement writes and syncs a complete file beside the target,
//   reads it back through the reader, and renames it over the target;
// - the append writes its records behind the end of what the reader reads
//   (the binary root ends at its terminator; a text root at a "}" line that
//   the append writes first), syncs them, and then links them in with one
//   write of at most 2 characters: over the old terminator (binary) or over
//   the "}" (text, which becomes a blank). A failure before that step is
//   undone by cutting the file back to its old size, one after it by also
//   putting back the bytes it replaced.
// Both run under the file's exclusive lock, after the source has taken in
// whatever another process wrote to the file since it last looked.

#include "registry/files/key_sources.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "registry/files/detail/out_buffer.h"
#include "registry/files/out_file.h"
#include "registry/module/module_life.h"
#include "registry/scheme/detail/node_store.h"
#include "registry/scheme/detail/scheme_internals.h"
#include "rovodaro/file_funcs.h"
#include "rovodaro/file_lock.h"
#include "rovodaro/memory_mapped_file.h"
#include "rovodaro/module_resource.h"
#include "rovodaro/streams.h"
#include "rovodaro/vel_alloc.h"

namespace {

constexpr unsigned long kAnsiVersion = 0x100;
constexpr unsigned long kUnicodeVersion = 0x200;

// How often a reader tries again when the file changed while it was read
// by a program that takes no lock.
constexpr int kReadTries = 8;
// How often an open tries again when the path named another file by the
// time its lock was granted (another process replaced it meanwhile).
constexpr int kLockTries = 100;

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

// Puts an appended file back to its old bytes unless the append committed:
// first the bytes that the linking write replaced, then the old size. In
// that order a failure half-way leaves the old file with data behind its
// terminator, which still reads as the old file (and is then replaced, not
// appended to).
class AppendUndo {
 public:
  AppendUndo(TFileStream& file, long long oldSize)
      : m_file(file), m_oldSize(oldSize), m_patchAt(0), m_patchSize(0), m_committed(false) {}
  ~AppendUndo() {
    if (m_committed) return;
    if (m_patchSize) m_file.WriteAt(m_patchAt, m_patch, m_patchSize);
    m_file.SetSize(static_cast<unsigned>(m_oldSize));
    m_file.Sync();
  }
  AppendUndo(const AppendUndo&) = delete;
  AppendUndo& operator=(const AppendUndo&) = delete;

  // Remembers the old bytes at `at` before they are overwritten.
  void SavePatch(long long at, const unsigned char* old, size_t size) {
    m_patchAt = at;
    m_patchSize = size;
    std::memcpy(m_patch, old, size);
  }
  void Commit() { m_committed = true; }

 private:
  TFileStream& m_file;
  long long m_oldSize;
  long long m_patchAt;
  size_t m_patchSize;
  unsigned char m_patch[4];
  bool m_committed;
};

// Writes the contents of a buffer to a file from offset 0 while a writer
// is still filling the buffer: once the contents pass kThreadedSize, a
// thread of its own writes each slice as it is committed, so that the file
// system's work overlaps the encoding (and the reader's check that
// follows it). Smaller contents, and all of them when no thread can be
// had, are written by Finish on the calling thread. The buffer must not be
// changed by anyone but its writer. A write that fails ends the writing;
// Finish reports it. The destructor stops the thread (what is not written
// yet stays unwritten) and waits for it, whichever way the caller leaves.
class TFileFeed : private TGenRegOutBuffer::TWatcher {
 public:
  TFileFeed(TFileStream& file, TGenRegOutBuffer& buffer) : m_file(file), m_buffer(buffer) {
    m_buffer.Watch(this);
  }
  ~TFileFeed() {
    if (m_thread.joinable()) {
      {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stop = true;
      }
      m_wake.notify_all();
      m_thread.join();
    }
    m_buffer.Watch(nullptr);
  }
  TFileFeed(const TFileFeed&) = delete;
  TFileFeed& operator=(const TFileFeed&) = delete;

  // Writes whatever the buffer holds and is not written yet; 0, or the
  // first failure (a negative errno value). The buffer is no longer
  // watched afterwards.
  base::PlatformFileError Finish() {
    m_buffer.Watch(nullptr);
    if (m_thread.joinable()) {
      {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_finish = true;
      }
      m_wake.notify_all();
      m_thread.join();
    }
    if (m_error != 0) return m_error;
    const size_t size = m_buffer.Size();
    if (size > m_written) m_error = m_file.WriteAt(static_cast<long long>(m_written),
                                                   m_buffer.Data() + m_written, size - m_written);
    m_written = size;
    return m_error;
  }

 private:
  // Below this a thread costs more than the overlap gains.
  static constexpr size_t kThreadedSize = 256 * 1024;
  // The most one write takes, so that a move of the block waits little.
  static constexpr size_t kMaxWrite = 4 * 1024 * 1024;

  void Moving() override {
    if (!m_thread.joinable()) return;
    std::unique_lock<std::mutex> hold(m_mutex);
    m_paused = true;
    m_wake.wait(hold, [this] { return !m_busy; });
  }
  void Moved(const unsigned char* data) override {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_data = data;
      m_paused = false;
    }
    m_wake.notify_all();
  }
  void Committed(size_t size) override {
    if (!m_thread.joinable()) {
      if (size < kThreadedSize || m_noThread) return;
      m_data = m_buffer.Data();
      m_committed = size;
      try {
        m_thread = std::thread([this] { Run(); });
      } catch (...) {
        m_noThread = true;  // std::system_error, or no memory: Finish writes
      }
      return;
    }
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_committed = size;
    }
    m_wake.notify_all();
  }

  void Run() noexcept {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
      m_wake.wait(hold, [this] {
        return m_stop || m_finish || (!m_paused && m_committed > m_written);
      });
      if (m_stop) return;
      if (m_paused || m_committed == m_written) {
        if (m_finish) return;
        continue;
      }
      const size_t at = m_written;
      const size_t left = m_committed - at;
      const size_t bytes = left < kMaxWrite ? left : kMaxWrite;
      const unsigned char* from = m_data + at;
      m_busy = true;
      hold.unlock();
      const base::PlatformFileError result =
          m_file.WriteAt(static_cast<long long>(at), from, bytes);
      hold.lock();
      m_busy = false;
      if (result != 0) m_error = result;
      else m_written = at + bytes;
      m_wake.notify_all();  // a move may wait for this write
      if (result != 0) return;
    }
  }

  TFileStream& m_file;
  TGenRegOutBuffer& m_buffer;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Shared with the thread, under m_mutex.
  const unsigned char* m_data = nullptr;
  size_t m_committed = 0;
  size_t m_written = 0;
  bool m_busy = false;    // a write reads the block
  bool m_paused = false;  // the block moves: no write may start
  bool m_finish = false;  // write the rest, then end
  bool m_stop = false;    // end now
  base::PlatformFileError m_error = 0;
  // The writer's own.
  bool m_noThread = false;
  std::thread m_thread;
};

// After a save that is complete, the tree takes back what the writer had
// to mend: `take` loads it, true when it did. A failure (or no memory)
// says nothing about the save; the source then forgets what it knows of
// the file (`identity`), so that the next save or Refresh reads it as one
// another program changed.
template <class Take>
void TakeBackMended(rovodaro::FileIdentity& identity, Take&& take) {
  bool taken = false;
  try {
    taken = take();
  } catch (const std::bad_alloc&) {
  }
  if (!taken) identity = rovodaro::FileIdentity();
}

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

// The form of the next save: text when the root value "Save As Text" is a
// byte other than 0.
bool SaveAsText(TGenericRegistryKeyImp* root) {
  TBinValue<unsigned char> flag;
  return TGenericRegistryKey(root, 0).GetValue(SaveAsTextName(), flag, 0, false) &&
         flag.IsPresent() && flag.Get() != 0;
}

// The file a path names after its links; the path itself when they cannot
// be followed (the open that comes next then tells why).
CVelStringT Target(const CVelStringT& path) {
  CVelStringT target;
  return FileFuncs::ResolveLinks(path, target) ? target : path;
}

void FreeImage(unsigned char* data, size_t) { std::free(data); }

// A whole open file read into a new block (malloc). The identity taken
// before the read must still hold after it, else the file was written
// meanwhile by a program that takes no lock, and the read starts again.
// Returns 0 with `image` (null for an empty file), or a negative errno
// (-EFBIG above what the reader takes).
base::PlatformFileError ReadWhole(TFileStream& file, rovodaro::FileIdentity& identity,
                                  unsigned char*& image, size_t& size) {
  image = nullptr;
  size = 0;
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    if (const base::PlatformFileError e = rovodaro::GetFileIdentity(file.GetHandle(), identity))
      return e;
    if (identity.size < 0 || identity.size > INT_MAX) return -EFBIG;
    const size_t wanted = static_cast<size_t>(identity.size);
    unsigned char* block = nullptr;
    if (wanted) {
      block = static_cast<unsigned char*>(rovodaro::vel_malloc(wanted));
      if (!block) return -ENOMEM;
      if (wanted >= rovodaro::kLargeBlockBytes) rovodaro::AdviseLargeBlock(block, wanted);
    }
    size_t got = 0;
    const base::PlatformFileError e = wanted ? file.ReadAt(0, block, wanted, got) : 0;
    rovodaro::FileIdentity after;
    if (e == 0 && got == wanted && rovodaro::GetFileIdentity(file.GetHandle(), after) == 0 &&
        rovodaro::SameContents(identity, after)) {
      image = block;
      size = wanted;
      return 0;
    }
    std::free(block);
    if (e) return e;
  }
  return -EAGAIN;
}

}  // namespace

// ---------------------------------------------------------------------------
// TLockedFile

// A file opened at a path and locked. Locks belong to the file, not to its
// name: when another process replaced the file between the open and the
// lock, the path names a new file that this lock does not cover, so the
// open starts again on what the path names now.
class TInFileKey::TLockedFile {
 public:
  TLockedFile() = default;
  // Unlocks before the file closes: a close that fails must not leave the
  // lock behind for the next open of this process to wait on for ever.
  ~TLockedFile() { Unlock(); }
  TLockedFile(const TLockedFile&) = delete;
  TLockedFile& operator=(const TLockedFile&) = delete;

  // Opens `path` for reading (and writing) without creating it and takes
  // the lock (exclusive needs `write`). Returns 0, -ENOENT for a missing
  // file, or another negative errno (rovodaro::IsWriteRefused tells a file
  // that cannot be written).
  base::PlatformFileError Open(const CVelStringT& path, bool write, bool exclusive) {
    const unsigned long mode = TFileStream::kRead | (write ? static_cast<unsigned long>(TFileStream::kWrite) : 0ul);
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
      Unlock();
      m_file.reset(new TFileStream(path, mode));
      if (!m_file->IsOpen()) return m_file->GetOpenError();
      if (const base::PlatformFileError e = rovodaro::LockFile(m_file->GetHandle(), exclusive))
        return e;
      rovodaro::FileIdentity named;
      const base::PlatformFileError named_error = rovodaro::GetPathIdentity(path, named);
      if (rovodaro::GetFileIdentity(m_file->GetHandle(), m_identity) != 0) return -EIO;
      if (named_error == -ENOENT) return -ENOENT;  // deleted meanwhile
      if (named_error == 0 && rovodaro::SameFile(named, m_identity)) return 0;
    }
    return -EAGAIN;
  }

  void Unlock() {
    if (m_file && m_file->IsOpen()) rovodaro::UnlockFile(m_file->GetHandle());
  }

  TFileStream& Stream() { return *m_file; }
  // The identity of the locked file when the lock was granted.
  const rovodaro::FileIdentity& Identity() const { return m_identity; }

 private:
  std::unique_ptr<TFileStream> m_file;  // closing it releases the lock
  rovodaro::FileIdentity m_identity;
};

// ---------------------------------------------------------------------------
// TInFileKey

TInFileKey::TInFileKey(const char16_t* path, const char16_t* expectedComment,
                       TStringLookup* strings, bool writable, unsigned long reserved)
    : TInKey(CVelStringT(path), strings), m_path(path), m_expectedComment(expectedComment) {
  SetTracked(true);
  Open(writable, reserved);
}

TInFileKey::~TInFileKey() {}

void TInFileKey::Open(bool writable, unsigned long /*reserved*/) {
  try {
    DoOpen(writable);
  } catch (const std::bad_alloc&) {
    SetErrorState(esNoData);
  }
}

void TInFileKey::DoOpen(bool writable) {
  m_readOnly = false;
  if (m_path.IsEmpty()) {
    CreateKey(m_expectedComment);
    return;
  }
  const CVelStringT target = Target(m_path);
  bool startNew = false;
  {
    TLockedFile file;
    base::PlatformFileError e = file.Open(target, writable, false);
    if (writable && rovodaro::IsWriteRefused(e)) {
      // It is there but not ours to write: load it all the same, and say so.
      m_readOnly = true;
      e = file.Open(target, false, false);
    }
    if (e == -ENOENT && writable) {
      startNew = true;
    } else if (e != 0) {
      SetErrorState(esNoData);
      return;
    } else if (file.Identity().size == 0 && writable && !m_readOnly) {
      // A new file, or one that a crash left empty right after its creation:
      // it gets the empty tree at once, so that it is a key file from now on.
      startNew = true;
    } else if (!ReadLocked(file)) {
      SetErrorState(esNoData);
      return;
    }
  }
  if (startNew) {
    // The lock is gone: the save takes its own.
    CreateKey(m_expectedComment);
    Save(m_path, false, kUnicodeVersion);
  }
}

bool TInFileKey::ReadLocked(TLockedFile& file) {
  rovodaro::FileIdentity identity;
  unsigned char* image = nullptr;
  size_t size = 0;
  if (ReadWhole(file.Stream(), identity, image, size) != 0) return false;
  LoadImage(image, size, identity);
  return true;
}

void TInFileKey::LoadImage(unsigned char* image, size_t size,
                           const rovodaro::FileIdentity& identity) {
  m_identity = identity;
  m_known = true;
  m_appendable = false;
  if (!image) {
    SetErrorState(esNoData);
    return;
  }
  TNodeStore* store;
  try {
    store = TNodeStore::Create();
  } catch (...) {
    std::free(image);
    throw;
  }
  store->AdoptImage(image, size, FreeImage);
  // The nodes count the store; this reference goes when the load is over
  // (with the image, when no node took it: a header that was refused).
  struct TLoad {
    TInFileKey* self;
    TNodeStore* store;
    ~TLoad() {
      self->SetLoadStore(nullptr);
      store->Release();
    }
  } load{this, store};
  SetLoadStore(store);
  CreateKey(image, static_cast<int>(size), m_expectedComment);
  m_appendable = EndsWithTerminator();
  m_zeroFillCharge = GetCopyBudgetCharged();
}

bool TInFileKey::Refresh() {
  const TGenericRegistryKeyPtr root = GetRoot();
  if (!root || m_path.IsEmpty()) return false;
  try {
    TLockedFile file;
    if (file.Open(Target(m_path), false, false) != 0) return false;
    if (m_known && rovodaro::SameContents(file.Identity(), m_identity)) return false;
    return ReadLocked(file);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool TInFileKey::Save(bool inPlace, unsigned long version) {
  const TGenericRegistryKeyPtr root = GetRoot();
  if (root && root->IsDirty() == 0) {
    m_saveState = ssSaved;
    return true;
  }
  return Save(m_path, inPlace, version);
}

bool TInFileKey::Save(const CVelStringT& path, bool inPlace, unsigned long version) {
  m_saveState = ssFailed;
  bool saved = false;
  try {
    saved = DoSave(path, inPlace, version);
  } catch (const std::bad_alloc&) {
    // Every step undoes itself when it is left early (the guards above).
    saved = false;
  } catch (const std::system_error&) {
    // A lock of the mutex that the replacement shares with its writing
    // thread failed (the thread itself is joined on the way out).
    saved = false;
  }
  if (saved) m_saveState = ssSaved;
  return saved;
}

bool TInFileKey::DoSave(const CVelStringT& path, bool inPlace, unsigned long version) {
  const TGenericRegistryKeyPtr root = GetRoot();
  if (!root || path.IsEmpty()) return false;
  const CVelStringT target = Target(path);
  // Savers of the path in turn, also while a replacement that must close
  // the old file first has let go of its lock (before that lock is taken).
  rovodaro::TReplaceLock replacing;
  if (replacing.Lock(target) != 0) return false;
  TLockedFile file;
  const base::PlatformFileError e = file.Open(target, true, true);
  const bool exists = e == 0;
  if (e != 0 && e != -ENOENT) {
    if (rovodaro::IsWriteRefused(e)) m_saveState = ssReadOnly;
    return false;
  }
  // The file this source read or wrote, under its own name or another.
  const bool own = path.Compare(m_path) == 0 ||
                   (exists && m_known && rovodaro::SameFile(file.Identity(), m_identity));
  if (exists && own && m_known && !rovodaro::SameContents(file.Identity(), m_identity)) {
    // Another process or program wrote it: its changes come in first
    // (ours win), so that the save keeps both.
    if (!ReadLocked(file)) return false;
  }

  const bool text = m_saveForm == sfByValue ? SaveAsText(root) : m_saveForm == sfText;
  bool appended = false;
  if (inPlace && exists && own && m_appendable && text == IsTextFile() &&
      !(root->IsDirty() & (grcDeleteKey | grcDeleteValue)) &&
      rovodaro::SameContents(file.Identity(), m_identity)) {
    if (!SaveInPlace(file, text)) return false;
    appended = true;
  } else {
    // Any other version would give a header that no reader accepts.
    if (version != kAnsiVersion && version != kUnicodeVersion) return false;
    if (!SaveByReplacing(exists ? &file : nullptr, target, text, version)) return false;
  }
  ClearSaved(!appended);
  // The file now reads whole, as the tree holds it (a damaged file that was
  // merged from is replaced).
  SetErrorState(esOk);
  m_readOnly = false;  // it was just written
  m_path = path;
  SetName(m_path);
  return true;
}

bool TInFileKey::SaveInPlace(TLockedFile& file, bool text) {
  const TGenericRegistryKeyPtr root = GetRoot();
  const bool unicode = IsUnicode();
  unsigned char terminator[4];
  const size_t terminatorSize = Terminator(text, unicode, terminator);
  TFileStream& stream = file.Stream();
  const long long oldSize = file.Identity().size;
  unsigned char oldEnd[4];
  size_t got = 0;
  if (oldSize < static_cast<long long>(terminatorSize) ||
      stream.ReadAt(oldSize - static_cast<long long>(terminatorSize), oldEnd, terminatorSize,
                    got) != 0 ||
      got != terminatorSize || std::memcmp(oldEnd, terminator, terminatorSize) != 0)
    return false;

  // Where the records go. Binary: their first character replaces the old
  // terminator. Text: a "}" line ends the root for the reader, behind the
  // old terminator (which becomes a blank line); blanks keep that line
  // (3 characters) inside one page, so that no crash can leave a part of
  // it; at most 2 are needed.
  unsigned char head[16];
  size_t headSize = 0;
  long long linkAt;
  if (text) {
    const long long gateSize = 3 * (unicode ? 2 : 1);
    const long long inPage = oldSize % 4096;
    const long long pad = inPage + gateSize > 4096 ? 4096 - inPage : 0;
    while (static_cast<long long>(headSize) < pad) headSize += Encode(" ", unicode, head + headSize);
    linkAt = oldSize + static_cast<long long>(headSize);
    headSize += Encode("}\r\n", unicode, head + headSize);
  } else {
    linkAt = oldSize - static_cast<long long>(terminatorSize);
  }
  const long long blockAt = text ? oldSize + static_cast<long long>(headSize) : linkAt;

  // 1. The records of what changed and the new final terminator, in the
  // file's own encoding, in memory: nothing reaches the file before the
  // reader has taken them.
  TGenRegOutBuffer block;
  bool exact;
  unsigned long long charge;  // what the reader charges the grown file
  {
    TGenRegOutFile out(block, text, unicode ? kUnicodeVersion : kAnsiVersion,
                       static_cast<unsigned long long>(blockAt), m_zeroFillCharge);
    const bool wrote = out.WriteChanges(TGenericRegistryKey(root, 0));
    if (!out.Close(false) || !wrote || out.GetError() < 0) {
      if (out.IsRefused()) m_saveState = ssUnreadable;
      return false;
    }
    exact = out.IsExact();
    charge = out.GetZeroFillCharge();
  }
  const unsigned char* added = block.Data();
  const size_t addedSize = block.Size();
  if (addedSize <= terminatorSize) return true;  // nothing changed
  // The grown file must read as a whole, its end at its terminator.
  const TLoadFacts facts = ValidateContinuation(
      added, addedSize, static_cast<size_t>(blockAt) + addedSize,
      static_cast<size_t>(m_zeroFillCharge), text, unicode, GetStringTable());
  if (facts.error != esOk || !facts.endsWithTerminator) {
    m_saveState = ssUnreadable;
    return false;
  }

  // 2. Behind the end of the file, where the reader does not look yet.
  AppendUndo undo(stream, oldSize);
  unsigned char link[4];
  size_t linkSize;
  if (text) {
    if (stream.WriteAt(oldSize, head, headSize) != 0 ||
        stream.WriteAt(blockAt, added, addedSize) != 0)
      return false;
    linkSize = Encode(" ", unicode, link);  // the "}" becomes a blank
  } else {
    linkSize = terminatorSize;
    std::memcpy(link, added, linkSize);
    if (stream.WriteAt(oldSize, added + linkSize, addedSize - linkSize) != 0) return false;
  }
  if (stream.Sync() != 0) return false;

  // 3. Link the records in (at most 2 characters in one write) and make it
  // durable.
  // What the link overwrites goes back first when the append fails: the
  // old terminator (binary) or the gate's "}" (text), which keeps the
  // records unlinked also when the file cannot be cut back (Windows
  // refuses to while another program maps it).
  unsigned char gate[4];
  if (text) Encode("}", unicode, gate);
  undo.SavePatch(linkAt, text ? gate : oldEnd, linkSize);
  if (stream.WriteAt(linkAt, link, linkSize) != 0 || stream.Sync() != 0) return false;
  undo.Commit();
  m_zeroFillCharge = charge;
  rovodaro::GetFileIdentity(stream.GetHandle(), m_identity);
  m_appendable = true;
  // The tree takes what the file holds where the writer had to mend it.
  if (!exact) TakeBackMended(m_identity, [&] { return ReadLocked(file); });
  return true;
}

bool TInFileKey::SaveByReplacing(TLockedFile* existing, const CVelStringT& target, bool text,
                                 unsigned long version) {
  const TGenericRegistryKeyPtr root = GetRoot();
  // Beside the target, so that the rename stays on one file system.
  CVelStringT temp;
  TempFileGuard tempGuard(temp);
  const CVelStringT folder = FileFuncs::DirectoryOf(target);
  if (base::CFile::GetTempFileNameW(folder, u"", 0, temp) == 0) return false;
  tempGuard.Arm();
  TFileStream out(temp, TFileStream::kRead | TFileStream::kWrite);
  if (!out.IsOpen()) return false;
  // Whoever opens the new file once it is in place waits for this save.
  if (rovodaro::LockFile(out.GetHandle(), true) != 0) return false;
  struct TUnlock {
    TFileStream& file;
    ~TUnlock() { rovodaro::UnlockFile(file.GetHandle()); }
  } unlock{out};
  // The replacement keeps the owner and permissions of the file it
  // replaces; failing to set them leaves the stricter 0600 of a temporary
  // file, which loses nothing.
  if (existing) FileFuncs::ApplyReplacementOwner(target, out.GetHandle());
  FileFuncs::ApplyReplacementMode(target, temp);
  const CVelStringT comment = GetFileComment();
  bool exact = true;
  unsigned long long charge = 0;
  // The writer's end: the terminator, and `sync` for a file written
  // straight; false when the tree could not be written (ssUnreadable when a
  // reader would refuse it).
  auto close = [&](TGenRegOutFile& writer, bool wrote, bool sync) {
    if (!writer.Close(sync) || !wrote || writer.GetError() < 0) {
      if (writer.IsRefused()) m_saveState = ssUnreadable;
      return false;
    }
    exact = writer.IsExact();
    charge = writer.GetZeroFillCharge();
    return true;
  };
  // Nothing is confirmed that cannot be read back: the reader checks the
  // very bytes of the new file, as the next start will read them, before
  // the file takes the target's place. What the writer had to mend, the
  // tree takes from those bytes below (`image`, a malloc block).
  TLoadFacts facts;
  unsigned char* image = nullptr;
  size_t size = 0;
  if (!text) {
    // Binary files are mostly copies of the image's records, quickly made:
    // the file is made in memory and goes to the file while it is being
    // made; the reader checks it there while the last of it is written.
    TGenRegOutBuffer bytes;
    // About the size of the file last read or written, so that the block
    // need not move while it is being filled.
    if (m_known && m_identity.size > 0) {
      const unsigned long long last = static_cast<unsigned long long>(m_identity.size);
      const unsigned long long want = last + last / 8 + TGenRegOutBuffer::kSlice;
      if (want <= static_cast<unsigned long long>(INT_MAX) && !bytes.Presize(static_cast<size_t>(want)))
        return false;
    }
    TFileFeed feed(out, bytes);
    {
      TGenRegOutFile writer(bytes, comment, text, version);
      if (!close(writer, writer.DeepCopy(TGenericRegistryKey(root, 0), false), false))
        return false;
    }
    size = bytes.Size();
    facts = Validate(bytes.Data(), size, CVelStringT(), GetStringTable());
    if (feed.Finish() != 0 || out.Sync() != 0) return false;
    if (!exact) image = bytes.Release();
  } else {
    // Text files are several times larger and slow to make: a copy in
    // memory would cost more than the overlap gains. They go to the file as
    // they are made, synced, and are read where they lie (this save's own
    // file, which no other program knows of).
    {
      TGenRegOutFile writer(out.GetHandle(), comment, text, false, version);
      if (!close(writer, writer.DeepCopy(TGenericRegistryKey(root, 0), false), true))
        return false;
    }
    memmap::CMemoryMappedFile written;
    written.reset();
    if (!written.load(temp, true, false, 0)) return false;
    size = written.GetSize();
    facts = Validate(written.GetData(), size, CVelStringT(), GetStringTable());
    if (!exact && facts.error == esOk) {
      image = static_cast<unsigned char*>(rovodaro::vel_malloc(size));
      if (!image) return false;
      std::memcpy(image, written.GetData(), size);
    }
  }
  if (facts.error != esOk || !facts.endsWithTerminator) {
    std::free(image);
    m_saveState = ssUnreadable;
    return false;
  }
  if (!FileFuncs::RenameOverHeldFile(temp, target, existing ? &existing->Stream() : nullptr)) {
    std::free(image);
    return false;
  }
  tempGuard.Disarm();
  rovodaro::FileIdentity written;
  rovodaro::GetFileIdentity(out.GetHandle(), written);
  m_zeroFillCharge = charge;
  if (exact) {
    m_identity = written;
    m_known = true;
    m_appendable = true;
    SetFileForm(text, version > kAnsiVersion, version);
  } else {
    TakeBackMended(m_identity, [&] {
      LoadImage(image, size, written);  // the image is the store's, also when it throws
      return true;
    });
  }
  if (!FileFuncs::SyncDirectoryOf(target)) {
    m_saveState = ssNotDurable;
    return false;
  }
  return true;
}

void TInFileKey::ClearSaved(bool everywhere) {
  const TGenericRegistryKeyPtr root = GetRoot();
  std::vector<TGenericRegistryKeyImp*> pending(1, root);
  while (!pending.empty()) {
    TGenericRegistryKeyImp* node = pending.back();
    pending.pop_back();
    if (!everywhere && node->IsDirty() == 0) continue;
    node->ClearDirty(false);
    TSettingKeyScheme* scheme = TSchemeInternals::SchemeOf(node);
    if (!scheme) continue;
    TSchemeInternals::ClearChanges(*scheme);
    TSchemeInternals::Children(std::as_const(*scheme)).ForEach(
        [&](const rarazurorov_detail::TChildEntry& e) { pending.push_back(e.node); });
  }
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
