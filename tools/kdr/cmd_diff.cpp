// tools/kdr/cmd_diff.cpp
//
// kdr diff A B [--json]
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "tools/kdr/common.h"
#include "tools/kdr/json_doc.h"
#include "tools/kdr/key_file.h"
#include "tools/kdr/tree.h"

namespace kdr {

namespace {

// Compares two key files by tree and by comment and prints the differences as signed lines or as
// one JSON document. run_diff loads both, takes the list from CompareTrees and puts a difference
// in the comments in front of it. Each entry carries its text and its JSON, so both outputs come
// from the same list, and so does the exit status.
struct DiffOptions {
  std::string a;
  std::string b;
  bool json = false;
};

int run_diff(const DiffOptions& options) {
  // Standard input can be read only once; the second file would find nothing left.
  if (IsStdio(options.a) && IsStdio(options.b))
    throw KdrError(kExitUsage, "only one of A and B can be standard input");
  KeyFile a(options.a, KeyFile::kRead);
  KeyFile b(options.b, KeyFile::kRead);
  std::vector<Difference> differences = CompareTrees(a.Root().GetRegistry(), b.Root().GetRegistry());
  const CVelStringT commentA = a.Source().GetFileComment(), commentB = b.Source().GetFileComment();
  // CompareTrees is given just the two roots, so the file comments are compared here. The entry
  // goes to the front of the list and is thus printed first; two files that differ in nothing else
  // give one line and kExitDiffer.
  if (commentA.Compare(commentB) != 0)
    differences.insert(differences.begin(),
                       {'~', "comment: " + Quote(ToUtf8(commentA)) + " -> " + Quote(ToUtf8(commentB)),
                        {{"change", "changed"},
                         {"what", "comment"},
                         {"from", TextToJson(FromVel(commentA))},
                         {"to", TextToJson(FromVel(commentB))}}});
  // A program that asked for JSON gets a document even without differences, with an empty list.
  // The text output prints nothing then, not even the two header lines.
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Difference& difference : differences) list.push_back(difference.json);
    std::cout << DumpJson({{"schema", kDiffSchema}, {"a", a.Name()}, {"b", b.Name()}, {"differences", list}});
  } else if (!differences.empty()) {
    std::cout << "--- " << a.Name() << '\n' << "+++ " << b.Name() << '\n';
    for (const Difference& difference : differences)
      std::cout << difference.sign << ' ' << difference.text << '\n';
  }
  return differences.empty() ? kExitOk : kExitDiffer;
}

}  // namespace

Command setup_diff(CLI::App& app) {
  // Parsing stores into these fields later on, so the returned lambda shares their ownership.
  auto options = std::make_shared<DiffOptions>();
  CLI::App* sub = app.add_subcommand("diff", "Show the keys and values that differ between two key files.");
  sub->add_option("A", options->a, "The first key file (- for standard input)")->required();
  sub->add_option("B", options->b, "The second key file (- for standard input)")->required();
  sub->add_flag("--json", options->json, "Print the kdr-diff/1 document (docs/kdr.md)");
  sub->footer(R"(
Compares the trees and the file comments, not the syntax or encoding, so a
file and its conversion are equal. Each line is one difference:

  + key Device\Extra\                       only in B
  - value Device\Old = u8                   only in A
  ~ value Device\Channels\Gain #2 Channels[2]: 200 -> 180
  ~ key Device\Channels\: dim 8 -> 16 (contents not compared)

Exit status 0: no difference, 1: they differ, 3: a file cannot be read.

Examples:
  kdr diff device.kdr device.txt.kdr
  kdr diff backup/prefs.kdr prefs.kdr --json)");
  return {sub, [options] { return run_diff(*options); }};
}

}  // namespace kdr
