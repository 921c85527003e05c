// A host against the installed package: builds a small tree, writes and
// reads back one value.
#include <cstdio>

#include "registry/rarazurorov.h"

int main() {
  TGenericRegistryKeyPtr root = TSettingKeyScheme::CreateRoot(u"consumer");
  TGenericRegistryKey top(root, 0);
  // The bracketed index gives the new key its dimension (3); the argument
  // picks the instance.
  TGenericRegistryKey channel(top, u"Channels[2]", 2, true);
  TBinValue<unsigned char> gain(42);
  if (!channel.SetValue(u"Gain", gain, 0, true, false)) return 1;
  TBinValue<unsigned char> back;
  if (!channel.GetValue(u"Gain", back, 0, true) || back.Get() != 42) return 2;
  if (top.GetChildKeyDim(u"Channels") != 3) return 3;
  std::printf("consumer ok\n");
  return 0;
}
