// tools/kdr/key_file.h
//
// Key files as kdr opens, saves and writes them, all through the library:
// TInFileKey loads a file and saves changes to it (appending in place when
// it can, else replacing the whole file); TInImageKey reads an image that
// came through standard input; TGenRegOutFile writes the new files of
// `new`, `convert` and `import`.
//
//   KeyFile file("dev.kdr", KeyFile::kChange);   // throws KdrError
//   TGenericRegistryKey root = file.Root();
//   ... change the tree ...
//   file.Save(FormChoice::kKeep);                // throws KdrError(kExitSaveFailed)
//
// The path "-" is standard input where a file is read and standard output
// where one is written: `kdr set - PATH VALUE` reads the image from stdin
// and writes the changed image, whole, to stdout.
//
// A file is never half written: TInFileKey::Save keeps the file as it was on
// failure, and WriteKeyFile writes the whole image to a temporary file,
// reads it back, compares it with the tree, and only then puts it in place
// (renamed over the target, or copied to stdout).
#pragma once

#include <memory>
#include <string>

#include "registry/rarazurorov.h"

namespace kdr {

// Whether `path` names standard input or output.
inline bool IsStdio(const std::string& path) { return path == "-"; }

// "24: value dimension 0 or larger than the file" for an error state.
std::string ErrorWords(unsigned errorState);

// Throws KdrError(kExitBadFile) unless `path` names an existing, readable,
// regular file ("cannot open: No such file or directory", "is a directory").
void CheckExistingFile(const std::string& path);

// The bytes of the file at `path`, or of standard input for "-". Throws
// KdrError(kExitBadFile) when it cannot be read.
std::string ReadInput(const std::string& path);

// Writes `bytes` to standard output for "-", else as the file `path`: to a
// temporary file beside it that is synced and renamed over it (keeping the
// permissions of a file it replaces). Throws KdrError(kExitSaveFailed);
// `path` is then as it was and no temporary file is left.
void WriteOutput(const std::string& path, const std::string& bytes);

// The form of a file that a command writes: the one it has, or the one a
// flag asks for.
enum class FormChoice { kKeep, kText, kBinary };
inline FormChoice FormFrom(bool text, bool binary) {
  return text ? FormChoice::kText : binary ? FormChoice::kBinary : FormChoice::kKeep;
}

// Where reading of a key file image stopped, as words: "byte 219" for a
// binary image, "line 12, column 3 (byte 219)" for a text one.
std::string Position(const std::string& image, size_t offset);

// Whether `image` is a text key file whose lines end with LF alone (a file
// that a Unix editor or a download turned from CR LF): at least one LF that
// no CR precedes.
bool HasBareLineFeeds(const std::string& image);
// `image` with every LF that no CR precedes made CR LF (in its own
// encoding). Throws KdrError(kExitUsage) for a binary image, whose bytes
// 0x0A are data.
std::string FixLineEnds(const std::string& image);

class KeyFile {
 public:
  enum Access { kRead, kChange };

  // Loads the key file at `path` (UTF-8; "-": standard input). Throws
  // KdrError(kExitBadFile) when it cannot be opened, or when it does not
  // load completely (unless `allowDamaged`: the tree then holds what was
  // read before the fault, and there is none after a bad header; see
  // RequireTree). kChange opens it for writing (for Save); kRead leaves it
  // untouched. `fixLineEnds` loads FixLineEnds of the bytes (kRead only).
  KeyFile(const std::string& path, Access access, bool allowDamaged = false,
          const std::string& expectedComment = std::string(), bool fixLineEnds = false);
  ~KeyFile();
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  // The path as given ("-" for standard input).
  const std::string& Path() const { return m_path; }
  // The name for messages ("standard input" for "-").
  const std::string& Name() const { return m_name; }
  bool IsStdin() const { return IsStdio(m_path); }
  const TInKey& Source() const { return *m_source; }
  // Instance 0 of the root "File Root".
  TGenericRegistryKey Root() const { return TGenericRegistryKey(m_root, 0); }
  // Throws KdrError(kExitBadFile) when there is no tree (a damaged header).
  void RequireTree() const;
  // "binary, UTF-16" and the like.
  std::string Form() const;
  // The version of the encoding: 0x200 for UTF-16, 0x100 for ANSI.
  unsigned long Version() const { return m_source->IsUnicode() ? 0x200 : 0x100; }
  // The state of the load and where it stopped, in words (for errors), with
  // the fix for a text file whose lines end with LF.
  std::string LoadError() const;
  // The bytes of the image as loaded.
  const std::string& Bytes() const;

  // Throws KdrError(kExitUsage) when `text` holds characters that the ANSI
  // code page lacks and this is an ANSI file (a save would write '?' for
  // them); `what` names the text in the message.
  void RequireEncodable(const std::u16string& text, const std::string& what) const;

  // Saves the changes through TInFileKey::Save (in place when it can), in
  // the file's encoding and, with kKeep, in the form the file has
  // (TInFileKey::SetSaveForm, whatever the root value "Save As Text" says).
  // A note tells when another form was asked for than "Save As Text" gives,
  // since hosts that save the file follow that value. Standard input is
  // written whole to standard output. Throws KdrError(kExitSaveFailed) when
  // the save fails (the file is as it was) or the saved file does not read
  // back.
  void Save(FormChoice form);
  // TInFileKey::Refresh: reads the file again when another process changed
  // it, reporting every change to the tree's observers. False for standard
  // input, and when the file is unchanged, missing or cannot be read.
  bool Refresh() { return m_file && m_file->Refresh(); }

  // Rewrites the whole file through the library's save by replacement, in
  // its own form and encoding: superseded records, bytes after the root's
  // end and comments are gone. Returns the new size in bytes.
  size_t Compact();

 private:
  std::string m_path;
  std::string m_name;
  mutable std::string m_bytes;  // standard input, or read on demand
  mutable bool m_haveBytes = false;
  std::unique_ptr<TInKey> m_source;
  TInFileKey* m_file = nullptr;   // m_source when it is one
  TGenericRegistryKeyPtr m_root;  // keeps the tree while handles are used
};

// Whether a library save of the tree below `root` writes the text form by
// itself: the root value "Save As Text" holds a byte other than 0.
bool SavesAsText(const TGenericRegistryKey& root);

// The image of the tree below `tree` (a null handle: an empty tree) as a
// key file with `comment`, in text or binary syntax, version 0x100 (ANSI)
// or 0x200 (UTF-16), as TGenRegOutFile writes it. Throws
// KdrError(kExitSaveFailed), naming `target`, when it cannot be written.
std::string WriteImage(const TGenericRegistryKey& tree, const std::u16string& comment, bool text,
                       unsigned long version, const std::string& target);

// Writes that image as the key file `path` ("-": standard output) through
// WriteOutput, after reading it back and comparing it with the tree. Throws
// KdrError(kExitSaveFailed) when writing fails or the result would differ
// from the tree (e.g. text that the ANSI code page cannot hold); `path` is
// then untouched.
void WriteKeyFile(const TGenericRegistryKey& tree, const std::string& path,
                  const std::u16string& comment, bool text, unsigned long version);

}  // namespace kdr
