// tools/kdr/cmd_new.cpp
//
// kdr new FILE --comment C [--text] [--ansi] [--force]
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"

namespace kdr {

namespace {

// Makes a key file that holds a bare root, or for text syntax a root with the one value that keeps
// it text. run_new checks the comment and the target first, then builds the tree in memory and
// hands it to the writer, so a refusal leaves an existing file untouched. setup_new declares the
// arguments and returns the command with the function that runs it.
struct NewOptions {
  std::string file;
  std::string comment;
  bool text = false;
  bool ansi = false;
  bool force = false;
};

int run_new(const NewOptions& options) {
  const std::u16string comment = ToUtf16(options.comment);
  // Comes before the look at the disk, so a bad comment is refused whether or not FILE exists.
  CheckComment(comment);
  struct stat info;
  // Standard output has nothing to replace, so - skips the test. stat succeeds for a directory as
  // well as for a file, and either one needs --force.
  if (!IsStdio(options.file) && stat(options.file.c_str(), &info) == 0 && !options.force)
    throw KdrError(kExitUsage, options.file + ": exists already (add --force to replace it)");
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"File Root");
  // Hosts that save the file keep it text only while this value says so.
  if (options.text && !root->AddValue(CVelStringT(u"Save As Text"), TBinValue<unsigned char>(1), 1))
    throw KdrError(kExitInternal, "the value \"Save As Text\" cannot be made");
  // Syntax and character width are chosen apart: --text alone writes UTF-16 text with version
  // 0x200, --text --ansi writes 8-bit text with version 0x100.
  WriteKeyFile(TGenericRegistryKey(root, 0), options.file, comment, options.text, options.ansi ? 0x100 : 0x200);
  return kExitOk;
}

}  // namespace

Command setup_new(CLI::App& app) {
  auto options = std::make_shared<NewOptions>();
  CLI::App* sub = app.add_subcommand("new", "Make an empty key file.");
  sub->add_option("FILE", options->file, "The key file to make (- for standard output)")->required();
  sub->add_option("--comment,-c", options->comment,
                  "The file comment: the name of the tree, which hosts check when they open it")
      ->required();
  sub->add_flag("--text", options->text,
                "Text syntax (default: binary), with the root value \"Save As Text\" = 1 that keeps "
                "it text when a host saves it");
  sub->add_flag("--ansi", options->ansi, "8-bit ANSI characters, version 0x100 (default: UTF-16, 0x200)");
  sub->add_flag("--force", options->force, "Replace FILE if it exists");
  sub->footer(R"(
The file is empty but for the root value "Save As Text" = 1 of a text file:
the library saves a file in text form only while that value is 1, so hosts
keep the file text; kdr keeps every file's form by itself.

Examples:
  kdr new prefs.kdr --comment "Editor Preferences"
  kdr new notes.kdr --comment Notes --text --ansi)");
  return {sub, [options] { return run_new(*options); }};
}

}  // namespace kdr
