// Key sources on a 100,000-key binary file (bench_tree.h): opening it, and
// changing one value and saving, in place (append) or by rewriting the
// whole file. Each timed round starts from a fresh copy of the same file.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_tree.h"

namespace {

// The pristine file, written once, and the copy that a round works on.
class BenchFiles {
 public:
  BenchFiles() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sources-bench-XXXXXX";
    if (!mkdtemp(&pattern[0])) std::abort();
    m_dir = pattern;
    TGenericRegistryKeyPtr tree = TSettingKeyScheme::CreateRoot(u"File Root");
    bench_tree::Build(tree);
    const std::u16string pristine = vel_text::Utf8ToUtf16(Pristine());
    TGenRegOutFile out(pristine.c_str(), u"Bench", false, false, 0x200);
    if (!out.DeepCopy(TGenericRegistryKey(tree, 0), false) || !out.Close(false)) std::abort();
    m_work = vel_text::Utf8ToUtf16(Work());
  }
  ~BenchFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  std::string Pristine() const { return m_dir + "/pristine.kdr"; }
  std::string Work() const { return m_dir + "/work.kdr"; }
  const char16_t* WorkWide() const { return m_work.c_str(); }

  void Reset() const {
    std::filesystem::copy_file(Pristine(), Work(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  size_t PristineSize() const { return std::filesystem::file_size(Pristine()); }

 private:
  std::string m_dir;
  std::u16string m_work;
};

const BenchFiles& Files() {
  static const BenchFiles files;
  return files;
}

// Changes one 8-byte value deep in the tree.
void ChangeOneValue(TGenericRegistryKeyImp* root, unsigned char seed) {
  static const std::u16string path = bench_tree::ValuePath(3, 4, 5, 42, 6);
  TSimpleBinValue value;
  unsigned char bytes[8] = {seed, 1, 2, 3, 4, 5, 6, 7};
  value.SetValue({4, 8, 1}, bytes, true);
  if (!TGenericRegistryKey(root, 0).SetValue(path.c_str(), value, 0, false, false)) std::abort();
}

void BM_Open(benchmark::State& state) {
  const BenchFiles& files = Files();
  files.Reset();
  for (auto _ : state) {
    TInFileKey source(files.WorkWide(), u"Bench", nullptr, true, 0);
    if (source.GetErrorState() != 0) std::abort();
    benchmark::DoNotOptimize(source.GetRoot());
  }
  state.counters["file_bytes"] = static_cast<double>(files.PristineSize());
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

// Open, change, save: the whole round a host makes.
void OpenChangeSave(benchmark::State& state, bool inPlace) {
  const BenchFiles& files = Files();
  unsigned char seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    files.Reset();
    state.ResumeTiming();
    TInFileKey source(files.WorkWide(), u"Bench", nullptr, true, 0);
    ChangeOneValue(source.GetRoot(), ++seed);
    if (!source.Save(inPlace, 0x200)) std::abort();
  }
}

void BM_OpenChangeSaveInPlace(benchmark::State& state) { OpenChangeSave(state, true); }
BENCHMARK(BM_OpenChangeSaveInPlace)->Unit(benchmark::kMillisecond);

void BM_OpenChangeSaveRewrite(benchmark::State& state) { OpenChangeSave(state, false); }
BENCHMARK(BM_OpenChangeSaveRewrite)->Unit(benchmark::kMillisecond);

// The save alone (the source is opened and changed outside the timing).
void SaveOnly(benchmark::State& state, bool inPlace) {
  const BenchFiles& files = Files();
  unsigned char seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    files.Reset();
    TInFileKey* source = new TInFileKey(files.WorkWide(), u"Bench", nullptr, true, 0);
    ChangeOneValue(source->GetRoot(), ++seed);
    state.ResumeTiming();
    if (!source->Save(inPlace, 0x200)) std::abort();
    state.PauseTiming();
    delete source;
    state.ResumeTiming();
  }
}

void BM_SaveInPlace(benchmark::State& state) { SaveOnly(state, true); }
BENCHMARK(BM_SaveInPlace)->Unit(benchmark::kMillisecond);

void BM_SaveRewrite(benchmark::State& state) { SaveOnly(state, false); }
BENCHMARK(BM_SaveRewrite)->Unit(benchmark::kMillisecond);

}  // namespace
