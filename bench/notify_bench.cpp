// Notification and deep copy: the cost of a write with 0, 1 and 10 targets
// registered on the key, and DeepCopy of the 100,000-key tree into an empty
// tree.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_tree.h"

namespace {

// Hears every written element and does nothing with it.
class CountingTarget : public TGenRegKeyNotifyTarget {
 public:
  void NotifySetValue(const CVelStringT&, int, const TGenericRegistryKey&) override { ++heard; }
  long long heard = 0;
};

void BM_WriteWithTargets(benchmark::State& state) {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"bench");
  root->AddKey(u"Key", 1);
  TGenericRegistryKey key(TGenericRegistryKey(root, 0), u"Key", 0, false);
  u64 handle = key.AddValue(u"Gain", TBinValue<unsigned char>(0), 1, false);
  std::vector<std::unique_ptr<CountingTarget>> targets;
  for (int i = 0; i < state.range(0); ++i) {
    targets.emplace_back(new CountingTarget);
    key.RegisterNotify(*targets.back(), grcSetValue);
  }
  TBinValue<unsigned char> values[2] = {TBinValue<unsigned char>(1), TBinValue<unsigned char>(2)};
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(key.SetValue(handle, values[++i & 1], 0, false));
  for (auto& t : targets) key.UnRegisterNotify(*t, grcAll);
}
BENCHMARK(BM_WriteWithTargets)->Arg(0)->Arg(1)->Arg(10);

void BM_DeepCopyTree(benchmark::State& state) {
  TGenericRegistryKeyPtr source = TSettingKeyScheme::CreateRoot(u"source");
  bench_tree::Build(source);
  for (auto _ : state) {
    TGenericRegistryKeyPtr copy = TSettingKeyScheme::CreateRoot(u"copy");
    TGenericRegistryKey(copy, 0).DeepCopy(TGenericRegistryKey(source, 0));
    state.PauseTiming();
    benchmark::DoNotOptimize(copy->GetKeysCount());
    copy = TGenericRegistryKeyPtr();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 101111 * (1 + bench_tree::kValuesPerKey));
}
BENCHMARK(BM_DeepCopyTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
