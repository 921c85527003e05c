// tools/kdr/cmd_export.cpp
//
// kdr export FILE [JSON]
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/json_doc.h"
#include "tools/kdr/key_file.h"

namespace kdr {

namespace {

// Turns a key file into its JSON document and writes that to a file or to standard output.
// run_export goes straight from the loaded file through ExportDocument and DumpJson to
// WriteOutput.
struct ExportOptions {
  std::string file;
  // Remains "-", standard output, when the command line names no JSON file.
  std::string json = "-";
};

int run_export(const ExportOptions& options) {
  KeyFile file(options.file, KeyFile::kRead);
  // The whole text is made before WriteOutput is called, so an error while building it leaves an
  // existing JSON file untouched.
  WriteOutput(options.json, DumpJson(ExportDocument(file)));
  return kExitOk;
}

}  // namespace

Command setup_export(CLI::App& app) {
  // Owned by the lambda too, which reads it after parsing.
  auto options = std::make_shared<ExportOptions>();
  CLI::App* sub = app.add_subcommand("export", "Write a key file as JSON (kdr-key-file/1).");
  sub->add_option("FILE", options->file, "The key file (- for standard input)")->required();
  sub->add_option("JSON", options->json, "The JSON file to write (default: - for standard output)");
  sub->footer(R"(
The kdr-key-file/1 document holds everything the key file holds: the
comment, the syntax and encoding, every key with its dimension and every
value with its type (name, code and size), its dimension and all its
elements, instance by instance. kdr import makes the key file again; after
kdr compact the two are the same bytes. docs/kdr.md describes the fields.

Examples:
  kdr export device.kdr > device.json
  kdr export device.kdr | jq '.root.keys[0].values'
  kdr export device.kdr | kdr import - copy.kdr)");
  return {sub, [options] { return run_export(*options); }};
}

}  // namespace kdr
