// tools/kdr/cmd_import.cpp
//
// kdr import JSON OUT [--text|--binary] [--ansi|--utf16] [--comment C]
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/json_doc.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"

namespace kdr {

namespace {

// Turns a JSON document into a key file in one pass: the input is read whole, parsed and built
// into a tree, and the tree goes to the writer once the file comment has passed its check.
// setup_import binds the arguments to one ImportOptions, which CLI11 fills while it parses and
// run_import reads afterwards. The comment, the syntax and the character form each come from the
// command line or else from the document.
struct ImportOptions {
  std::string json;
  std::string out;
  OutputForm form;
  std::string comment;
};

int run_import(const ImportOptions& options) {
  const std::string name = IsStdio(options.json) ? "standard input" : options.json;
  const std::string text = ReadInput(options.json);
  const ImportedTree tree = ImportDocument(ParseJson(text, name), text.size(), name);
  // An empty option counts as not given, so --comment "" still takes the document's comment.
  const std::u16string comment = options.comment.empty() ? tree.comment : ToUtf16(options.comment);
  try {
    CheckComment(comment);
  } catch (const KdrError& e) {
    // The exit code stays as it was; only the message gains a prefix that tells whether the
    // document or the option supplied the comment.
    throw KdrError(e.code(), (options.comment.empty() ? name + ": \"comment\": " : std::string("--comment: ")) + e.what());
  }
  WriteKeyFile(TGenericRegistryKey(tree.root, 0), options.out, comment, options.form.Text(tree.text),
               options.form.Version(tree.unicode));
  return kExitOk;
}

}  // namespace

Command setup_import(CLI::App& app) {
  // The options are bound by reference below and read after this function has returned, so the
  // returned lambda shares their ownership.
  auto options = std::make_shared<ImportOptions>();
  CLI::App* sub = app.add_subcommand("import", "Make a key file from JSON (kdr-key-file/1).");
  sub->add_option("JSON", options->json, "The JSON document (- for standard input)")->required();
  sub->add_option("OUT", options->out, "The key file to write (replaced when it exists; - for standard output)")
      ->required();
  AddOutputFormOptions(*sub, options->form, "the document's");
  sub->add_option("--comment,-c", options->comment, "The file comment (default: the document's)");
  sub->footer(R"(
Reads what kdr export writes (docs/kdr.md describes the fields; hand-written
documents may leave out "code" and "size" of named types, "dim" of keys (1)
and values (the elements per instance), "syntax" (binary) and "encoding"
(utf-16)). Unknown members are refused, so that a misspelt one is not lost.
OUT is written whole, read back and compared, and only then renamed into
place; a tree that the form cannot hold (characters an ANSI file lacks, a
text name that starts with a blank) fails with exit status 4.

Examples:
  kdr import device.json device.kdr
  kdr export device.kdr | kdr import - device.txt.kdr --text)");
  return {sub, [options] { return run_import(*options); }};
}

}  // namespace kdr
