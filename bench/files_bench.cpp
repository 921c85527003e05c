// Key files: loading the 100,000-key tree (bench_tree.h) from an image in
// each of the four forms, and writing it in each form to a file in /dev/shm
// (or /tmp), before any fsync, from the tree as built (BM_Write) and from
// the tree as loaded from its binary UTF-16 image (BM_WriteLoaded, values
// read in place), into memory (BM_WriteMemory), and the changes of 1 % of
// the loaded tree's values as a block to append (BM_WriteChanges); beside
// the time to scan the same image with memchr, the floor no reader can
// beat.
//
//   build/bench/files_bench --benchmark_filter=Load
//
// Bytes per second are those of the image (MB/s); per_value is the time per
// value of the tree (1,011,110 values in 101,111 keys), e.g. "208n" for
// 208 ns. A load is parsing alone: the image is in memory (TInImageKey),
// the tree's destruction is not timed. heap_per_value is what the loaded
// tree holds on the heap per value (glibc's mallinfo2(), bytes in use and
// mapped chunks, malloc's own overhead included, the image not counted);
// arena_per_value the part of it in the load's arena (node arrays and the
// value records that could not stay in the image).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_tree.h"
#include "registry/files/detail/out_buffer.h"

namespace {

struct Form {
  const char* name;
  bool text;
  unsigned long version;
};
const Form kForms[] = {{"AnsiText", true, 0x100},
                       {"AnsiBinary", false, 0x100},
                       {"UnicodeText", true, 0x200},
                       {"UnicodeBinary", false, 0x200}};

std::string ScratchPath(const char* name) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/files_bench_" + std::to_string(getpid()) + "_" + name + ".kdr";
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TGenericRegistryKeyImp* Tree() {
  static TGenericRegistryKeyPtr tree = [] {
    TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"root");
    bench_tree::Build(root);
    return root;
  }();
  return tree;
}

long long CountValues(TGenericRegistryKeyImp* node) {
  long long n = node->GetValuesCount();
  for (TGenRegKeyIterator it(node); it;) n += CountValues(it++);
  return n;
}

long long Values() {
  static const long long count = CountValues(Tree());
  return count;
}

// Writes the tree in a form; false when the writer failed.
bool WriteTree(const Form& form, const std::string& path) {
  TGenRegOutFile out(Wide(path).c_str(), u"Bench", form.text, false, form.version);
  return out.DeepCopy(TGenericRegistryKey(Tree(), 0), false) && out.Close(false);
}

// The image of the tree in a form, made once with the writer.
const std::vector<unsigned char>& Image(int form) {
  static std::vector<unsigned char> images[4];
  std::vector<unsigned char>& image = images[form];
  if (image.empty()) {
    const std::string path = ScratchPath(kForms[form].name);
    if (WriteTree(kForms[form], path)) {
      std::ifstream in(path, std::ios::binary);
      image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
  }
  return image;
}

void SetRates(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  // Seconds per value, printed with its prefix ("208n" is 208 ns).
  state.counters["per_value"] = benchmark::Counter(
      static_cast<double>(Values()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_Load(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const std::vector<unsigned char>& image = Image(form);
  state.SetLabel(kForms[form].name);
  {
    // The heap of one loaded tree, before the timed loads.
    const size_t before = HeapInUse();
    TInImageKey* key = new TInImageKey(image.data(), image.size(), CVelStringT());
    const size_t held = HeapInUse() - before;
    state.counters["heap_per_value"] = static_cast<double>(held) / static_cast<double>(Values());
    state.counters["arena_per_value"] =
        static_cast<double>(key->GetArenaBytes()) / static_cast<double>(Values());
    delete key;
  }
  for (auto _ : state) {
    TInImageKey* key = new TInImageKey(image.data(), image.size(), CVelStringT());
    if (key->GetErrorState() != TInKey::esOk) state.SkipWithError("the image did not load");
    state.PauseTiming();  // the tree's destruction is not loading
    delete key;
    state.ResumeTiming();
  }
  SetRates(state, image.size());
}

void BM_Write(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const std::string path = ScratchPath(kForms[form].name);
  state.SetLabel(kForms[form].name);
  for (auto _ : state) {
    if (!WriteTree(kForms[form], path)) state.SkipWithError("the writer failed");
  }
  std::remove(path.c_str());
  SetRates(state, Image(form).size());
}

// ---- writing ----------------------------------------------------------------

// The tree as a binary UTF-16 file gives it: loaded from that form's image,
// so that its values are read in place.
TGenericRegistryKeyImp* LoadedTree() {
  static TInImageKey* key = [] {
    const std::vector<unsigned char>& image = Image(3);
    return new TInImageKey(image.data(), image.size(), CVelStringT());
  }();
  return key->GetErrorState() == TInKey::esOk ? key->GetRoot() : nullptr;
}

// Written in a form to a file, from the loaded tree. Bytes per second are
// those written.
void BM_WriteLoaded(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const std::string path = ScratchPath(kForms[form].name);
  state.SetLabel(kForms[form].name);
  TGenericRegistryKeyImp* tree = LoadedTree();
  if (!tree) state.SkipWithError("the image did not load");
  for (auto _ : state) {
    TGenRegOutFile out(Wide(path).c_str(), u"Bench", kForms[form].text, false,
                       kForms[form].version);
    if (!tree || !out.DeepCopy(TGenericRegistryKey(tree, 0), false) || !out.Close(false))
      state.SkipWithError("the writer failed");
  }
  std::remove(path.c_str());
  SetRates(state, Image(form).size());
}

// Written in a form into memory (as a key source writes before it checks
// and stores the bytes), from the tree as built.
void BM_WriteMemory(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  state.SetLabel(kForms[form].name);
  TGenericRegistryKeyImp* tree = Tree();
  size_t written = 0;
  for (auto _ : state) {
    TGenRegOutBuffer buffer;
    TGenRegOutFile out(buffer, CVelStringT(u"Bench"), kForms[form].text, kForms[form].version);
    if (!out.DeepCopy(TGenericRegistryKey(tree, 0), false) || !out.Close(false))
      state.SkipWithError("the writer failed");
    written = buffer.Size();
  }
  SetRates(state, written);
}

// The changes of the loaded tree after 1 % of its values were written (one
// element of every tenth key's first value), as a block for appending.
void BM_WriteChanges(benchmark::State& state) {
  static TInImageKey* key = [] {
    const std::vector<unsigned char>& image = Image(3);
    TInImageKey* loaded = new TInImageKey(image.data(), image.size(), CVelStringT());
    int n = 0;
    std::vector<TGenericRegistryKeyImp*> todo{loaded->GetRoot()};
    while (!todo.empty()) {
      TGenericRegistryKeyImp* node = todo.back();
      todo.pop_back();
      for (TGenRegKeyIterator it(node); it;) todo.push_back(it++);
      if (n++ % 10) continue;
      u64 handle = node->HasValue(bench_tree::ValueName(0));
      const unsigned char byte = 0xA5;
      node->SetValue(handle, 0, 0, &byte);
    }
    return loaded;
  }();
  if (key->GetErrorState() != TInKey::esOk) state.SkipWithError("the image did not load");
  const size_t fileSize = Image(3).size();
  size_t written = 0;
  for (auto _ : state) {
    TGenRegOutBuffer buffer;
    TGenRegOutFile out(buffer, false, 0x200, fileSize - 2, 0);
    if (!out.WriteChanges(TGenericRegistryKey(key->GetRoot(), 0)) || !out.Close(false))
      state.SkipWithError("the writer failed");
    written = buffer.Size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
  state.counters["block_bytes"] = static_cast<double>(written);
}

void BM_MemchrScan(benchmark::State& state) {
  const int form = static_cast<int>(state.range(0));
  const std::vector<unsigned char>& image = Image(form);
  state.SetLabel(kForms[form].name);
  // The rarest byte of the image (binary images hold every byte value):
  // memchr from hit to hit reads all of it.
  size_t count[256] = {};
  for (unsigned char b : image) ++count[b];
  int rare = 0;
  for (int b = 1; b < 256; ++b)
    if (count[b] < count[rare]) rare = b;
  const unsigned char* end = image.data() + image.size();
  for (auto _ : state) {
    size_t hits = 0;
    for (const unsigned char* p = image.data(); p < end; ++p, ++hits) {
      p = static_cast<const unsigned char*>(std::memchr(p, rare, static_cast<size_t>(end - p)));
      if (!p) break;
    }
    benchmark::DoNotOptimize(hits);
  }
  SetRates(state, image.size());
}

BENCHMARK(BM_Load)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLoaded)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMemory)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrScan)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
