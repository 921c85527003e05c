// tools/kdr/main.cpp
//
// kdr: show, edit, convert and check key files. main only wires the
// subcommands (one file each), fixes up the command line where CLI11
// would read it otherwise than users mean, and turns every failure into
// a "kdr: ..." message on stderr and an exit code.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <new>
#include <vector>

#include "tools/kdr/common.h"
#include "tools/kdr/values.h"

namespace {

// Builds the CLI11 application and runs exactly one command per call. The raw arguments pass
// through three stages: the command word is found and looked up among the registered subcommands,
// the arguments behind it are reordered around "--", and only then does CLI11 parse them and the
// chosen command run. The token helpers below decide what counts as an option, and both the
// command search and the reordering rely on them. Failures leave as a KdrError or another
// exception and become exit codes at the end of main.
const char kFooter[] = R"(
FILE may be - for standard input (and, where kdr writes the file, standard
output): kdr export - < a.kdr, kdr convert a.kdr - --text | less. Name a
file called - as ./-.

Paths name keys and values as the library writes them, components separated
by '\' (Device\Channels[2]\Gain). '/' may be written in place of '\', since a
backslash needs quoting in every shell: Device/Channels[2]/Gain. A name that
holds \ / [ or ] writes it after a backslash: 'In\/Out', 'Gain\[dB\]'.

Instances: in kdr, NAME[N] selects instance N of a multi-dimensional key
(instance 0 when no index is written). This is not what an index means in
the library's paths, where it only gives the dimension N + 1 of a key made
on the way; a host chooses the instance by the handle's index instead. kdr
set makes a missing key with dimension N + 1 too, so that instance N exists.
--instance I selects the instance of the value's key by its total index
instead: instance i of a key of dimension d inside parent instance p has
total index p*d + i. show prints both, e.g. "#9 Channels[2]\Bands[1]".

)"
                       "%TYPES%"
                       R"(
Forms: set, delete, rename and compact keep the form (text or binary) and
the encoding the file has; --text or --binary changes the form. Hosts that
save a file through the library choose the form by its root value
"Save As Text" (1: text) instead; kdr new --text sets it.

Exit status:
  0  success; check: the file loads; diff: no difference
  1  diff: the files differ; get, set, delete, rename: no such key, value,
     instance or element; check --strict: the file loads but has warnings
  2  usage: a bad command, option, path, type or value, or a change that
     would lose data
  3  a file cannot be read: missing, not a regular file, or damaged
  4  the result could not be saved (the file is as it was)
  5  internal error (out of memory)
)";

// Edit distance, for "did you mean".
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left is overwritten as the row advances, so it is carried in
    // `diagonal`; `above` saves the next one before row[j] changes.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Negative numbers such as -5 or -.5 are values, not options. Only the character after the '-' is
// looked at.
bool LooksLikeNumber(const std::string& token) {
  return token.size() > 1 && token[0] == '-' && ((token[1] >= '0' && token[1] <= '9') || token[1] == '.');
}

// A lone "-" is no option, because it stands for a standard stream. "--" does count as one, so
// code that treats it specially has to test for it first.
bool IsOptionToken(const std::string& token) {
  return token.size() > 1 && token[0] == '-' && !LooksLikeNumber(token);
}

// "--" makes the arguments after it positional until every positional
// argument of the command is given; options may follow again, as in
// `kdr set f.kdr Offset -- -5 --type i8`. CLI11 takes everything after
// "--" as positional, so those arguments move behind the options.
std::vector<std::string> MovePositionalsAfterSeparator(CLI::App& sub, const std::vector<std::string>& tokens) {
  // Both counts steer the separator: `positionals` is what the command declares, `given` what has
  // been seen so far. Option values must not be added to `given`, or "--" would protect too few
  // arguments.
  size_t positionals = 0;
  for (const CLI::Option* option : sub.get_options())
    if (!option->nonpositional()) ++positionals;
  std::vector<std::string> out, tail;
  size_t given = 0;
  for (size_t i = 0; i < tokens.size();) {
    const std::string& token = tokens[i];
    if (token == "--") {
      ++i;
      // With three positionals, `f.kdr Offset -- -5 --type i8` has given = 2 here, so only -5 goes
      // to the tail. The result is `f.kdr Offset --type i8 -- -5`.
      for (; given < positionals && i < tokens.size(); ++given) tail.push_back(tokens[i++]);
      continue;
    }
    if (!IsOptionToken(token)) {
      out.push_back(token);
      ++given;
      ++i;
      continue;
    }
    out.push_back(token);
    ++i;
    // --name=value carries its value in the same token, so the next token is not consumed.
    if (token.find('=') != std::string::npos) continue;
    // A long option is looked up by its whole token, a short one by its first two characters,
    // since its value may be attached.
    const CLI::Option* option = sub.get_option_no_throw(token.substr(0, token.compare(0, 2, "--") == 0 ? std::string::npos : 2));
    // Unknown options, flags, and short options with something attached take no following token.
    // What comes next is then counted as a positional.
    if (!option || option->get_type_size() == 0 || (token.compare(0, 2, "--") != 0 && token.size() > 2)) continue;
    // The option's values: one, or (a list) all up to the next option.
    const bool many = option->get_items_expected_max() > 1;
    while (i < tokens.size() && tokens[i] != "--" && !IsOptionToken(tokens[i])) {
      out.push_back(tokens[i++]);
      if (!many) break;
    }
  }
  if (!tail.empty()) {
    out.push_back("--");
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kdr;
  try {
    CLI::App app("kdr: show, edit, convert and check key files.", "kdr");
    app.require_subcommand(1);
    std::string footer = kFooter;
    // The 7 is the length of the %TYPES% marker, which must stay in kFooter for the replacement to
    // find its place.
    footer.replace(footer.find("%TYPES%"), 7, kTypeHelp);
    app.footer(footer);
    app.set_version_flag("--version", KDR_VERSION);
    const std::vector<Command> commands = {
        setup_show(app),    setup_get(app),     setup_set(app),    setup_delete(app),
        setup_rename(app),  setup_new(app),     setup_convert(app), setup_check(app),
        setup_diff(app),    setup_compact(app), setup_export(app), setup_import(app),
        setup_watch(app)};

    std::vector<std::string> tokens(argv + 1, argv + argc);
    // The command is the first word that is not an option of kdr itself.
    size_t at = 0;
    while (at < tokens.size() && IsOptionToken(tokens[at])) ++at;
    // Stays null when the line holds nothing but options; CLI11 then handles --help and --version
    // or reports the lacking command.
    const Command* command = nullptr;
    if (at < tokens.size()) {
      for (const Command& c : commands)
        if (c.app->get_name() == tokens[at]) command = &c;
      if (!command) {
        std::string best;
        size_t distance = 3;
        for (const Command& c : commands) {
          const std::string& name = c.app->get_name();
          // A typed prefix of a command name counts as distance 1, however much is left out. As
          // `distance` starts at 3 and must be undercut, only 1 or 2 edits give a suggestion, and
          // the earlier command wins a tie.
          const size_t d = name.compare(0, tokens[at].size(), tokens[at]) == 0 ? 1 : Distance(tokens[at], name);
          if (d < distance) {
            distance = d;
            best = name;
          }
        }
        std::cerr << "kdr: unknown command '" << Printable(tokens[at]) << "'"
                  << (best.empty() ? " (kdr --help lists the commands)" : " (did you mean '" + best + "'?)")
                  << '\n';
        return kExitUsage;
      }
      std::vector<std::string> rest(tokens.begin() + static_cast<long>(at) + 1, tokens.end());
      // Needs the matched command, because the number of positionals and the options that take
      // values differ between subcommands.
      rest = MovePositionalsAfterSeparator(*command->app, rest);
      tokens.resize(at + 1);
      tokens.insert(tokens.end(), rest.begin(), rest.end());
    }
    try {
      // CLI11 takes the arguments in reverse order.
      std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
      app.parse(reversed);
    } catch (const CLI::ParseError& e) {
      // --help and --version exit 0; every other parse error is a usage error.
      if (e.get_exit_code() == 0) return app.exit(e);
      const std::string name = command ? command->app->get_name() : std::string();
      std::string what = e.what();
      if (!command && what.find("subcommand") != std::string::npos) what = "a command is required";
      std::cerr << "kdr: " << (name.empty() ? "" : name + ": ") << what << " (kdr " << (name.empty() ? "" : name + " ")
                << "--help tells more)\n";
      return kExitUsage;
    }
    for (const Command& c : commands)
      if (c.app->parsed()) return c.run();
    return kExitUsage;
  } catch (const KdrError& e) {
    // Sends out what the command has already printed before the message goes to stderr.
    std::cout.flush();
    std::cerr << "kdr: " << e.what() << '\n';
    return e.code();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must stand before the general one to
    // keep its own message.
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
