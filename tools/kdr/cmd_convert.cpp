// tools/kdr/cmd_convert.cpp
//
// kdr convert IN OUT [--text|--binary] [--ansi|--utf16] [--comment C]
//                    [--partial] [--fix-line-ends]
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/paths.h"

namespace kdr {

namespace {

// Reads a key file and writes its tree again in the syntax, encoding and comment asked for, taking
// from the source what the options leave open. run_convert settles these, hands them to
// WriteKeyFile with the tree, and then reports what the user should know about the result. A note
// tells when a host's next save would change the form; a source read only in part gives an error
// status although the output was written.
struct ConvertOptions {
  std::string in;
  std::string out;
  OutputForm form;
  std::string comment;
  bool partial = false;
  bool fixLineEnds = false;
};

int run_convert(const ConvertOptions& options) {
  // A comment from the command line is converted and checked before IN is opened, so a bad one
  // fails before any file is read or written. An empty one counts as not given.
  std::u16string comment;
  if (!options.comment.empty()) {
    comment = ToUtf16(options.comment);
    CheckComment(comment);
  }
  KeyFile file(options.in, KeyFile::kRead, options.partial, std::string(), options.fixLineEnds);
  file.RequireTree();
  const TInKey& source = file.Source();
  // Falls back to IN's comment; if that is empty as well, the command stops before OUT is written.
  if (comment.empty()) comment = FromVel(source.GetFileComment());
  if (comment.empty())
    throw KdrError(kExitUsage, file.Name() + ": the file has an empty comment; give one with --comment");
  // IN's syntax and encoding serve as defaults: a text IN stays text unless --binary is given.
  const bool text = options.form.Text(source.IsTextFile());
  WriteKeyFile(file.Root(), options.out, comment, text, options.form.Version(source.IsUnicode()));

  const std::string out = IsStdio(options.out) ? "standard output" : options.out;
  // Compares the form just written with the one the root value asks for. Text output from a tree
  // without "Save As Text" gets the note that a host's save writes binary; with the value at 1
  // there is none.
  if (SavesAsText(file.Root()) != text)
    Note(out + " is in " + (text ? "text" : "binary") + " form, but a host's save writes the " +
         (text ? "binary" : "text") + " form while its root value \"Save As Text\" is " +
         (text ? "missing or 0" : "1"));
  // OUT has been written by now. The message goes to stderr, so that it cannot mix with a key file
  // on standard output.
  if (source.GetErrorState() != TInKey::esOk) {
    std::cerr << "kdr: " << file.Name() << ": damaged: " << file.LoadError() << "; " << out
              << " holds what was read before\n";
    return kExitBadFile;
  }
  return kExitOk;
}

}  // namespace

Command setup_convert(CLI::App& app) {
  // The option fields must outlive this function, since CLI11 writes to them while parsing; the
  // lambda holds them.
  auto options = std::make_shared<ConvertOptions>();
  CLI::App* sub = app.add_subcommand("convert", "Write a key file in another syntax or encoding.");
  sub->add_option("IN", options->in, "The key file to read (- for standard input)")->required();
  sub->add_option("OUT", options->out,
                  "The key file to write (replaced when it exists; may be IN; - for standard output)")
      ->required();
  AddOutputFormOptions(*sub, options->form, "IN's");
  sub->add_option("--comment,-c", options->comment, "A new file comment (default: IN's)");
  sub->add_flag("--partial", options->partial,
                "Convert what a damaged IN holds before the fault (exit status 3)");
  sub->add_flag("--fix-line-ends", options->fixLineEnds,
                "Read a text IN whose lines end with LF (not CR LF) as if they ended with CR LF");
  sub->footer(R"(
What is not given stays as in IN. OUT is written whole (superseded records,
comments and indentation of IN are not kept), read back and compared with
IN's tree, and only then renamed into place: a conversion that would lose
something (such as characters that the ANSI code page lacks) fails with exit
status 4 and leaves OUT as it was.

Text key files need CR LF line ends; one that an editor or a download gave
LF line ends does not load ("bad header"). --fix-line-ends turns every LF
that no CR precedes into CR LF before reading IN.

Examples:
  kdr convert device.kdr device.txt.kdr --text
  kdr convert prefs.txt.kdr prefs.kdr --binary --utf16
  kdr convert --fix-line-ends edited.txt.kdr edited.txt.kdr
  kdr convert device.kdr - --text | less)");
  return {sub, [options] { return run_convert(*options); }};
}

}  // namespace kdr
