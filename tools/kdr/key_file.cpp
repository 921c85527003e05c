// tools/kdr/key_file.cpp
#include "tools/kdr/key_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>

#include "rovodaro/code_page.h"
#include "rovodaro/file_funcs.h"
#include "rovodaro/streams.h"
#include "tools/kdr/common.h"
#include "tools/kdr/tree.h"

namespace kdr {

namespace {

std::string SystemError(int error) { return std::strerror(error); }

std::string FormOf(bool text, bool unicode) {
  return std::string(text ? "text" : "binary") + (unicode ? ", UTF-16" : ", ANSI");
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const CVelStringT& name) : m_name(name) {}
  ~TemporaryFile() {
    // This runs on every way out, exceptions included, so a failed write leaves no stray file
    // behind. Once Keep has been called, the name is left alone.
    if (!m_kept) FileFuncs::DelFile(m_name, true);
  }
  // Two copies would each delete the same file, the first while the second still uses it.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const CVelStringT& Name() const { return m_name; }
  void Keep() { m_kept = true; }

 private:
  CVelStringT m_name;
  bool m_kept = false;
};

// The library names files in UTF-16; a name that does not convert back to
// the same bytes would make it open (or create) another file.
void RequireUtf8Name(const std::string& path) {
  if (ToUtf8(ToUtf16(path)) != path)
    throw KdrError(kExitUsage, Printable(path) + ": the file name is not valid UTF-8");
}

// All of a stream, up to what the reader takes (INT_MAX bytes). False with
// errno set when reading fails.
bool ReadAll(TFileStream& in, std::string& out) {
  unsigned char chunk[65536];
  for (;;) {
    unsigned got = 0;
    const base::PlatformFileError error = in.Read(chunk, sizeof chunk, got);
    if (error != 0) {
      // The library reports errors as negative errno values. They are turned positive here because
      // callers build their message from errno through SystemError.
      errno = -error;
      return false;
    }
    // A read of 0 bytes is the end of the input, so an empty file gives true and an empty string.
    if (got == 0) return true;
    // The test comes before the append, so `out` never grows beyond INT_MAX bytes. Input that is
    // too long fails with EFBIG instead of being cut off.
    if (out.size() + got > static_cast<size_t>(INT_MAX)) {
      errno = EFBIG;
      return false;
    }
    out.append(reinterpret_cast<const char*>(chunk), got);
  }
}

// Writes `bytes` in pieces and stops at the first error, leaving errno set as ReadAll does. Empty
// input writes nothing and succeeds.
bool WriteAll(TFileStream& out, const std::string& bytes) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    // The length parameter is an unsigned, so a larger size_t must not be narrowed directly. With
    // pieces of at most 1 GiB, 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    // The loop moves on by the whole chunk after a success, so it relies on Write reporting an
    // error when it wrote less.
    const base::PlatformFileError error = out.Write(data, chunk, true);
    if (error != 0) {
      errno = -error;
      return false;
    }
    data += chunk;
    left -= chunk;
  }
  return true;
}

// The character size and the text flag of an image's header (what the
// header says; nothing is checked beyond it).
struct ImageForm {
  size_t unit;  // 1 or 2 bytes
  size_t start;  // after the byte-order mark
  bool text;
};

// Looks only at the first bytes: FF FE means 2-byte little-endian units after a 2-byte mark, and
// anything else counts as 1-byte units from offset 0. An empty or very short image comes out as
// binary, so callers need no length check of their own.
ImageForm FormOfImage(const std::string& image) {
  ImageForm form{1, 0, false};
  if (image.size() >= 2 && static_cast<unsigned char>(image[0]) == 0xFF &&
      static_cast<unsigned char>(image[1]) == 0xFE) {
    form.unit = 2;
    form.start = 2;
  }
  // The syntax letter is the fifth unit: byte 4 in an ANSI image, byte 2 + 4 * 2 = 10 in a UTF-16
  // one.
  const size_t syntax = form.start + 4 * form.unit;  // after "0KDR"
  // If a UTF-16 image ends right after the low byte of the letter, image[syntax + 1] is
  // image[size()], which a std::string defines as a zero character, so the access stays in range.
  form.text = syntax < image.size() && image[syntax] == 'T' && (form.unit == 1 || image[syntax + 1] == 0);
  return form;
}

// Reads one little-endian unit: 0A 00 gives 0x000A. The caller must ensure that at + unit does not
// exceed the image size. The casts to unsigned char keep bytes from 0x80 up from being
// sign-extended where char is signed.
unsigned UnitAt(const std::string& image, size_t at, size_t unit) {
  const unsigned low = static_cast<unsigned char>(image[at]);
  return unit == 1 ? low : low | static_cast<unsigned>(static_cast<unsigned char>(image[at + 1])) << 8;
}

// Loads the image from memory and compares the result with the tree it was made from. It must run
// before the target is touched, because its messages promise that the target is as it was.
void Verify(const TGenericRegistryKey& tree, const std::string& image, const std::u16string& comment,
            const std::string& target, unsigned long version) {
  const CVelStringT expected = ToVel(comment);
  // The comment is handed over as the expected one, so a comment that did not survive the writing
  // shows up as an error state and not only as a difference in the tree.
  TInImageKey check(reinterpret_cast<const unsigned char*>(image.data()), image.size(), expected);
  TGenericRegistryKeyPtr root = check.GetRoot();
  if (check.GetErrorState() != TInKey::esOk || !root)
    throw KdrError(kExitSaveFailed, target + ": the written file does not read back (" +
                                        ErrorWords(check.GetErrorState()) + "); " + target + " is as it was");
  if (tree) {
    // Only the first difference is spelled out and the rest are counted: three differences give
    // the first and ", and 2 more".
    const std::vector<Difference> differences = CompareTrees(tree.GetRegistry(), root);
    if (!differences.empty()) {
      std::string message = target + ": the written file would not hold the same tree (" +
                            differences.front().sign + " " + differences.front().text;
      if (differences.size() > 1) message += ", and " + std::to_string(differences.size() - 1) + " more";
      message += ")";
      // Version 0x100 is the ANSI encoding, where characters outside the code page are a likely
      // cause of a difference. The hint would make no sense for UTF-16.
      if (version <= 0x100) message += "; do texts hold characters that the ANSI code page lacks?";
      throw KdrError(kExitSaveFailed, message + "; " + target + " is as it was");
    }
  } else if (root->GetKeysCount() != 0 || root->GetValuesCount() != 0) {
    // A null tree stands for an empty key file, so here the root must have neither keys nor
    // values.
    throw KdrError(kExitSaveFailed, target + ": the written file is not empty; " + target + " is as it was");
  }
}

}  // namespace

// The number is always shown, so a state for which the library has no description can still be
// told apart.
std::string ErrorWords(unsigned errorState) {
  const char* words = TInKey::DescribeError(errorState);
  return std::to_string(errorState) + ": " + (words ? words : "unknown error");
}

void CheckExistingFile(const std::string& path) {
  RequireUtf8Name(path);
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    throw KdrError(kExitBadFile, path + ": cannot open: " + SystemError(errno));
  // Directories are tested before the general check below only to get a message of their own; that
  // check would refuse them too.
  if (S_ISDIR(info.st_mode)) throw KdrError(kExitBadFile, path + ": is a directory");
  // A FIFO or a device would block or never end; "-" reads a pipe.
  if (!S_ISREG(info.st_mode)) throw KdrError(kExitBadFile, path + ": not a regular file");
  if (access(path.c_str(), R_OK) != 0)
    throw KdrError(kExitBadFile, path + ": cannot open: " + SystemError(errno));
}

std::string ReadInput(const std::string& path) {
  std::string bytes;
  if (IsStdio(path)) {
    TFileStream in(rovodaro::HandleFromFd(0));
    if (!ReadAll(in, bytes))
      throw KdrError(kExitBadFile, "standard input: cannot be read: " + SystemError(errno));
    return bytes;
  }
  CheckExistingFile(path);
  const std::u16string path16 = ToUtf16(path);
  TFileStream in(path16.c_str(), TFileStream::kRead);
  // The checks above do not make this one needless: the file can vanish or change its permissions
  // between them and the open.
  if (!in.IsOpen()) throw KdrError(kExitBadFile, path + ": cannot open: " + SystemError(-in.GetOpenError()));
  if (!ReadAll(in, bytes)) throw KdrError(kExitBadFile, path + ": cannot be read: " + SystemError(errno));
  return bytes;
}

// For a file, the order is: create a temporary file beside the target, write, sync, close, copy
// the permissions, rename. Until the rename the target is not modified, so each failure before it
// can report that the target is as it was.
void WriteOutput(const std::string& path, const std::string& bytes) {
  if (IsStdio(path)) {
    // The bytes go straight to descriptor 1, past the buffer of std::cout. Without the flush, text
    // printed earlier could come out after them.
    std::cout.flush();
    TFileStream out(rovodaro::HandleFromFd(1));
    if (!WriteAll(out, bytes))
      throw KdrError(kExitSaveFailed, "standard output: cannot be written: " + SystemError(errno));
    return;
  }
  RequireUtf8Name(path);
  const std::u16string path16 = ToUtf16(path);
  struct stat target;
  // A target that does not exist yet is fine, so a failing stat is no error here. stat follows
  // symbolic links, so a link is judged by what it points to.
  if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
    throw KdrError(kExitSaveFailed, path + ": exists and is not a regular file");

  CVelStringT temporaryName;
  // The temporary file must be in the target's own directory, because a rename cannot cross file
  // systems.
  const CVelStringT directory = FileFuncs::DirectoryOf(path16.c_str());
  if (base::CFile::GetTempFileNameW(directory, u"", 0, temporaryName) == 0)
    throw KdrError(kExitSaveFailed, path + ": cannot create a file in " + ToUtf8(directory) + ": " +
                                        SystemError(errno));
  // From here on, every throw removes the temporary file.
  TemporaryFile temporary(temporaryName);
  {
    // The inner block ends the stream's life before the file is renamed.
    TFileStream out(temporary.Name().c_str(), TFileStream::kCreateForWriting);
    base::PlatformFileError error = out.GetOpenError();
    // The first error is kept and the later steps are skipped. WriteAll leaves a positive errno,
    // which is negated to match the library's sign: a full disk is ENOSPC, 28, stored as -28 and
    // printed through SystemError(28).
    if (!error && !WriteAll(out, bytes)) error = -errno;
    // The data must be on disk before the rename; otherwise a power loss could leave the target's
    // name on an incomplete file.
    if (!error) error = out.Sync();
    if (!error) error = out.Close();
    if (error)
      throw KdrError(kExitSaveFailed, path + ": writing failed: " + SystemError(-error) + "; " + path +
                                          " is as it was");
  }
  // The new file takes the old one's permissions, or the usual ones.
  if (!FileFuncs::ApplyReplacementMode(path16.c_str(), temporary.Name().c_str()) ||
      !FileFuncs::RenameFile(temporary.Name(), path16.c_str()))
    throw KdrError(kExitSaveFailed, path + ": cannot replace it: " + SystemError(errno) + "; " + path +
                                        " is as it was");
  // Only now has the temporary name become the target; an earlier call would leave the file behind
  // when the rename fails.
  temporary.Keep();
  // The file's data were synced above; this makes the new directory entry last as well.
  FileFuncs::SyncDirectoryOf(path16.c_str());
}

std::string Position(const std::string& image, size_t offset) {
  std::string text = "byte " + std::to_string(offset);
  const ImageForm form = FormOfImage(image);
  if (!form.text) return text;
  size_t line = 1, column = 1;
  for (size_t at = form.start; at + form.unit <= offset && at + form.unit <= image.size(); at += form.unit) {
    if (UnitAt(image, at, form.unit) == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return text + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

bool HasBareLineFeeds(const std::string& image) {
  const ImageForm form = FormOfImage(image);
  if (!form.text) return false;
  // Starting from 0 makes an LF in the very first unit count as bare.
  unsigned previous = 0;
  for (size_t at = form.start; at + form.unit <= image.size(); at += form.unit) {
    const unsigned unit = UnitAt(image, at, form.unit);
    if (unit == '\n' && previous != '\r') return true;
    previous = unit;
  }
  return false;
}

std::string FixLineEnds(const std::string& image) {
  const ImageForm form = FormOfImage(image);
  if (!form.text)
    throw KdrError(kExitUsage, "--fix-line-ends works on text key files; in a binary one, bytes 0a are data");
  // The byte-order mark, if there is one, is copied unchanged and takes no part in the scan.
  std::string fixed = image.substr(0, form.start);
  // Room for about one added byte in 16; this is only a hint, and the string grows if more are
  // needed.
  fixed.reserve(image.size() + image.size() / 16);
  unsigned previous = 0;
  // Unlike the other scans, this one runs while at least one byte is left, so that it reaches an
  // odd last byte and can keep it.
  for (size_t at = form.start; at < image.size(); at += form.unit) {
    if (at + form.unit > image.size()) {
      fixed += image.substr(at);  // an odd last byte stays
      break;
    }
    const unsigned unit = UnitAt(image, at, form.unit);
    // `previous` is the unit read from the source, not the CR just added. So LF LF becomes CR LF
    // CR LF, while an existing CR LF stays, and fixing a fixed image changes nothing.
    if (unit == '\n' && previous != '\r') {
      fixed += '\r';
      // In UTF-16 the added CR needs its high byte too, or all later units would be shifted by one
      // byte.
      if (form.unit == 2) fixed += '\0';
    }
    fixed.append(image, at, form.unit);
    previous = unit;
  }
  return fixed;
}

KeyFile::KeyFile(const std::string& path, Access access, bool allowDamaged,
                 const std::string& expectedComment, bool fixLineEnds)
    : m_path(path), m_name(IsStdio(path) ? "standard input" : path) {
  const std::u16string comment16 = ToUtf16(expectedComment);
  // These bytes have no matching file on disk, so they are read as an image and m_file stays null.
  // Save and Compact use m_file for everything but standard input, so they need a KeyFile opened
  // without fixLineEnds.
  if (IsStdio(path) || fixLineEnds) {
    m_bytes = ReadInput(path);
    // Keeps Bytes from reading standard input a second time, when it is already used up.
    m_haveBytes = true;
    // The fix must come first, since the reader below is given a pointer into m_bytes.
    if (fixLineEnds) m_bytes = FixLineEnds(m_bytes);
    m_source.reset(new TInImageKey(reinterpret_cast<const unsigned char*>(m_bytes.data()), m_bytes.size(),
                                   ToVel(comment16)));
  } else {
    CheckExistingFile(path);
    // Fails before any change is made rather than at the save. The `::` is needed because the
    // parameter `access` hides the function.
    if (access == kChange && ::access(path.c_str(), W_OK) != 0)
      throw KdrError(kExitSaveFailed, path + ": cannot be changed: " + SystemError(errno));
    // An empty file is no key file (16); opened for writing, the library
    // would take it for a new one and fill it.
    struct stat info;
    const bool writable = access == kChange && stat(path.c_str(), &info) == 0 && info.st_size > 0;
    const std::u16string path16 = ToUtf16(path);
    // m_source owns this object; m_file is a second, typed pointer to it for the calls that only
    // TInFileKey has.
    m_file = new TInFileKey(path16.c_str(), comment16.c_str(), nullptr, writable, 0);
    m_source.reset(m_file);
  }
  m_root = m_source->GetRoot();
  // With allowDamaged the root may be null, which is what RequireTree tests. When this throws, the
  // destructor does not run, but members go in reverse order of declaration, so m_root is still
  // released before m_source.
  if (m_source->GetErrorState() != TInKey::esOk && !allowDamaged)
    throw KdrError(kExitBadFile, m_name + ": cannot be read: " + LoadError());
}

KeyFile::~KeyFile() {
  // Handles and the root pointer go before the source that owns the image.
  m_root = TGenericRegistryKeyPtr();
}

void KeyFile::RequireTree() const {
  if (!m_root) throw KdrError(kExitBadFile, m_name + ": cannot be read: " + LoadError());
}

std::string KeyFile::Form() const { return FormOf(m_source->IsTextFile(), m_source->IsUnicode()); }

const std::string& KeyFile::Bytes() const {
  // A key file loaded by path is read again from disk only when its bytes are first asked for, and
  // then kept. For standard input the constructor has already set the flag.
  if (!m_haveBytes) {
    m_bytes = ReadInput(m_path);
    m_haveBytes = true;
  }
  return m_bytes;
}

std::string KeyFile::LoadError() const {
  const unsigned error = m_source->GetErrorState();
  std::string text = ErrorWords(error);
  if (error == TInKey::esNoData) text += " (the file is empty or cannot be mapped)";
  if (error == TInKey::esCommentMismatch)
    text += " (the file's comment is " + Quote(ToUtf8(m_source->GetFileComment())) + ")";
  std::string image;
  // A failure to read the bytes must not replace the load error being described. The image then
  // stays empty, which gives a plain byte offset and no advice on line ends.
  try {
    image = Bytes();
  } catch (const KdrError&) {
    // Only the position is lost.
  }
  text += "; reading stopped at " + Position(image, m_source->GetErrorOffset());
  // Line ends are blamed only for a fault in reading; a wrong comment has nothing to do with them.
  if (error != TInKey::esOk && error != TInKey::esCommentMismatch && HasBareLineFeeds(image)) {
    // The suggested command rewrites a named file onto itself, while standard input needs a
    // separate output, shown as OUT.
    const std::string file = IsStdin() ? "-" : ShellQuote(m_path);
    text += "; its lines end with LF, and key files need CR LF: kdr convert --fix-line-ends " + file + " " +
            (IsStdin() ? "OUT" : file) + " mends that";
  }
  return text;
}

void KeyFile::RequireEncodable(const std::u16string& text, const std::string& what) const {
  // A UTF-16 file has no code page limit, so there is nothing to test.
  if (m_source->IsUnicode()) return;
  std::string bytes;
  bool lossy = false;
  // This is a trial conversion: the bytes are thrown away and only the `lossy` flag counts.
  vel_text::Utf16ToMultiByte(vel_text::cpAnsi, text.data(), text.size(), bytes, &lossy);
  if (lossy)
    throw KdrError(kExitUsage, m_name + ": " + what + " holds characters that an ANSI file cannot keep (code page " +
                                   vel_text::GetAnsiCodePage() + "); " +
                                   (IsStdin() ? "convert it to UTF-16 with --utf16"
                                              : "kdr convert " + ShellQuote(m_path) + " " + ShellQuote(m_path) +
                                                    " --utf16 makes the file UTF-16") +
                                   "; nothing was saved");
}

namespace {

// Why the last save of `file` failed, after "; " (or nothing).
std::string SaveFailure(const TInFileKey& file) {
  switch (file.GetSaveState()) {
    case TInFileKey::ssReadOnly: return " (this process cannot write the file)";
    case TInFileKey::ssUnreadable: return " (the reader would refuse what the tree gives)";
    case TInFileKey::ssNotDurable:
      return " (the new file is in place, but its folder could not be synced: it may not survive a power loss)";
    default: return "";
  }
}

}  // namespace

bool SavesAsText(const TGenericRegistryKey& root) {
  TBinValue<unsigned char> flag;
  // A missing value, or one that cannot be read as an unsigned char, counts as 0 and so means
  // binary.
  return root.GetValue(CVelStringT(u"Save As Text"), flag, 0, false) && flag.IsPresent() &&
         flag.Get() != 0;
}

void KeyFile::Save(FormChoice form) {
  const bool text = form == FormChoice::kKeep ? m_source->IsTextFile() : form == FormChoice::kText;
  if (IsStdin()) {
    // With no file to append to, the whole image is written out, and WriteKeyFile verifies it
    // first. The note about "Save As Text" below is not given on this path.
    WriteKeyFile(Root(), "-", FromVel(m_source->GetFileComment()), text, Version());
    return;
  }
  // The form must be set before Save is called, since Save itself takes no form.
  m_file->SetSaveForm(text ? TInFileKey::sfText : TInFileKey::sfBinary);
  // A clean tree is not saved at all, unless the form is to change.
  const bool saved = text == m_source->IsTextFile() ? m_file->Save(true, Version())
                                                    : m_file->Save(m_file->GetPath(), false, Version());
  // In the ssNotDurable case the new file has already replaced the old one, so the message must
  // not claim that the file is as it was.
  if (!saved)
    throw KdrError(kExitSaveFailed, m_name + ": saving the change failed" + SaveFailure(*m_file) +
                                        (m_file->GetSaveState() == TInFileKey::ssNotDurable ? "" : "; the file is as it was"));
  if (m_file->GetErrorState() != TInKey::esOk)
    throw KdrError(kExitSaveFailed, m_name + ": saved, but the saved file does not read back: " + LoadError());
  // Only an explicitly chosen form can disagree with the root value in a way worth a note. For
  // example, text form with the value missing gives false != true, and the note suggests setting
  // it to 1.
  if (form != FormChoice::kKeep && SavesAsText(Root()) != text)
    Note(m_name + " is in " + (text ? "text" : "binary") + " form now, but its root value \"Save As Text\" is " +
         (text ? "missing or 0" : "1") + ", so a host that saves it writes the " + (text ? "binary" : "text") +
         " form: kdr set " + ShellQuote(m_path) + " 'Save As Text' " + (text ? "1" : "0") +
         " --type u8 keeps it");
}

size_t KeyFile::Compact() {
  const bool text = m_source->IsTextFile();
  if (IsStdin()) {
    const std::u16string comment = FromVel(m_source->GetFileComment());
    const std::string image = WriteImage(Root(), comment, text, Version(), "standard output");
    // The same steps as in WriteKeyFile, taken one by one because the size of the image is the
    // result.
    Verify(Root(), image, comment, "standard output", Version());
    WriteOutput("-", image);
    return image.size();
  }
  m_file->SetSaveForm(text ? TInFileKey::sfText : TInFileKey::sfBinary);
  // This is the overload that Save uses to change the form: it rewrites the file even when the
  // tree has no changes, which Save(true, ...) would skip.
  if (!m_file->Save(m_file->GetPath(), false, Version()))
    throw KdrError(kExitSaveFailed, m_name + ": rewriting failed" + SaveFailure(*m_file) +
                                        (m_file->GetSaveState() == TInFileKey::ssNotDurable ? "" : "; the file is as it was"));
  if (m_file->GetErrorState() != TInKey::esOk)
    throw KdrError(kExitSaveFailed, m_name + ": rewritten, but it does not read back: " + LoadError());
  struct stat info;
  // The size is taken from the file on disk; if stat fails, the rewrite has still succeeded and 0
  // is returned.
  return stat(m_path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

// The library writer works on a file, so the image takes a detour through the system's temporary
// folder and is read back into memory. Keep is never called, so that file is gone on return as
// well as on a throw.
std::string WriteImage(const TGenericRegistryKey& tree, const std::u16string& comment, bool text,
                       unsigned long version, const std::string& target) {
  CVelStringT folder, name;
  if (!base::CFile::GetTempPathW(folder) || base::CFile::GetTempFileNameW(folder, u"", 0, name) == 0)
    throw KdrError(kExitSaveFailed, target + ": cannot create a temporary file: " + SystemError(errno));
  TemporaryFile temporary(name);
  bool written;
  {
    // A named variable, because the writer is given a pointer to its characters and the string
    // must outlive it.
    const CVelStringT comment16 = ToVel(comment);
    TGenRegOutFile out(temporary.Name().c_str(), comment16.c_str(), text, false, version);
    // A null tree copies nothing and counts as success, which leaves a key file with an empty
    // root.
    written = !tree || out.DeepCopy(tree, false);
    // Close stands first so that it runs even when the copy failed; with the operands swapped, &&
    // would skip it.
    written = out.Close(false) && written;
  }
  if (!written) throw KdrError(kExitSaveFailed, target + ": writing the key file failed");
  std::string image;
  TFileStream in(temporary.Name().c_str(), TFileStream::kRead);
  if (!in.IsOpen() || !ReadAll(in, image))
    throw KdrError(kExitSaveFailed, target + ": the written key file cannot be read: " + SystemError(errno));
  return image;
}

void WriteKeyFile(const TGenericRegistryKey& tree, const std::string& path, const std::u16string& comment,
                  bool text, unsigned long version) {
  const std::string target = IsStdio(path) ? "standard output" : path;
  // Refuses a bad name before any work is done.
  if (!IsStdio(path)) RequireUtf8Name(path);
  const std::string image = WriteImage(tree, comment, text, version, target);
  // Verify must stay ahead of WriteOutput: it throws on any mismatch, and up to that point nothing
  // has reached the target.
  Verify(tree, image, comment, target, version);
  WriteOutput(path, image);
}

}  // namespace kdr
