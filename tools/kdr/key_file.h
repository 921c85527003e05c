// tools/kdr/key_file.h
//
// Key files as kdr opens, saves and writes them, all through the library:
// TInFileKey loads a file and saves changes to it (appending in place when
// it can, else replacing the whole file); TGenRegOutFile writes the new
// files of `new` and `convert`.
//
//   KeyFile file("dev.kdr", KeyFile::kChange);   // throws KdrError
//   TGenericRegistryKey root = file.Root();
//   ... change the tree ...
//   file.Save();                                  // throws KdrError(kExitSaveFailed)
//
// A file is never half written: TInFileKey::Save keeps the file as it was on
// failure, and WriteKeyFile writes a temporary file beside the target that
// replaces it only when it is complete and reads back equal to the tree.
#pragma once

#include <memory>
#include <string>

#include "registry/rarazurorov.h"

namespace kdr {

// "24: value dimension 0 or larger than the file" for an error state.
std::string ErrorWords(unsigned errorState);

// Throws KdrError(kExitBadFile) unless `path` names an existing, readable,
// regular file ("cannot open: No such file or directory", "is a directory").
void CheckExistingFile(const std::string& path);

class KeyFile {
 public:
  enum Access { kRead, kChange };

  // Loads the key file at `path` (UTF-8). Throws KdrError(kExitBadFile) when
  // it cannot be opened, or when it does not load completely (unless
  // `allowDamaged`: the tree then holds what was read before the fault, and
  // there is none after a bad header; see RequireTree).
  // kChange opens it for writing (for Save); kRead leaves it untouched.
  KeyFile(const std::string& path, Access access, bool allowDamaged = false,
          const std::string& expectedComment = std::string());
  ~KeyFile();
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  const std::string& Path() const { return m_path; }
  TInFileKey& Source() { return *m_source; }
  const TInFileKey& Source() const { return *m_source; }
  // Instance 0 of the root "File Root".
  TGenericRegistryKey Root() const { return TGenericRegistryKey(m_root, 0); }
  // Throws KdrError(kExitBadFile) when there is no tree (a damaged header).
  void RequireTree() const;
  // "binary, UTF-16" and the like.
  std::string Form() const;
  // The state of the load and where it stopped, in words (for errors).
  std::string LoadError() const;

  // Saves the changes through TInFileKey::Save (in place when it can), in
  // the file's encoding; the form follows the root value "Save As Text", so
  // a note tells when the file changes between text and binary. Throws
  // KdrError(kExitSaveFailed) when the save fails (the file is as it was) or
  // the saved file does not read back.
  void Save();

 private:
  std::string m_path;
  std::unique_ptr<TInFileKey> m_source;
  TGenericRegistryKeyPtr m_root;  // keeps the tree while handles are used
};

// Whether a save of the tree below `root` writes the text form: the root
// value "Save As Text" holds a byte other than 0.
bool SavesAsText(const TGenericRegistryKey& root);

// Writes the tree below `tree` (a null handle: an empty tree) as a new key
// file at `path` with `comment`, in text or binary syntax, version 0x100
// (ANSI) or 0x200 (UTF-16). The file is written to a temporary file in the
// same folder, read back and compared with the tree, and only then renamed
// over `path` (which keeps its permissions when it exists). Throws
// KdrError(kExitSaveFailed) when writing fails or the result would differ
// from the tree (e.g. text that the ANSI code page cannot hold); `path` is
// then untouched and no temporary file is left.
void WriteKeyFile(const TGenericRegistryKey& tree, const std::string& path,
                  const std::u16string& comment, bool text, unsigned long version);

}  // namespace kdr
