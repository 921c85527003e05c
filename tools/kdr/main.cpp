// tools/kdr/main.cpp
//
// kdr: show, edit, convert and check key files. main only wires the
// subcommands (one file each) and turns every failure into a message on
// stderr and an exit code.
#include <CLI/CLI.hpp>

#include <iostream>
#include <new>
#include <vector>

#include "tools/kdr/common.h"

namespace {

const char kFooter[] = R"(
Paths name keys and values as the library writes them, components separated
by '\' (Device\Channels[2]\Gain). '/' may be written in place of '\', since a
backslash needs quoting in every shell: Device/Channels[2]/Gain.

Instances: NAME[N] selects instance N of a multi-dimensional key (instance 0
when no index is written); a key that `set` creates on the way gets dimension
N + 1. --instance I selects the instance of the value's key by its total index
instead: instance i of a key of dimension d inside parent instance p has total
index p*d + i. show prints both, e.g. "#9 Channels[2]\Bands[1]".

Value types (--type of set, and as show prints them):
  u8         type 3, size 1: a number 0..255
  text       type 5, size 0: text ("5:SIZE": text padded to SIZE bytes)
  list       type 6: a list of texts (shown; not written by kdr)
  TYPE:SIZE  type code TYPE, SIZE bytes per element, as hex digits

Exit status:
  0  success; check: the file is sound; diff: no difference
  1  diff: the files differ; get, set, delete, rename: no such key, value,
     instance or element
  2  usage: a bad option, path, type or value, or a change that would lose data
  3  a file cannot be read: missing, not a regular file, or damaged
  4  the result could not be saved (the file is as it was)
  5  internal error (out of memory)
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace kdr;
  try {
    CLI::App app("kdr: show, edit, convert and check key files.", "kdr");
    app.require_subcommand(1);
    app.footer(kFooter);
    app.set_version_flag("--version", KDR_VERSION);
    const std::vector<Command> commands = {
        setup_show(app),   setup_get(app),     setup_set(app),
        setup_delete(app), setup_rename(app),  setup_new(app),
        setup_convert(app), setup_check(app),  setup_diff(app)};
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      // --help and --version exit 0; every other parse error is a usage error.
      return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    for (const Command& command : commands)
      if (command.app->parsed()) return command.run();
    return kExitUsage;
  } catch (const KdrError& e) {
    std::cout.flush();
    std::cerr << "kdr: " << e.what() << '\n';
    return e.code();
  } catch (const std::bad_alloc&) {
    std::cerr << "kdr: out of memory\n";
    return kExitInternal;
  } catch (const std::exception& e) {
    std::cerr << "kdr: internal error: " << e.what() << '\n';
    return kExitInternal;
  } catch (...) {
    std::cerr << "kdr: internal error\n";
    return kExitInternal;
  }
}
