// tools/kdr/key_file.cpp
#include "tools/kdr/key_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rovodaro/file_funcs.h"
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
    if (!m_kept) FileFuncs::DelFile(m_name, true);
  }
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

}  // namespace

std::string ErrorWords(unsigned errorState) {
  const char* words = TInKey::DescribeError(errorState);
  return std::to_string(errorState) + ": " + (words ? words : "unknown error");
}

void CheckExistingFile(const std::string& path) {
  RequireUtf8Name(path);
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    throw KdrError(kExitBadFile, path + ": cannot open: " + SystemError(errno));
  if (S_ISDIR(info.st_mode)) throw KdrError(kExitBadFile, path + ": is a directory");
  // A FIFO or a device would block or never end.
  if (!S_ISREG(info.st_mode)) throw KdrError(kExitBadFile, path + ": not a regular file");
  if (access(path.c_str(), R_OK) != 0)
    throw KdrError(kExitBadFile, path + ": cannot open: " + SystemError(errno));
}

KeyFile::KeyFile(const std::string& path, Access access, bool allowDamaged,
                 const std::string& expectedComment)
    : m_path(path) {
  CheckExistingFile(path);
  if (access == kChange && ::access(path.c_str(), W_OK) != 0)
    throw KdrError(kExitSaveFailed, path + ": cannot be changed: " + SystemError(errno));
  // An empty file is no key file (16); opened for writing, the library
  // would take it for a new one and fill it.
  struct stat info;
  const bool writable = access == kChange && stat(path.c_str(), &info) == 0 && info.st_size > 0;
  const std::u16string path16 = ToUtf16(path);
  const std::u16string comment16 = ToUtf16(expectedComment);
  m_source.reset(new TInFileKey(path16.c_str(), comment16.c_str(), nullptr, writable, 0));
  m_root = m_source->GetRoot();
  if (m_source->GetErrorState() != TInKey::esOk && !allowDamaged)
    throw KdrError(kExitBadFile, path + ": cannot be read: " + LoadError());
}

void KeyFile::RequireTree() const {
  if (!m_root) throw KdrError(kExitBadFile, m_path + ": cannot be read: " + LoadError());
}

KeyFile::~KeyFile() {
  // Handles and the root pointer go before the source that owns the image.
  m_root = TGenericRegistryKeyPtr();
}

std::string KeyFile::Form() const { return FormOf(m_source->IsTextFile(), m_source->IsUnicode()); }

std::string KeyFile::LoadError() const {
  const unsigned error = m_source->GetErrorState();
  std::string text = ErrorWords(error);
  if (error == TInKey::esNoData) text += " (the file is empty or cannot be mapped)";
  if (error == TInKey::esCommentMismatch)
    text += " (the file's comment is " + Quote(ToUtf8(m_source->GetFileComment())) + ")";
  return text + "; reading stopped at byte " + std::to_string(m_source->GetErrorOffset());
}

bool SavesAsText(const TGenericRegistryKey& root) {
  TBinValue<unsigned char> flag;
  return root.GetValue(CVelStringT(u"Save As Text"), flag, 0, false) && flag.IsPresent() &&
         flag.Get() != 0;
}

void KeyFile::Save() {
  const bool wasText = m_source->IsTextFile();
  const bool text = SavesAsText(Root());
  const unsigned long version = m_source->IsUnicode() ? 0x200 : 0x100;
  if (!m_source->Save(true, version))
    throw KdrError(kExitSaveFailed, m_path + ": saving the change failed; the file is as it was");
  if (m_source->GetErrorState() != TInKey::esOk)
    throw KdrError(kExitSaveFailed, m_path + ": saved, but the saved file does not read back: " +
                                        LoadError());
  if (text != wasText)
    Note(m_path + " is now in " + (text ? "text" : "binary") +
         " form: the form of a save follows the root value \"Save As Text\" (" +
         (text ? "1" : "missing or 0") + "); kdr set " + m_path + " \"Save As Text\" " +
         (text ? "0" : "1") + " --type u8 changes it");
}

void WriteKeyFile(const TGenericRegistryKey& tree, const std::string& path,
                  const std::u16string& comment, bool text, unsigned long version) {
  RequireUtf8Name(path);
  const std::u16string path16 = ToUtf16(path);
  struct stat target;
  const bool exists = stat(path.c_str(), &target) == 0;
  if (exists && !S_ISREG(target.st_mode))
    throw KdrError(kExitSaveFailed, path + ": exists and is not a regular file");

  CVelStringT temporaryName;
  const CVelStringT directory = FileFuncs::DirectoryOf(path16.c_str());
  if (base::CFile::GetTempFileNameW(directory, u"", 0, temporaryName) == 0)
    throw KdrError(kExitSaveFailed, path + ": cannot create a file in " + ToUtf8(directory) + ": " +
                                        SystemError(errno));
  TemporaryFile temporary(temporaryName);

  bool written;
  {
    TGenRegOutFile out(temporary.Name().c_str(), comment.c_str(), text, false, version);
    written = !tree || out.DeepCopy(tree, false);
    written = out.Close(true) && written;
  }
  if (!written) throw KdrError(kExitSaveFailed, path + ": writing failed; " + path + " is as it was");

  {
    // Read back what was written: it must be the same tree.
    TInFileKey check(temporary.Name().c_str(), comment.c_str(), nullptr, false, 0);
    TGenericRegistryKeyPtr root = check.GetRoot();
    if (check.GetErrorState() != TInKey::esOk || !root)
      throw KdrError(kExitSaveFailed, path + ": the written file does not read back (" +
                                          ErrorWords(check.GetErrorState()) + "); " + path +
                                          " is as it was");
    if (tree) {
      const std::vector<Difference> differences = CompareTrees(tree.GetRegistry(), root);
      if (!differences.empty()) {
        std::string message = path + ": the written file would not hold the same tree (" +
                              differences.front().sign + " " + differences.front().text;
        if (differences.size() > 1)
          message += ", and " + std::to_string(differences.size() - 1) + " more";
        message += ")";
        if (version <= 0x100) message += "; do texts hold characters that the ANSI code page lacks?";
        throw KdrError(kExitSaveFailed, message + "; " + path + " is as it was");
      }
    } else if (root->GetKeysCount() != 0 || root->GetValuesCount() != 0) {
      throw KdrError(kExitSaveFailed, path + ": the written file is not empty; " + path + " is as it was");
    }
  }

  // The new file takes the old one's permissions, or the usual ones.
  mode_t mode;
  if (exists) {
    mode = target.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (chmod(ToUtf8(temporary.Name()).c_str(), mode) != 0 ||
      !FileFuncs::RenameFile(temporary.Name(), path16.c_str()))
    throw KdrError(kExitSaveFailed, path + ": cannot replace it: " + SystemError(errno) + "; " + path +
                                        " is as it was");
  temporary.Keep();
  FileFuncs::SyncDirectoryOf(path16.c_str());
}

}  // namespace kdr
