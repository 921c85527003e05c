// The peer benchmark: the seeded tree of peer_tree.h kept by this library
// (four file forms) and by RapidJSON, pugixml, LMDB, FlexBuffers and
// libplist, measured step by step on the same machine in one run, and
// printed as Markdown tables of figures and of ratios against this
// library's binary UTF-16 row.
//
//   peers_bench [--sizes 1000,10000,100000] [--repeats 5] [--dir DIR]
//               [--seed 1] [--min-sample-ms 20] [--only NAME]
//
// Every figure is the median of `repeats` samples; a sample repeats its step
// until it took at least min-sample-ms and is the mean of those runs. Each
// step runs once untimed before its samples, so files are in the page cache
// (warm) and first-touch costs are paid. The lookups of all contestants of
// one size are measured together, in rounds of one sample of each in turn
// (see MeasureLookups). Every contestant's reads are checked against the
// tree, and its change against a reload of what it saved.

#include <malloc.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "contestant.h"
#include "rovodaro/system_calls.h"
#include "rovodaro/vel_alloc.h"

namespace peers {
namespace {

struct Options {
  std::vector<int> sizes = {1000, 10000, 100000};
  int repeats = 5;
  std::string dir;
  uint64_t seed = 1;
  double minSample = 0.02;
  std::string only;
};

// What one contestant measured at one size; negative: not measured.
struct Figures {
  std::string name;
  bool onlyOpens = false;
  double fileBytes = -1;
  double loadFile = -1, loadMemory = -1;      // seconds per load
  double lookupOne = -1, lookupRandom = -1;   // seconds per lookup
  double lookupWarm = -1, lookupCold = -1;    // random lookups, caches kept / evicted
  double lookupFirst = -1;                    // each path read once, right after a load
  double fullSave = -1, savedBytes = -1;      // seconds per save, bytes written
  double change = -1;                         // seconds per change and save
  double heap = -1, resident = -1;            // bytes retained after a load
};

[[noreturn]] void Usage(const char* message) {
  std::fprintf(stderr,
               "peers_bench: %s\nusage: peers_bench [--sizes N,N,...] [--repeats N] [--dir DIR] "
               "[--seed N] [--min-sample-ms MS] [--only NAME]\n",
               message);
  std::exit(1);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Usage(("missing a value after " + arg).c_str());
    const std::string value = argv[++i];
    if (arg == "--sizes") {
      o.sizes.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        const int n = std::atoi(item.c_str());
        if (n < 1) Usage("sizes are key counts of at least 1");
        o.sizes.push_back(n);
      }
    } else if (arg == "--repeats") {
      o.repeats = std::atoi(value.c_str());
      if (o.repeats < 1) Usage("--repeats needs at least 1");
    } else if (arg == "--dir") {
      o.dir = value;
    } else if (arg == "--seed") {
      o.seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--min-sample-ms") {
      o.minSample = std::atof(value.c_str()) / 1000;
    } else if (arg == "--only") {
      o.only = value;
    } else {
      Usage(("unknown option " + arg).c_str());
    }
  }
  return o;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

volatile uint64_t g_sink;

double MedianOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// How often a sample repeats a step that took `warm` seconds once.
int RunsPerSample(const Options& o, double warm) {
  return warm >= o.minSample
             ? 1
             : static_cast<int>(std::min(1000.0, std::ceil(o.minSample / std::max(warm, 1e-7))));
}

// The median of `repeats` samples of `op`, each with its own setup and
// teardown outside the timing (see the file comment).
double Median(const Options& o, const std::function<void()>& setup,
              const std::function<void()>& op, const std::function<void()>& teardown) {
  auto once = [&] {
    setup();
    const double start = Now();
    op();
    const double seconds = Now() - start;
    teardown();
    return seconds;
  };
  const int runs = RunsPerSample(o, once());
  std::vector<double> samples;
  for (int r = 0; r < o.repeats; ++r) {
    double total = 0;
    for (int i = 0; i < runs; ++i) total += once();
    samples.push_back(total / runs);
  }
  return MedianOf(samples);
}

void Nothing() {}

long ResidentPages() {
  long size = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident;
}

// The heap's bytes in use and the large-page blocks this library maps
// itself, which the heap does not see.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd + rovodaro::LargeBlockBytes();
}

// Heap and resident growth of one load from the file, in a child process,
// so that nothing freed earlier in this process hides or inflates them.
void MeasureMemory(Contestant& c, Figures& f) {
  int fds[2];
  Check(pipe(fds) == 0, "pipe");
  const pid_t child = fork();
  Check(child >= 0, "fork");
  if (child == 0) {
    close(fds[0]);
    malloc_trim(0);
    const size_t heap = HeapInUse();
    const long pages = ResidentPages();
    c.Load(Source::kFile);
    double result[2] = {static_cast<double>(HeapInUse()) - static_cast<double>(heap),
                        static_cast<double>(ResidentPages() - pages) * sysconf(_SC_PAGESIZE)};
    const bool ok = write(fds[1], result, sizeof result) == sizeof result;
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  double result[2];
  const bool ok = read(fds[0], result, sizeof result) == sizeof result;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Check(ok && WIFEXITED(status) && WEXITSTATUS(status) == 0, c.Name() + ": memory child");
  f.heap = result[0];
  f.resident = result[1];
}

// The file, its loads and the memory a load keeps.
Figures MeasureLoads(const Options& o, Contestant& c, const peer_tree::Tree& tree) {
  Figures f;
  f.name = c.Name();
  f.onlyOpens = c.OnlyOpens();
  std::fprintf(stderr, "  %s\n", f.name.c_str());
  c.Prepare(tree, o.dir);
  f.fileBytes = static_cast<double>(FileSize(c.File()));

  f.loadFile = Median(o, Nothing, [&] { c.Load(Source::kFile); }, [&] { c.Unload(); });
  if (c.LoadsFromMemory()) {
    c.Bytes();
    f.loadMemory = Median(o, Nothing, [&] { c.Load(Source::kMemory); }, [&] { c.Unload(); });
    c.DropBytes();
  }
  MeasureMemory(c, f);
  return f;
}

// Writes a line in every 64 bytes of a buffer (256 MiB) far larger than the
// last level cache of this machine and of most others, so that what was
// read before is no longer cached.
void EvictCaches() {
  static std::vector<uint64_t> buffer(size_t{256} << 17);  // 256 MiB
  uint64_t sum = 0;
  for (size_t i = 0; i < buffer.size(); i += 8) sum += ++buffer[i];
  g_sink = sum;
}

// Lookups, the same path every time and the random probes in order, of
// every contestant of one size at once: each round takes one sample of each
// contestant in turn, another one first in every round. This machine's speed
// changes from one second to the next; the samples of one contestant taken
// one after another could all fall into a slow or a fast spell, and the
// ratios would tell the spell more than the code.
void MeasureLookups(const Options& o, const std::vector<Contestant*>& contestants,
                    std::vector<Figures>& figures, const peer_tree::Tree& tree,
                    const std::vector<peer_tree::Probe>& lookups) {
  std::vector<int> random(lookups.size()), one(lookups.size(), 0);
  uint64_t expected = 0;
  for (size_t i = 0; i < lookups.size(); ++i) random[i] = static_cast<int>(i), expected += tree.ReadSum(lookups[i]);
  const size_t count = contestants.size();
  std::vector<int> runs(2 * count);
  for (size_t k = 0; k < count; ++k) {
    Contestant& c = *contestants[k];
    c.Load(Source::kFile);
    c.PrepareLookups(lookups);
    Check(c.Lookup(random) == expected, figures[k].name + ": random lookups read wrong values");
    Check(c.Lookup(one) == tree.ReadSum(lookups[0]) * one.size(),
          figures[k].name + ": lookups read wrong values");
  }
  // A sample of `order` by contestant `k`: the mean of its runs.
  auto sample = [&](size_t k, const std::vector<int>& order, int runs) {
    const double start = Now();
    for (int i = 0; i < runs; ++i) g_sink = contestants[k]->Lookup(order);
    return (Now() - start) / runs;
  };
  for (size_t k = 0; k < count; ++k) {
    runs[2 * k] = RunsPerSample(o, sample(k, one, 1));
    runs[2 * k + 1] = RunsPerSample(o, sample(k, random, 1));
  }
  // Calls `step(k)` for every contestant, o.repeats rounds, each round
  // starting with the next contestant.
  auto inTurn = [&](auto&& step) {
    for (int r = 0; r < o.repeats; ++r)
      for (size_t turn = 0; turn < count; ++turn) step((turn + static_cast<size_t>(r)) % count);
  };
  std::vector<std::vector<double>> samples(2 * count);
  inTurn([&](size_t k) {
    samples[2 * k].push_back(sample(k, one, runs[2 * k]));
    samples[2 * k + 1].push_back(sample(k, random, runs[2 * k + 1]));
  });
  // The random lookups again in two states of the caches, in turn as above.
  // Cold: one run right after every cache line of a buffer far larger than
  // the caches was written, so that each lookup fetches what it reads from
  // memory, as a host's occasional read does. Warm: runs in a row, of which
  // the first kWarmingRuns are not counted, so that all the lookups' lines
  // stay in the caches. Between them lies the figure above, whose runs
  // follow those of other contestants: how warm it is depends on the
  // machine's other work.
  constexpr int kWarmingRuns = 4, kWarmRuns = 4;
  std::vector<std::vector<double>> cold(count), warm(count);
  inTurn([&](size_t k) {
    EvictCaches();
    cold[k].push_back(sample(k, random, 1));
    for (int i = 0; i < kWarmingRuns; ++i) g_sink = contestants[k]->Lookup(random);
    warm[k].push_back(sample(k, random, kWarmRuns));
  });
  // First reads: each path read once, right after a fresh load, as a host
  // reads its settings when it starts. What a tree keeps of the paths read
  // (this library's index) goes with the tree it was made for.
  std::vector<std::vector<double>> first(count);
  inTurn([&](size_t k) {
    Contestant& c = *contestants[k];
    c.Unload();
    c.Load(Source::kFile);
    const double start = Now();
    const uint64_t sum = c.Lookup(random);
    first[k].push_back(Now() - start);
    Check(sum == expected, figures[k].name + ": first reads read wrong values");
  });
  const double n = static_cast<double>(lookups.size());
  for (size_t k = 0; k < count; ++k) {
    figures[k].lookupFirst = MedianOf(first[k]) / n;
    figures[k].lookupOne = MedianOf(samples[2 * k]) / n;
    figures[k].lookupRandom = MedianOf(samples[2 * k + 1]) / n;
    figures[k].lookupCold = MedianOf(cold[k]) / n;
    figures[k].lookupWarm = MedianOf(warm[k]) / n;
    contestants[k]->Unload();
  }
}

// A full save, and the save of 1 % changed values checked against a reload.
void MeasureSaves(const Options& o, Contestant& c, const peer_tree::Tree& tree,
                  const std::vector<peer_tree::Probe>& changes, Figures& f) {
  size_t saved = 0;
  f.fullSave = Median(o, [&] { c.BeginFullSave(); }, [&] { saved = c.FullSave(); },
                      [&] { c.EndFullSave(); });
  f.savedBytes = static_cast<double>(saved);

  uint64_t changed = 0;
  for (const peer_tree::Probe& p : changes) changed += tree.ChangedSum(p);
  c.BeginChange(changes);
  c.Change();
  c.EndChange();
  Check(c.ChangedSum(changes) == changed, f.name + ": the saved change reads back wrong");
  f.change = Median(o, [&] { c.BeginChange(changes); }, [&] { c.Change(); }, [&] { c.EndChange(); });
}

// Printing.

std::string Format(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Three significant digits, at most one decimal above 100.
std::string Num(double v) {
  if (v >= 99.95) return Format("%.0f", v);
  if (v >= 9.995) return Format("%.1f", v);
  if (v >= 0.9995) return Format("%.2f", v);
  return Format("%.3g", v);
}

std::string Grouped(long long v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

const char* kDash = "—";

std::string Load(double seconds, const Figures& f, double values) {
  if (seconds < 0) return kDash;
  if (f.onlyOpens) return "open only: " + Num(seconds * 1e6) + " µs";
  return Num(f.fileBytes / seconds / 1e6) + " MB/s, " + Num(seconds / values * 1e9) + " ns/value";
}

std::string Ratio(double peer, double base) {
  if (peer < 0 || base <= 0) return kDash;
  return Num(peer / base) + "×";
}

void PrintTables(const peer_tree::Tree& tree, const std::vector<Figures>& rows) {
  const double values = tree.ValueCount();
  std::printf("\n### %s keys, %s values (depth %d)\n\n", Grouped(tree.KeyCount() - 1).c_str(),
              Grouped(tree.ValueCount()).c_str(), tree.Depth());
  std::printf(
      "| contestant | file | load from file | load from memory | lookup, one path | lookup, "
      "random | full save | save 1 %% changed | heap after load | resident after load |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Figures& f : rows) {
    std::printf("| %s | %s MB | %s | %s | %s ns | %s ns | %s ms, %s MB/s | %s ms | %s B/value | %s B/value |\n",
                f.name.c_str(), Num(f.fileBytes / 1e6).c_str(), Load(f.loadFile, f, values).c_str(),
                Load(f.loadMemory, f, values).c_str(), Num(f.lookupOne * 1e9).c_str(),
                Num(f.lookupRandom * 1e9).c_str(), Num(f.fullSave * 1e3).c_str(),
                Num(f.savedBytes / f.fullSave / 1e6).c_str(), Num(f.change * 1e3).c_str(),
                Num(f.heap / values).c_str(), Num(f.resident / values).c_str());
  }
  const Figures* base = nullptr;
  for (const Figures& f : rows)
    if (f.name == "rarazurorov binary UTF-16") base = &f;
  if (base) {
    std::printf(
        "\nRatios: the contestant's cost divided by that of rarazurorov binary UTF-16 (time per "
        "load, lookup and save; bytes of file and memory). Above 1 the library is ahead.\n\n");
    std::printf(
        "| contestant | file | load from file | load from memory | lookup, one path | lookup, "
        "random | full save | save 1 %% changed | heap after load | resident after load |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Figures& f : rows) {
      if (&f == base) continue;
      std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", f.name.c_str(),
                  Ratio(f.fileBytes, base->fileBytes).c_str(),
                  Ratio(f.onlyOpens ? -1 : f.loadFile, base->loadFile).c_str(),
                  Ratio(f.onlyOpens ? -1 : f.loadMemory, base->loadMemory).c_str(),
                  Ratio(f.lookupOne, base->lookupOne).c_str(),
                  Ratio(f.lookupRandom, base->lookupRandom).c_str(),
                  Ratio(f.fullSave, base->fullSave).c_str(), Ratio(f.change, base->change).c_str(),
                  Ratio(f.heap, base->heap).c_str(), Ratio(f.resident, base->resident).c_str());
    }
  }
  std::printf(
      "\nRandom lookups by the state of the caches: warm, the same lookups run again and "
      "again; cold, each run after a write through 256 MiB; first read, each path read once "
      "right after a load of the file. The ratios as above.\n\n");
  std::printf(
      "| contestant | lookup, random, warm | lookup, random, cold | first read | ratio warm | "
      "ratio cold | ratio first read |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Figures& f : rows) {
    const bool own = base == &f || !base;
    std::printf("| %s | %s ns | %s ns | %s ns | %s | %s | %s |\n", f.name.c_str(),
                Num(f.lookupWarm * 1e9).c_str(), Num(f.lookupCold * 1e9).c_str(),
                Num(f.lookupFirst * 1e9).c_str(),
                own ? kDash : Ratio(f.lookupWarm, base->lookupWarm).c_str(),
                own ? kDash : Ratio(f.lookupCold, base->lookupCold).c_str(),
                own ? kDash : Ratio(f.lookupFirst, base->lookupFirst).c_str());
  }
  std::fflush(stdout);
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown CPU";
}

// The one-minute load average: other work on the machine skews the figures.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

std::string FileSystemOf(const std::string& dir) {
  struct statfs info;
  if (statfs(dir.c_str(), &info) != 0) return "unknown";
  switch (info.f_type) {
    case 0x01021994: return "tmpfs (memory)";
    case 0xEF53: return "ext2/3/4";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794C7630: return "overlayfs";
  }
  return Format("type 0x%.0f", static_cast<double>(info.f_type));
}

int Main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  bool madeDir = false;
  if (o.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/peers-bench-XXXXXX";
    Check(mkdtemp(&pattern[0]) != nullptr, "mkdtemp");
    o.dir = pattern;
    madeDir = true;
  }
  // The library's saves sync file and folder through the platform layer's
  // table; the other contestants do not sync either.
  rovodaro::Sys().fsync = [](int) { return 0; };

  const std::time_t now = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("Peer benchmark of %s\n\n", date);
  std::printf("- machine: %s, %ld cores, load average %s at the start; files in %s (%s), warm page cache\n",
              CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str(), o.dir.c_str(),
              FileSystemOf(o.dir).c_str());
  std::printf("- medians of %d samples; a sample repeats its step for at least %.0f ms; seed %llu\n",
              o.repeats, o.minSample * 1000, static_cast<unsigned long long>(o.seed));
  std::printf(
      "- no save syncs: fsync is a no-op for rarazurorov (rovodaro::Sys().fsync replaced), LMDB "
      "runs with MDB_NOSYNC, the others only write\n");
  std::printf(
      "- lookup: %d random values by their full path, each read of one element (an array's "
      "random element); one path: the first of them every time; the contestants' samples "
      "taken in turn, round by round\n",
      peer_tree::kLookupProbes);
  std::printf(
      "- save 1 %% changed: the new contents of 1 %% of the values written into a loaded "
      "tree and saved; the load before it is not timed\n");
  std::printf(
      "- heap: malloc'd bytes (mallinfo2) and the large-page blocks this library maps "
      "itself, retained after a load from the file, the input buffer freed; resident: growth of the resident set (/proc/self/statm), mapped files "
      "included; both in a child process\n");

  std::vector<std::unique_ptr<Contestant>> all;
  all.push_back(MakeRarazurorov(KdrForm::kBinaryUtf16));
  all.push_back(MakeRarazurorov(KdrForm::kTextUtf16));
  all.push_back(MakeRarazurorov(KdrForm::kBinaryAnsi));
  all.push_back(MakeRarazurorov(KdrForm::kTextAnsi));
  all.push_back(MakeRapidJson());
  all.push_back(MakePugixml());
  all.push_back(MakeLmdb());
  all.push_back(MakeFlexBuffers());
  all.push_back(MakePlist());

  std::vector<std::string> notes;
  for (int keys : o.sizes) {
    std::fprintf(stderr, "peers_bench: %d keys\n", keys);
    const peer_tree::Tree tree(keys, o.seed);
    const std::vector<peer_tree::Probe> lookups = tree.LookupProbes();
    const std::vector<peer_tree::Probe> changes = tree.ChangeProbes();
    std::vector<Contestant*> taking;
    for (std::unique_ptr<Contestant>& c : all) {
      if (!c->Takes(keys)) continue;
      if (!o.only.empty() && c->Name().find(o.only) == std::string::npos &&
          c->Name() != "rarazurorov binary UTF-16")
        continue;
      taking.push_back(c.get());
    }
    std::vector<Figures> rows;
    for (Contestant* c : taking) rows.push_back(MeasureLoads(o, *c, tree));
    std::fprintf(stderr, "  lookups\n");
    MeasureLookups(o, taking, rows, tree, lookups);
    for (size_t k = 0; k < taking.size(); ++k) {
      Contestant* c = taking[k];
      MeasureSaves(o, *c, tree, changes, rows[k]);
      // The library's forms share one note.
      const std::string label =
          c->Name().rfind("rarazurorov", 0) == 0 ? "rarazurorov (every form)" : c->Name();
      const std::string note = label + ": " + c->Notes();
      if (!c->Notes().empty() && std::find(notes.begin(), notes.end(), note) == notes.end())
        notes.push_back(note);
    }
    PrintTables(tree, rows);
  }
  std::printf("\nHow each contestant loads and saves:\n\n");
  for (const std::string& note : notes) std::printf("- %s\n", note.c_str());
  if (madeDir) {
    std::error_code ignored;
    std::filesystem::remove_all(o.dir, ignored);
  }
  return 0;
}

}  // namespace
}  // namespace peers

int main(int argc, char** argv) { return peers::Main(argc, argv); }
