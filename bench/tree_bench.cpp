// The in-memory tree: building it, path lookup at depth 4, reading and
// writing one element by path and by handle, walking every key and value,
// and the heap it holds per key and per value.
//
// Heap figures come from glibc's mallinfo2() (bytes in use, malloc's own
// chunk overhead included) before and after building.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>
#include <vector>

#include "bench_tree.h"

namespace {

size_t HeapInUse() { return mallinfo2().uordblks; }

// The tree of bench_tree.h, built once for the read benchmarks.
TGenericRegistryKeyImp* SharedTree() {
  static TGenericRegistryKeyPtr root = [] {
    TGenericRegistryKeyPtr r = TSettingKeyScheme::CreateRoot(u"bench");
    bench_tree::Build(r);
    return r;
  }();
  return root;
}

// Paths of existing values at depth 4, in a random order, built before
// timing (the strings of 40-odd units live on the heap).
const std::vector<CVelStringT>& SomePaths() {
  static const std::vector<CVelStringT> paths = [] {
    std::vector<CVelStringT> out;
    std::mt19937 random(42);
    for (int n = 0; n < 4096; ++n) {
      const int a = random() % 10, b = random() % 10, c = random() % 10, d = random() % 100,
                v = random() % 4;  // the byte values
      out.emplace_back(bench_tree::ValuePath(a, b, c, d, v).c_str());
    }
    return out;
  }();
  return paths;
}

int CountKeys(TGenericRegistryKeyImp* node) {
  int n = 1;
  for (TGenRegKeyIterator it(node); it;) n += CountKeys(it++);
  return n;
}

void BM_BuildTree(benchmark::State& state) {
  size_t bytes = 0;
  int keys = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"bench");
    bench_tree::Build(root);
    state.PauseTiming();
    bytes = HeapInUse() - before;
    keys = CountKeys(root);
    root = TGenericRegistryKeyPtr();
    state.ResumeTiming();
  }
  state.counters["keys"] = keys;
  state.counters["values"] = keys * bench_tree::kValuesPerKey;
  state.counters["heap_MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["heap_per_value_all_in"] =
      static_cast<double>(bytes) / (static_cast<double>(keys) * bench_tree::kValuesPerKey);
  state.SetItemsProcessed(state.iterations() * keys * (1 + bench_tree::kValuesPerKey));
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond)->Iterations(3);

// Heap per key (a tree of the same shape without values) and per value of
// each kind (values added to 10,000 keys), each measured on its own.
void BM_HeapBreakdown(benchmark::State& state) {
  for (auto _ : state) {
    TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"bench");
    std::vector<TGenericRegistryKeyImp*> leaves;
    leaves.reserve(10000);
    size_t before = HeapInUse();
    for (int a = 0; a < 10; ++a) {
      root->AddKey(bench_tree::KeyName(0, a), 1);
      TGenericRegistryKeyImp* n0 = root->GetKey(bench_tree::KeyName(0, a));
      for (int b = 0; b < 10; ++b) {
        n0->AddKey(bench_tree::KeyName(1, b), 1);
        TGenericRegistryKeyImp* n1 = n0->GetKey(bench_tree::KeyName(1, b));
        for (int c = 0; c < 100; ++c) {
          n1->AddKey(bench_tree::KeyName(2, c), 1);
          leaves.push_back(n1->GetKey(bench_tree::KeyName(2, c)));
        }
      }
    }
    const size_t keyBytes = HeapInUse() - before;
    const double keys = 10 + 100 + 10000;
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Kind {
      const char* counter;
      unsigned type, size;
      const unsigned char* data;
    } kinds[] = {
        // The first value of a key also makes the key's value map.
        {"heap_first_value_byte", 3, 1, bytes},
        {"heap_per_value_byte", 3, 1, bytes},
        {"heap_per_value_8bytes", 4, 8, bytes},
        {"heap_per_value_text12", 5, 0,
         reinterpret_cast<const unsigned char*>(u"Main output")},
        {"heap_per_value_text26", 5, 0,
         reinterpret_cast<const unsigned char*>(u"A longer description text")},
    };
    int v = 0;
    for (const Kind& kind : kinds) {
      TSimpleBinValue value;
      value.SetValue({kind.type, kind.size, 1}, kind.data, false);
      const CVelStringT name = bench_tree::ValueName(v++);
      before = HeapInUse();
      for (TGenericRegistryKeyImp* leaf : leaves) leaf->AddValue(name, value, 1);
      state.counters[kind.counter] =
          static_cast<double>(HeapInUse() - before) / static_cast<double>(leaves.size());
    }
    state.counters["heap_per_key"] = static_cast<double>(keyBytes) / keys;
  }
}
BENCHMARK(BM_HeapBreakdown)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PathLookup(benchmark::State& state) {
  TGenericRegistryKey top(SharedTree(), 0);
  const std::vector<CVelStringT>& paths = SomePaths();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(top.HasValue(paths[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_PathLookup);

void BM_PathLookupSamePath(benchmark::State& state) {
  TGenericRegistryKey top(SharedTree(), 0);
  const CVelStringT path(bench_tree::ValuePath(3, 4, 5, 42, 7).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(top.HasValue(path));
}
BENCHMARK(BM_PathLookupSamePath);

void BM_ReadByPath(benchmark::State& state) {
  TGenericRegistryKey top(SharedTree(), 0);
  const std::vector<CVelStringT>& paths = SomePaths();
  TBinValue<unsigned char> value;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(top.GetValue(paths[i], value, 0, true));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_ReadByPath);

void BM_WriteByPath(benchmark::State& state) {
  TGenericRegistryKey top(SharedTree(), 0);
  const std::vector<CVelStringT>& paths = SomePaths();
  TBinValue<unsigned char> values[2] = {TBinValue<unsigned char>(1), TBinValue<unsigned char>(2)};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(top.SetValue(paths[i & 4095], values[(i >> 12) & 1], 0, false, false));
    i = (i + 1) & 8191;
  }
}
BENCHMARK(BM_WriteByPath);

void BM_ReadByHandle(benchmark::State& state) {
  TGenericRegistryKey key(SharedTree(), 0);
  key = key.GetKey(u"L0Key003\\L1Key004\\L2Key005\\L3Key042", 0, false);
  u64 handle = key.HasValue(bench_tree::ValueName(2));
  TBinValue<unsigned char> value;
  for (auto _ : state) benchmark::DoNotOptimize(key.GetValue(handle, value, 0, true));
}
BENCHMARK(BM_ReadByHandle);

void BM_WriteByHandle(benchmark::State& state) {
  TGenericRegistryKey key(SharedTree(), 0);
  key = key.GetKey(u"L0Key003\\L1Key004\\L2Key005\\L3Key042", 0, false);
  u64 handle = key.HasValue(bench_tree::ValueName(2));
  TBinValue<unsigned char> values[2] = {TBinValue<unsigned char>(1), TBinValue<unsigned char>(2)};
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(key.SetValue(handle, values[++i & 1], 0, false));
}
BENCHMARK(BM_WriteByHandle);

// Every key and every value of the tree, reading element 0 of each value.
void Walk(TGenericRegistryKeyImp* node, long long* items) {
  for (TGenRegValueIterator it(node); it;) {
    u64 h = it++;
    benchmark::DoNotOptimize(node->GetValue(h, 0, 0));
    ++*items;
  }
  for (TGenRegKeyIterator it(node); it;) {
    Walk(it++, items);
    ++*items;
  }
}

void BM_IterateAll(benchmark::State& state) {
  TGenericRegistryKeyImp* root = SharedTree();
  long long items = 0;
  for (auto _ : state) Walk(root, &items);
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_IterateAll)->Unit(benchmark::kMillisecond);

}  // namespace
