// examples/host_example.cpp
//
// What a host application does with the library: open a key file, read
// values by path, watch a key for changes, change a value and save the file.
//
//   host_example [KEYFILE]
//
// KEYFILE is an audio device's settings like examples/audio-device.kdr;
// without it the program works on a copy of that example in a temporary
// folder, so the shipped file stays as it is. It exits 0 when it heard its
// change and reads it back from the saved file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "registry/rarazurorov.h"
#include "rovodaro/code_page.h"

namespace {

std::string Utf8(const CVelStringT& text) {
  return vel_text::Utf16ToUtf8(text.c_str(), static_cast<size_t>(text.GetLength()));
}

// The text of a type-5 value read into a bin_value. The bytes may lie
// unaligned inside the mapped file, so they are copied, not cast.
std::string Text(const zu_com::bin_value& value) {
  const int bytes = value.GetDataSize();
  if (value.GetType() != zu_com::kTypeText || bytes < 2) return std::string();
  std::u16string units(static_cast<size_t>(bytes) / 2 - 1, u'\0');
  std::memcpy(&units[0], value.GetData(), units.size() * 2);
  return vel_text::Utf16ToUtf8(units);
}

// "Device\Channels[2]": the path of a key instance, with the local index of
// every key that has more than one instance.
std::string PathOf(const TGenericRegistryKey& key) {
  if (!key || !key.GetParent()) return std::string();
  std::string parent = PathOf(key.GetParent());
  std::string name = Utf8(key.GetName());
  if (key.GetKeyDim() != 1) name += "[" + std::to_string(key.GetIndex()) + "]";
  return parent.empty() ? name : parent + "\\" + name;
}

// Hears every element written in the subtree it watches.
class SettingsWatcher : public TGenRegKeyNotifyTarget {
 public:
  explicit SettingsWatcher(TGenericRegistryKeyImp* key) { Register(key, grcSubtree | grcSetValue); }

  void NotifySetValue(const CVelStringT& name, int index, const TGenericRegistryKey& key) override {
    // `key` is the node and the total index of the instance written.
    std::printf("heard: %s\\%s element %d\n", PathOf(key).c_str(), Utf8(name).c_str(), index);
    ++changes;
  }

  int changes = 0;
};

bool CopyKeyFile(const std::string& from, const std::string& to) {
  std::ifstream in(std::filesystem::u8path(from), std::ios::binary);
  std::ofstream out(std::filesystem::u8path(to), std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return in.good() && out.good();
}

int Run(const std::string& path) {
  const std::u16string path16 = vel_text::Utf8ToUtf16(path);

  // Open: the expected comment names the tree; a file with another one is
  // refused (error state 27). Writable, since we save.
  TInFileKey file(path16.c_str(), u"Audio Device Settings", nullptr, true, 0);
  if (file.GetErrorState() != TInKey::esOk) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), TInKey::DescribeError(file.GetErrorState()));
    return 1;
  }
  TGenericRegistryKeyPtr root = file;  // keeps the tree alive while we use it
  TGenericRegistryKey top(root, 0);
  std::printf("opened %s: \"%s\"\n", path.c_str(), Utf8(file.GetFileComment()).c_str());

  // Read by path. A text value:
  TSimpleBinValue model;
  if (top.GetValue(u"Device\\Model", model, 0, false))
    std::printf("Device\\Model = %s\n", Text(model).c_str());
  // An instance of a multi-dimensional key is opened with its local index;
  // its values are then read by name.
  TGenericRegistryKey channel(top, u"Device\\Channels", 2, false);
  TBinValue<unsigned char> gain;
  if (!channel || !channel.GetValue(u"Gain", gain, 0, true)) {
    std::fprintf(stderr, "%s: no Device\\Channels[2]\\Gain of type u8\n", path.c_str());
    return 1;
  }
  const int before = gain.Get();
  std::printf("%s\\Gain = %d\n", PathOf(channel).c_str(), before);

  // Watch the device and everything below it.
  SettingsWatcher watcher(TGenericRegistryKey(top, u"Device", 0, false).GetRegistry());

  // Change: the watcher hears of it before SetValue returns.
  const unsigned char quieter = before == 99 ? 98 : 99;
  if (!channel.SetValue(u"Gain", TBinValue<unsigned char>(quieter), 0, false, false)) {
    std::fprintf(stderr, "%s: cannot write the gain\n", path.c_str());
    return 1;
  }

  // Save: in place (appending the change) when the library can.
  if (!file.Save(true, 0x200)) {
    std::fprintf(stderr, "%s: saving failed; the file is as it was\n", path.c_str());
    return 1;
  }
  std::printf("saved %s\n", path.c_str());

  // Another reader of the file sees the change.
  TInFileKey again(path16.c_str(), u"Audio Device Settings", nullptr, false, 0);
  TGenericRegistryKeyPtr againRoot = again;
  TBinValue<unsigned char> readBack;
  const bool read = again.GetErrorState() == TInKey::esOk &&
                    TGenericRegistryKey(TGenericRegistryKey(againRoot, 0), u"Device\\Channels", 2, false)
                        .GetValue(u"Gain", readBack, 0, true);
  std::printf("read back: %d\n", read ? readBack.Get() : -1);
  return watcher.changes == 1 && read && readBack.Get() == quieter ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: host_example [KEYFILE]\n");
    return 2;
  }
  if (argc == 2) return Run(argv[1]);

  // A folder of its own in the system's place for temporary files.
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  std::filesystem::path folder;
  const auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
    const std::filesystem::path candidate =
        temp / ("host-example-" + std::to_string((seed + attempt) % 1000000007));
    if (std::filesystem::create_directory(candidate, error)) folder = candidate;
  }
  if (folder.empty()) {
    std::fprintf(stderr, "cannot make a folder in %s\n", temp.u8string().c_str());
    return 1;
  }
  const std::string copy = (folder / "audio-device.kdr").u8string();
  int status = 1;
  if (CopyKeyFile(EXAMPLE_KEY_FILE, copy)) {
    status = Run(copy);
  } else {
    std::fprintf(stderr, "cannot copy %s\n", EXAMPLE_KEY_FILE);
  }
  std::filesystem::remove_all(folder, error);
  return status;
}
