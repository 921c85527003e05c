// tests/kdr/kdr_test.cpp
//
// Runs the kdr executable as a user does and checks its output, its error
// messages and its exit status: on the shipped examples, on damaged copies
// of them, and through edit round trips in a temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

const std::string kExamples = KDR_EXAMPLES;
const std::string kAudioText = kExamples + "/audio-device.txt.kdr";
const std::string kAudio = kExamples + "/audio-device.kdr";
const std::string kPrefsText = kExamples + "/editor-prefs.txt.kdr";
const std::string kPrefs = kExamples + "/editor-prefs.kdr";

struct Result {
  int status;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Offset of the UTF-16LE name `name` followed by its NUL unit in a binary
// UTF-16 key file image; npos when absent.
size_t FindName16(const std::string& image, const std::string& name) {
  std::string pattern;
  for (char c : name) pattern += std::string{c, '\0'};
  pattern += std::string(2, '\0');
  return image.find(pattern);
}

// Whether `out` ends with "; reading stopped at byte N" and a line end.
bool EndsWithOffset(const std::string& out) {
  const std::string words = "; reading stopped at byte ";
  const size_t at = out.rfind(words);
  if (at == std::string::npos || out.back() != '\n') return false;
  const size_t digits = at + words.size();
  return digits + 1 < out.size() &&
         out.find_first_not_of("0123456789", digits) == out.size() - 1;
}

// The member of a JSON array of keys or values with that name (null if none).
const nlohmann::json& Named(const nlohmann::json& array, const std::string& name) {
  static const nlohmann::json none;
  for (const nlohmann::json& item : array)
    if (item["name"] == name) return item;
  ADD_FAILURE() << "no " << name << " in " << array.dump();
  return none;
}

void PutU32(std::string& image, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

class KdrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kdr-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { nftw(m_dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

  std::string Temp(const std::string& name) const { return m_dir + "/" + name; }

  // A copy of a shipped example in the temporary folder.
  std::string Copy(const std::string& example, const std::string& name) const {
    WriteFile(Temp(name), ReadFile(example));
    return Temp(name);
  }

  // Names in the temporary folder (to see that no temporary file is left).
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_dir.c_str())) {
      while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
          names.push_back(entry->d_name);
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs kdr with `args`; stdin is /dev/null.
  Result Kdr(const std::vector<std::string>& args) const {
    const std::string out = Temp(".stdout"), err = Temp(".stderr");
    std::vector<std::string> all = {KDR_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int spawned = posix_spawn(&pid, KDR_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Result run{-1, "", ""};
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << KDR_BINARY << ": " << std::strerror(spawned);
      return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return run;
  }

  // Exit status and output, for failure messages.
  static std::string Show(const Result& run) {
    return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
  }

  std::string m_dir;
};

// ---- The shipped examples --------------------------------------------------

TEST_F(KdrTest, EveryExampleIsSoundInItsForm) {
  const struct {
    std::string file, form;
  } cases[] = {{kAudioText, "text, ANSI"},
               {kAudio, "binary, UTF-16"},
               {kPrefsText, "text, ANSI"},
               {kPrefs, "binary, UTF-16"}};
  for (const auto& c : cases) {
    const Result run = Kdr({"check", c.file});
    EXPECT_EQ(run.status, 0) << c.file << "\n" << Show(run);
    EXPECT_NE(run.out.find(": sound: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.form), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(Kdr({"check", kAudio, "--comment", "Audio Device Settings"}).status, 0);
  EXPECT_EQ(Kdr({"check", kPrefs, "--comment", "Editor Preferences"}).status, 0);
}

TEST_F(KdrTest, BinaryExamplesAreFreshConversionsOfTheTextOnes) {
  const struct {
    std::string text, binary;
  } cases[] = {{kAudioText, kAudio}, {kPrefsText, kPrefs}};
  for (const auto& c : cases) {
    const Result same = Kdr({"diff", c.text, c.binary});
    EXPECT_EQ(same.status, 0) << Show(same);
    EXPECT_EQ(same.out, "");
    const std::string out = Temp("fresh.kdr");
    const Result run = Kdr({"convert", c.text, out, "--binary", "--utf16"});
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_TRUE(ReadFile(out) == ReadFile(c.binary))
        << c.binary << " is not what kdr convert makes of " << c.text
        << " (rebuild it: the target regenerate_examples)";
  }
}

// ---- show ------------------------------------------------------------------

TEST_F(KdrTest, ShowPrintsTheOutlineWithInstances) {
  for (const std::string& file : {kAudio, kAudioText}) {
    const Result run = Kdr({"show", file});
    ASSERT_EQ(run.status, 0) << Show(run);
    const std::string& out = run.out;
    for (const char* line : {"# ", "\nDevice\\\n", "\n  Channels\\ (dim 8)\n", "\n    Bands\\ (dim 4)\n",
                             "\n  Model = text \"RZ-8 Interface\"\n",
                             "\n  SampleRate = 4:4 80bb0000\n",
                             "\n    Gain = u8\n      #0 Channels[0]: 200\n",
                             "\n      #2 Channels[2]: 180\n",
                             "\n      Frequency = 4:4\n        #0 Channels[0]\\Bands[0]: 50000000\n",
                             "\n        #9 Channels[2]\\Bands[1]: 90010000\n"})
      EXPECT_NE(out.find(line), std::string::npos) << "missing " << line << " in\n" << out;
    EXPECT_LT(out.find("Model = "), out.find("  Channels\\")) << "values come before child keys";
  }
  const Result prefs = Kdr({"show", kPrefs});
  ASSERT_EQ(prefs.status, 0) << Show(prefs);
  for (const char* line : {"\nSave As Text = u8 1\n", "\n  Recent = text (dim 4)\n    [0]: \"/home/ada/notes/todo.txt\"\n",
                           "\n    [3]: \"/etc/hosts\"\n", "\n  Toolbars\\ (dim 3)\n",
                           "\n      #2 Toolbars[2]: \"Debug\"\n"})
    EXPECT_NE(prefs.out.find(line), std::string::npos) << "missing " << line << " in\n" << prefs.out;
}

TEST_F(KdrTest, ShowOfOneKeySelectsItsInstances) {
  // One instance by index in the path, or by total index.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", kAudio, "Device/Channels[2]"},
        std::vector<std::string>{"show", kAudio, "Device\\Channels", "--instance", "2"}}) {
    const Result run = Kdr(args);
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_NE(run.out.find("\nDevice\\Channels[2]\\\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  Gain = u8 180\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n      #9 Channels[2]\\Bands[1]: 90010000\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Channels[3]"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Model"), std::string::npos) << run.out;
  }
  // The bands of channel 1 only: instances 4..7.
  const Result bands = Kdr({"show", kAudio, "Device/Channels[1]/Bands"});
  ASSERT_EQ(bands.status, 0) << Show(bands);
  EXPECT_NE(bands.out.find("#4 Channels[1]\\Bands[0]"), std::string::npos) << bands.out;
  EXPECT_NE(bands.out.find("#7 Channels[1]\\Bands[3]"), std::string::npos) << bands.out;
  EXPECT_EQ(bands.out.find("#8 "), std::string::npos) << bands.out;
  EXPECT_EQ(bands.out.find("#3 "), std::string::npos) << bands.out;

  const Result missing = Kdr({"show", kAudio, "Device/Nothing"});
  EXPECT_EQ(missing.status, 1) << Show(missing);
  EXPECT_NE(missing.err.find("no key Device\\Nothing"), std::string::npos) << missing.err;
  EXPECT_EQ(Kdr({"show", kAudio, "Device/Channels[8]"}).status, 1);
  EXPECT_EQ(Kdr({"show", kAudio, "Device/Channels", "--instance", "8"}).status, 1);
  EXPECT_EQ(Kdr({"show", kAudio, "Device/Channels[1]", "--instance", "1"}).status, 2);
}

TEST_F(KdrTest, ShowJsonHasTheTreeStructure) {
  const Result run = Kdr({"show", kAudio, "--json"});
  ASSERT_EQ(run.status, 0) << Show(run);
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["comment"], "Audio Device Settings");
  EXPECT_EQ(doc["syntax"], "binary");
  EXPECT_EQ(doc["encoding"], "utf-16");
  EXPECT_EQ(doc["version"], 512);
  const nlohmann::json& device = doc["key"]["keys"].at(0);
  EXPECT_EQ(device["name"], "Device");
  const nlohmann::json& channels = device["keys"].at(0);
  EXPECT_EQ(channels["name"], "Channels");
  EXPECT_EQ(channels["path"], "Device\\Channels");
  EXPECT_EQ(channels["dim"], 8);
  EXPECT_EQ(channels["instances"], 8);
  const nlohmann::json& gain = Named(channels["values"], "Gain");
  EXPECT_EQ(gain["type"], 3);
  EXPECT_EQ(gain["size"], 1);
  EXPECT_EQ(gain["notation"], "u8");
  ASSERT_EQ(gain["instances"].size(), 8u);
  EXPECT_EQ(gain["instances"][2]["instance"], 2);
  EXPECT_EQ(gain["instances"][2]["label"], "Channels[2]");
  EXPECT_EQ(gain["instances"][2]["elements"], nlohmann::json::array({180}));
  const nlohmann::json& bands = channels["keys"].at(0);
  EXPECT_EQ(bands["name"], "Bands");
  EXPECT_EQ(bands["instances"], 32);
  const nlohmann::json& frequency = Named(bands["values"], "Frequency");
  EXPECT_EQ(frequency["instances"][9]["label"], "Channels[2]\\Bands[1]");
  EXPECT_EQ(frequency["instances"][9]["elements"][0], "90010000");

  const Result prefs = Kdr({"show", kPrefsText, "Editor", "--json"});
  ASSERT_EQ(prefs.status, 0) << Show(prefs);
  const nlohmann::json editor = nlohmann::json::parse(prefs.out)["key"];
  EXPECT_EQ(editor["path"], "Editor");
  const nlohmann::json& recent = Named(editor["values"], "Recent");
  EXPECT_EQ(recent["dim"], 4);
  EXPECT_EQ(recent["instances"][0]["elements"][3], "/etc/hosts");
}

// ---- get -------------------------------------------------------------------

TEST_F(KdrTest, GetPrintsOneElement) {
  const struct {
    std::string file;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {kAudio, {"Device/Model"}, "RZ-8 Interface\n"},
      {kAudioText, {"Device\\Channels[2]\\Gain"}, "180\n"},
      {kAudio, {"Device/Channels/Gain", "--instance", "2"}, "180\n"},
      {kAudio, {"Device/Channels[2]/Name"}, "Acoustic Guitar\n"},
      {kAudio, {"Device/Channels[2]/Bands[1]/Frequency"}, "90010000\n"},
      {kAudio, {"Device/Channels/Bands/Frequency", "-i", "9"}, "90010000\n"},
      {kPrefs, {"Editor/Recent", "--element", "1"}, "/home/ada/src/main.cpp\n"},
      {kPrefs, {"Save As Text"}, "1\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"get", c.file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, 0) << c.args[0] << "\n" << Show(run);
    EXPECT_EQ(run.out, c.out) << c.args[0];
  }
  const Result json = Kdr({"get", kAudio, "Device/Channels[2]/Bands[1]/Q", "--json"});
  ASSERT_EQ(json.status, 0) << Show(json);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["instance"], 9);
  EXPECT_EQ(doc["label"], "Channels[2]\\Bands[1]");
  EXPECT_EQ(doc["type"], 4);
  EXPECT_EQ(doc["size"], 4);
  EXPECT_EQ(doc["value"], "64000000");
}

TEST_F(KdrTest, GetReportsWhatIsMissingOrMalformed) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"Device/Nope"}, 1, "no value Device\\Nope"},
      {{"Nope/Model"}, 1, "no key Nope"},
      {{"Device/Channels"}, 1, "it is a key"},
      {{"Device/Channels[8]/Gain"}, 1, "has 8 instances (0..7); there is no [8]"},
      {{"Device/Channels/Gain", "--instance", "8"}, 1, "--instance 8 is outside Device\\Channels"},
      {{"Device/Model", "--element", "1"}, 1, "has 1 element"},
      {{"Device/Channels[x]/Gain"}, 2, "NAME[N]"},
      {{"Device//Model"}, 2, "empty name"},
      {{"Device/Model/"}, 2, "empty name"},
      {{"Device/Model[0]"}, 2, "--element"},
      {{"Device/Channels[2]/Gain", "--instance", "2"}, 2, "not both"},
      {{"Device/Model", "--element", "-1"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"get", kAudio};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << Show(run);
    EXPECT_EQ(run.out, "") << c.args[0];
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args[0] << "\n" << run.err;
  }
}

// ---- set -------------------------------------------------------------------

TEST_F(KdrTest, SetWritesOneElementAndKeepsTheRest) {
  const std::string file = Copy(kAudio, "audio.kdr");
  const Result set = Kdr({"set", file, "Device/Channels[2]/Gain", "99", "--type", "u8"});
  ASSERT_EQ(set.status, 0) << Show(set);
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(Kdr({"get", file, "Device/Channels/Gain", "-i", "2"}).out, "99\n");
  const Result diff = Kdr({"diff", kAudio, file});
  EXPECT_EQ(diff.status, 1) << Show(diff);
  EXPECT_EQ(diff.out, "--- " + kAudio + "\n+++ " + file +
                          "\n~ value Device\\Channels\\Gain #2 Channels[2]: 180 -> 99\n");
  const Result check = Kdr({"check", file, "--comment", "Audio Device Settings"});
  EXPECT_EQ(check.status, 0) << Show(check);
  EXPECT_NE(check.out.find("binary, UTF-16"), std::string::npos) << check.out;

  // Text, a fixed-size hex value, by total instance index.
  ASSERT_EQ(Kdr({"set", file, "Device/Channels/Name", "Bass DI", "--type", "text", "-i", "3"}).status, 0);
  ASSERT_EQ(Kdr({"set", file, "Device/Channels[7]/Bands[0]/Frequency", "e8030000", "-t", "4:4"}).status, 0);
  ASSERT_EQ(Kdr({"set", file, "Device/Channels/Bands/Q", "8c 00 00 00", "-t", "hex", "-i", "29"}).status, 0);
  EXPECT_EQ(Kdr({"get", file, "Device/Channels[3]/Name"}).out, "Bass DI\n");
  EXPECT_EQ(Kdr({"get", file, "Device/Channels/Bands/Frequency", "-i", "28"}).out, "e8030000\n");
  EXPECT_EQ(Kdr({"get", file, "Device/Channels[7]/Bands[1]/Q"}).out, "8c000000\n");
  const Result all = Kdr({"diff", kAudio, file});
  size_t lines = 0;
  for (char c : all.out) lines += c == '\n';
  EXPECT_EQ(lines, 2u + 4u) << all.out;
}

TEST_F(KdrTest, SetCreatesKeysAndValuesAsThePathOperationsDo) {
  const std::string file = Copy(kAudio, "audio.kdr");
  // Outputs[3] creates Outputs with dimension 4; the new value gets one
  // element, set in every instance (as the library's path operations do).
  const Result run = Kdr({"set", file, "Device/Outputs[3]/Name", "Main R", "--type", "text"});
  ASSERT_EQ(run.status, 0) << Show(run);
  EXPECT_NE(Kdr({"show", file, "Device"}).out.find("\n  Outputs\\ (dim 4)\n"), std::string::npos);
  EXPECT_EQ(Kdr({"get", file, "Device/Outputs[3]/Name"}).out, "Main R\n");
  EXPECT_EQ(Kdr({"get", file, "Device/Outputs[0]/Name"}).out, "Main R\n");
  // --element 2 on a missing value makes three elements.
  ASSERT_EQ(Kdr({"set", file, "Device/Presets", "Live", "-t", "text", "-e", "2"}).status, 0);
  const nlohmann::json doc = nlohmann::json::parse(Kdr({"get", file, "Device/Presets", "-e", "2", "--json"}).out);
  EXPECT_EQ(doc["dim"], 3);
  EXPECT_EQ(doc["value"], "Live");
  EXPECT_EQ(Kdr({"get", file, "Device/Presets", "-e", "3"}).status, 1);
  // An existing key keeps its dimension: Channels[9] does not exist.
  const Result beyond = Kdr({"set", file, "Device/Channels[9]/Gain", "1", "-t", "u8"});
  EXPECT_EQ(beyond.status, 1) << Show(beyond);
  EXPECT_EQ(Kdr({"check", file}).status, 0);
}

TEST_F(KdrTest, SetRefusesWhatWouldLoseDataAndLeavesTheFileAlone) {
  const std::string file = Copy(kAudio, "audio.kdr");
  const std::string before = ReadFile(file);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"Device/Model", "5", "-t", "u8"}, 2, "add --replace"},
      {{"Device/Channels/Gain", "256", "-t", "u8"}, 2, "0 to 255"},
      {{"Device/Channels/Gain", "ten", "-t", "u8"}, 2, "0 to 255"},
      {{"Device/SampleRate", "e803", "-t", "4:4"}, 2, "takes exactly 4"},
      {{"Device/SampleRate", "e80300zz", "-t", "hex"}, 2, "not hexadecimal"},
      {{"Device/SampleRate", "e80300", "-t", "hex"}, 2, "gives 3 bytes"},
      {{"Device/Model", "00", "-t", "hex"}, 2, "fixed size"},
      {{"Device/NewThing", "00", "-t", "hex"}, 2, "existing value"},
      {{"Device/X", "00", "-t", "7:1"}, 2, "above 6"},
      {{"Device/X", "00", "-t", "6:0"}, 2, "string lists"},
      {{"Device/X", "00", "-t", "list"}, 2, "string lists"},
      {{"Device/X", "00", "-t", "4:0"}, 2, "size 0"},
      {{"Device/X", "00", "-t", "word"}, 2, "TYPE:SIZE"},
      {{"Device/X", "ab", "-t", "5:3"}, 2, "even"},
      {{"Device/X", "too long", "-t", "5:4"}, 2, "needs 18 bytes"},
      {{"Device/ X", "1", "-t", "u8"}, 2, "blank"},
      {{"Device/New[1]/X", "1", "-t", "u8", "-i", "1"}, 2, "not both"},
      {{"Device/New/X", "1", "-t", "u8", "-i", "1"}, 1, "do not exist yet"},
      {{"Device/Model", "x", "-t", "text", "-e", "1"}, 1, "has 1 element"},
      {{"Device/Channels/Gain", "1", "-t", "u8", "-i", "8"}, 1, "outside"},
      {{"Device/Channels[8]/Gain", "1", "-t", "u8"}, 1, "there is no [8]"},
      {{"Device/Channels/Gain[1]", "1", "-t", "u8"}, 2, "--element"},
      {{"Device/Big", "x", "-t", "5:1048576", "-e", "100"}, 2, "bytes"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << Show(run);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args[0] << "\n" << run.err;
    EXPECT_TRUE(ReadFile(file) == before) << "changed by set " << c.args[0];
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"audio.kdr"});
  // With --replace the value is made anew with the new type.
  const Result replace = Kdr({"set", file, "Device/Model", "5", "-t", "u8", "--replace"});
  ASSERT_EQ(replace.status, 0) << Show(replace);
  EXPECT_EQ(Kdr({"get", file, "Device/Model"}).out, "5\n");
}

TEST_F(KdrTest, SetKeepsTheFormThatSaveAsTextSelects) {
  // The preferences say "Save As Text" = 1: they stay text and ANSI.
  const std::string prefs = Copy(kPrefsText, "prefs.kdr");
  const Result set = Kdr({"set", prefs, "Editor/TabWidth", "8", "-t", "u8"});
  ASSERT_EQ(set.status, 0) << Show(set);
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(ReadFile(prefs).compare(0, 5, "0KDRT"), 0);
  EXPECT_NE(Kdr({"check", prefs}).out.find("text, ANSI"), std::string::npos);
  EXPECT_EQ(Kdr({"get", prefs, "Editor/TabWidth"}).out, "8\n");

  // The audio settings have no such value: a save writes the binary form,
  // and kdr says so.
  const std::string audio = Copy(kAudioText, "audio.kdr");
  const Result note = Kdr({"set", audio, "Device/Serial", "RZ8-1", "-t", "text"});
  ASSERT_EQ(note.status, 0) << Show(note);
  EXPECT_NE(note.err.find("note: "), std::string::npos) << note.err;
  EXPECT_NE(note.err.find("binary"), std::string::npos) << note.err;
  EXPECT_NE(Kdr({"check", audio}).out.find("binary, ANSI"), std::string::npos);
  EXPECT_EQ(Kdr({"get", audio, "Device/Serial"}).out, "RZ8-1\n");
  const Result diff = Kdr({"diff", kAudioText, audio});
  EXPECT_EQ(diff.out, "--- " + kAudioText + "\n+++ " + audio +
                          "\n~ value Device\\Serial: \"RZ8-20417\" -> \"RZ8-1\"\n");
}

// ---- delete and rename -------------------------------------------------------

TEST_F(KdrTest, DeleteAndRenameKeysAndValues) {
  const std::string file = Copy(kAudio, "audio.kdr");
  ASSERT_EQ(Kdr({"delete", file, "Device/Channels/Bands"}).status, 0);
  ASSERT_EQ(Kdr({"delete", file, "Device/Model"}).status, 0);
  ASSERT_EQ(Kdr({"rename", file, "Device/Channels/Gain", "Level"}).status, 0);
  ASSERT_EQ(Kdr({"rename", file, "Device/Channels", "Inputs"}).status, 0);
  const Result diff = Kdr({"diff", kAudio, file});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.out, "--- " + kAudio + "\n+++ " + file +
                          "\n- value Device\\Model = text"
                          "\n- key Device\\Channels\\ (dim 8)"
                          "\n+ key Device\\Inputs\\ (dim 8)\n");
  EXPECT_EQ(Kdr({"get", file, "Device/Inputs[2]/Level"}).out, "180\n");
  EXPECT_EQ(Kdr({"get", file, "Device/Inputs[2]/Bands[0]/Q"}).status, 1);
  EXPECT_EQ(Kdr({"check", file}).status, 0);

  const std::string before = ReadFile(file);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } refused[] = {
      {{"delete", file, "Device/Nothing"}, 1, "no key or value Device\\Nothing"},
      {{"delete", file, "Device/Inputs[2]"}, 2, "without [2]"},
      {{"delete", file, "Device/Inputs[8]/Level"}, 1, "there is no [8]"},
      {{"delete", file, "Device/Inputs", "--value"}, 1, "no value"},
      {{"rename", file, "Device/Inputs/Level", "Name"}, 2, "exists beside"},
      {{"rename", file, "Device/Inputs/Level", "A/B"}, 2, "not allowed"},
      {{"rename", file, "Device/Inputs/Level", "A[1]"}, 2, "not allowed"},
      {{"rename", file, "Device/Inputs/Level", ""}, 2, "empty"},
      {{"rename", file, "Device/Nothing", "X"}, 1, "no key or value"},
  };
  for (const auto& c : refused) {
    const Result run = Kdr(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[2] << "\n" << Show(run);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFile(file) == before) << "changed by " << c.args[0] << " " << c.args[2];
  }
}

// delete and rename act on every instance of the key that holds the value,
// so a path that names one instance on the way is refused, not widened.
TEST_F(KdrTest, DeleteAndRenameRefuseAnInstanceOnTheWay) {
  const std::string file = Copy(kAudio, "audio.kdr");
  const std::string before = ReadFile(file);
  const std::vector<std::vector<std::string>> commands = {
      {"delete", file, "Device/Channels[2]/Gain"},
      {"delete", file, "Device/Channels[1]/Bands"},
      {"delete", file, "Device/Channels[1]/Bands[0]/Frequency"},
      {"rename", file, "Device/Channels[2]/Gain", "Level"}};
  for (const std::vector<std::string>& args : commands) {
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, 2) << args[2] << "\n" << Show(run);
    EXPECT_NE(run.err.find("without ["), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFile(file) == before) << "changed by " << args[0] << " " << args[2];
  }
  const Result run = Kdr({"delete", file, "Device/Channels[1]/Bands[0]/Frequency"});
  EXPECT_NE(run.err.find("write Device\\Channels\\Bands\\Frequency without [1] [0]"),
            std::string::npos)
      << run.err;
}

TEST_F(KdrTest, AKeyAndAValueOfOneNameAreTold) {
  const std::string file = Copy(kAudio, "audio.kdr");
  ASSERT_EQ(Kdr({"set", file, "Device/Channels", "1", "-t", "u8"}).status, 0);  // a value
  const Result both = Kdr({"delete", file, "Device/Channels"});
  EXPECT_EQ(both.status, 2) << Show(both);
  EXPECT_NE(both.err.find("--key or --value"), std::string::npos) << both.err;
  ASSERT_EQ(Kdr({"delete", file, "Device/Channels", "--value"}).status, 0);
  EXPECT_EQ(Kdr({"get", file, "Device/Channels[2]/Gain"}).out, "180\n");
  EXPECT_EQ(Kdr({"diff", kAudio, file}).status, 0);
}

// ---- new, convert, diff --------------------------------------------------------

TEST_F(KdrTest, NewMakesAnEmptyFileInEachForm) {
  const struct {
    std::vector<std::string> flags;
    std::string start, form;
  } cases[] = {
      {{}, std::string("\xFF\xFE" "0\0K\0D\0R\0B\0", 12), "binary, UTF-16"},
      {{"--text"}, std::string("\xFF\xFE" "0\0K\0D\0R\0T\0", 12), "text, UTF-16"},
      {{"--ansi"}, "0KDRB", "binary, ANSI"},
      {{"--text", "--ansi"}, "0KDRT", "text, ANSI"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = Temp("new" + std::to_string(n++) + ".kdr");
    std::vector<std::string> args = {"new", file, "--comment", "Empty Tree"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Result run = Kdr(args);
    ASSERT_EQ(run.status, 0) << Show(run);
    EXPECT_EQ(ReadFile(file).compare(0, c.start.size(), c.start), 0) << c.form;
    const Result check = Kdr({"check", file, "--comment", "Empty Tree"});
    EXPECT_EQ(check.status, 0) << Show(check);
    EXPECT_NE(check.out.find(c.form + ", version"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("0 keys, 0 values"), std::string::npos) << check.out;
    EXPECT_EQ(Kdr({"show", file}).out, "# " + file + ": \"Empty Tree\", " + c.form + "\n");
  }
  // An existing file is kept unless --force.
  const std::string file = Temp("new0.kdr");
  EXPECT_EQ(Kdr({"new", file, "--comment", "Other"}).status, 2);
  EXPECT_EQ(Kdr({"check", file, "--comment", "Empty Tree"}).status, 0);
  EXPECT_EQ(Kdr({"new", file, "--comment", "Other", "--force"}).status, 0);
  EXPECT_EQ(Kdr({"check", file, "--comment", "Other"}).status, 0);
  // Comments that a text file could not keep.
  for (const char* comment : {"", " lead", "//x", "a\nb"})
    EXPECT_EQ(Kdr({"new", Temp("bad.kdr"), "--comment", comment}).status, 2) << comment;
  EXPECT_EQ(Kdr({"new", Temp("x.kdr")}).status, 2);  // --comment is required
  // A new file, filled by set, shown.
  ASSERT_EQ(Kdr({"set", file, "A/B[1]/C", "hello", "-t", "text"}).status, 0);
  EXPECT_EQ(Kdr({"show", file}).out,
            "# " + file + ": \"Other\", binary, UTF-16\nA\\\n  B\\ (dim 2)\n    C = text\n"
            "      #0 B[0]: \"hello\"\n      #1 B[1]: \"hello\"\n");
}

TEST_F(KdrTest, ConvertChangesFormAndEncodingAndNothingElse) {
  const std::string text = Temp("audio.txt.kdr"), ansi = Temp("audio.ansi.kdr");
  const Result toText = Kdr({"convert", kAudio, text, "--text"});
  ASSERT_EQ(toText.status, 0) << Show(toText);
  EXPECT_NE(Kdr({"check", text}).out.find("text, UTF-16"), std::string::npos);
  EXPECT_EQ(Kdr({"diff", kAudio, text}).status, 0);
  ASSERT_EQ(Kdr({"convert", text, ansi, "--binary", "--ansi", "--comment", "Renamed"}).status, 0);
  EXPECT_NE(Kdr({"check", ansi, "--comment", "Renamed"}).out.find("binary, ANSI"), std::string::npos);
  const Result diff = Kdr({"diff", kAudio, ansi});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.out, "--- " + kAudio + "\n+++ " + ansi +
                          "\n~ comment: \"Audio Device Settings\" -> \"Renamed\"\n");
  // In place.
  ASSERT_EQ(Kdr({"convert", text, text, "--binary"}).status, 0);
  EXPECT_EQ(Kdr({"diff", kAudio, text}).status, 0);
  EXPECT_EQ(Kdr({"convert", kAudio, Temp("x"), "--text", "--binary"}).status, 2);
}

TEST_F(KdrTest, ConvertThatWouldLoseCharactersLeavesTheTargetAlone) {
  const std::string file = Copy(kAudio, "audio.kdr");
  ASSERT_EQ(Kdr({"set", file, "Device/Channels[0]/Name", "\xE5\xA3\xB0 (voice)", "-t", "text"}).status, 0);
  const std::string out = Copy(kPrefs, "out.kdr");
  const Result run = Kdr({"convert", file, out, "--ansi"});
  EXPECT_EQ(run.status, 4) << Show(run);
  EXPECT_NE(run.err.find("Device\\Channels\\Name"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFile(out) == ReadFile(kPrefs));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"audio.kdr", "out.kdr"}));
  // UTF-16 keeps it.
  ASSERT_EQ(Kdr({"convert", file, out, "--text"}).status, 0);
  EXPECT_EQ(Kdr({"get", out, "Device/Channels[0]/Name"}).out, "\xE5\xA3\xB0 (voice)\n");
}

TEST_F(KdrTest, DiffListsAddedRemovedAndChanged) {
  const std::string file = Copy(kPrefs, "prefs.kdr");
  ASSERT_EQ(Kdr({"set", file, "Editor/Recent", "/tmp/new.txt", "-t", "text", "-e", "2"}).status, 0);
  ASSERT_EQ(Kdr({"set", file, "Editor/Toolbars[1]/Visible", "0", "-t", "u8"}).status, 0);
  ASSERT_EQ(Kdr({"set", file, "Editor/Spelling/Language", "en", "-t", "text"}).status, 0);
  ASSERT_EQ(Kdr({"delete", file, "Editor/Font/Size"}).status, 0);
  const Result run = Kdr({"diff", kPrefs, file});
  EXPECT_EQ(run.status, 1) << Show(run);
  EXPECT_EQ(run.out, "--- " + kPrefs + "\n+++ " + file +
                         "\n~ value Editor\\Recent [2]: \"/home/ada/src/README.md\" -> \"/tmp/new.txt\""
                         "\n- value Editor\\Font\\Size = u8"
                         "\n+ key Editor\\Spelling\\"
                         "\n~ value Editor\\Toolbars\\Visible #1 Toolbars[1]: 1 -> 0\n");
  EXPECT_EQ(Kdr({"diff", file, file}).status, 0);
  EXPECT_EQ(Kdr({"diff", kPrefs, Temp("missing.kdr")}).status, 3);
}

// ---- Damaged and missing files ---------------------------------------------------

TEST_F(KdrTest, CheckNamesTheFaultAndWhereReadingStopped) {
  const std::string audio = ReadFile(kAudio);
  const std::string text = ReadFile(kAudioText);
  const size_t gain = FindName16(audio, "Gain");
  const size_t channels = FindName16(audio, "Channels");
  const size_t frequency = FindName16(audio, "Frequency");
  const size_t model = FindName16(audio, "Model");
  ASSERT_NE(gain, std::string::npos);
  ASSERT_NE(channels, std::string::npos);
  ASSERT_NE(frequency, std::string::npos);
  ASSERT_NE(model, std::string::npos);
  struct Case {
    std::string name;
    std::string bytes;
    std::string state;
  };
  std::vector<Case> cases;
  auto mutate = [&](const std::string& name, std::string bytes, const std::string& state) {
    cases.push_back({name, bytes, state});
  };
  std::string b = audio;
  b[4] = 'X';  // "KDR" -> "KXR" (after FF FE "0")
  mutate("bad magic", b, "17: ");
  b = audio;
  b[10] = 'Q';  // the syntax character
  mutate("bad syntax", b, "17: ");
  b = audio;
  PutU32(b, 12, 0x300);
  mutate("bad version", b, "26: ");
  b = audio;
  PutU32(b, channels + 18, 0);  // "Channels" and its NUL: 18 bytes
  mutate("key dimension 0", b, "24: ");
  b = audio;
  PutU32(b, gain + 10, 0);
  mutate("value dimension 0", b, "24: ");
  b = audio;
  PutU32(b, gain + 10, 0x7fffffff);
  mutate("value dimension beyond the file", b, "24: ");
  b = audio;
  PutU32(b, frequency + 20 + 8, 0x7fffffff);  // name, dim, type, then the size
  mutate("element size beyond the file", b, "25: ");
  b = audio;
  b[channels - 1] = 'x';  // the tag of the Channels key
  mutate("unknown tag", b, "23: ");
  mutate("cut inside a name", audio.substr(0, model + 4), "22: ");
  mutate("empty", "", "16: ");
  b = text;
  b.replace(b.find("\r\n{\r\n"), 5, "\r\nx\r\n");
  mutate("unknown text token", b, "23: ");
  b = text;
  b.replace(b.find("08000000"), 8, "00000000");
  mutate("text key dimension 0", b, "24: ");

  const std::string file = Temp("damaged.kdr");
  for (const Case& c : cases) {
    WriteFile(file, c.bytes);
    const Result run = Kdr({"check", file});
    EXPECT_EQ(run.status, 3) << c.name << "\n" << Show(run);
    EXPECT_EQ(run.out.compare(0, file.size() + 2 + c.state.size(), file + ": " + c.state), 0)
        << c.name << "\n" << run.out;
    EXPECT_TRUE(EndsWithOffset(run.out)) << run.out;
    // Every command refuses the file with the same words; set changes nothing.
    const Result show = Kdr({"show", file});
    EXPECT_EQ(show.status, 3) << c.name << "\n" << Show(show);
    EXPECT_EQ(show.err.compare(0, 6 + file.size(), "kdr: " + file + ":"), 0) << show.err;
    EXPECT_NE(show.err.find(c.state), std::string::npos) << show.err;
    if (&c - cases.data() < 3 || c.state == "16: ") {
      EXPECT_EQ(Kdr({"set", file, "Device/Model", "x", "-t", "text"}).status, 3) << c.name;
      EXPECT_TRUE(ReadFile(file) == c.bytes) << c.name;
    }
  }
  const Result comment = Kdr({"check", kAudio, "--comment", "Something Else"});
  EXPECT_EQ(comment.status, 3);
  EXPECT_EQ(comment.out.compare(0, kAudio.size() + 6, kAudio + ": 27: "), 0) << comment.out;
  EXPECT_NE(comment.out.find("\"Audio Device Settings\""), std::string::npos) << comment.out;
  EXPECT_TRUE(EndsWithOffset(comment.out)) << comment.out;
}

TEST_F(KdrTest, TruncatedAndFlippedFilesNeverCrashTheTool) {
  const std::string file = Temp("damaged.kdr");
  int damaged = 0;
  for (const std::string& example : {kAudio, kAudioText}) {
    const std::string bytes = ReadFile(example);
    for (size_t i = 1; i <= 7; ++i) {
      const size_t at = bytes.size() * i / 8;
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
      for (const std::string& variant : {bytes.substr(0, at), flipped}) {
        WriteFile(file, variant);
        const Result check = Kdr({"check", file});
        // The reader stops cleanly after any whole record, so some cuts are sound.
        ASSERT_TRUE(check.status == 0 || check.status == 3) << at << "\n" << Show(check);
        damaged += check.status == 3;
        const Result show = Kdr({"show", file, "--partial"});
        ASSERT_EQ(show.status, check.status) << at << "\n" << Show(show);
        if (check.status == 3) {
          EXPECT_EQ(show.err.compare(0, 5, "kdr: "), 0) << show.err;
        }
      }
    }
  }
  EXPECT_GT(damaged, 8);
}

TEST_F(KdrTest, PartialShowsAndConvertsWhatWasReadBeforeTheFault) {
  std::string bytes = ReadFile(kAudio);
  PutU32(bytes, FindName16(bytes, "Model") + 12, 0);  // Model's dimension
  const std::string file = Temp("damaged.kdr");
  WriteFile(file, bytes);
  const Result show = Kdr({"show", file, "--partial"});
  EXPECT_EQ(show.status, 3);
  EXPECT_NE(show.out.find("#9 Channels[2]\\Bands[1]: 90010000"), std::string::npos) << show.out;
  const Result convert = Kdr({"convert", file, Temp("saved.kdr"), "--partial", "--text"});
  EXPECT_EQ(convert.status, 3) << Show(convert);
  EXPECT_EQ(Kdr({"check", Temp("saved.kdr")}).status, 0);
  EXPECT_EQ(Kdr({"get", Temp("saved.kdr"), "Device/Channels[2]/Gain"}).out, "180\n");
  EXPECT_EQ(Kdr({"convert", file, Temp("other.kdr")}).status, 3);
  EXPECT_NE(Entries().size(), 0u);
  for (const std::string& name : Entries()) EXPECT_NE(name, "other.kdr");
}

TEST_F(KdrTest, MissingFilesDirectoriesAndFifosAreRefused) {
  const std::string missing = Temp("missing.kdr");
  ASSERT_EQ(mkfifo(Temp("fifo").c_str(), 0600), 0);
  const struct {
    std::string path, err;
  } cases[] = {{missing, ": cannot open: No such file or directory"},
               {m_dir, ": is a directory"},
               {Temp("fifo"), ": not a regular file"}};
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> commands = {
        {"check", c.path}, {"show", c.path}, {"set", c.path, "A", "1", "-t", "u8"}};
    if (c.path == missing) {
      // Every command opens its files the same way.
      commands.insert(commands.end(), {{"get", c.path, "A"}, {"delete", c.path, "A"},
                                       {"rename", c.path, "A", "B"}, {"convert", c.path, Temp("o")},
                                       {"diff", kAudio, c.path}});
    }
    for (const std::vector<std::string>& args : commands) {
      const Result run = Kdr(args);
      EXPECT_EQ(run.status, 3) << args[0] << " " << c.path << "\n" << Show(run);
      EXPECT_EQ(run.err, "kdr: " + c.path + c.err + "\n") << args[0];
    }
  }
  struct stat info;
  EXPECT_NE(stat(missing.c_str(), &info), 0) << "set must not create a missing file";
  EXPECT_NE(stat(Temp("o").c_str(), &info), 0);
}

// The library takes file names as UTF-16: a name that is not UTF-8 would
// reach another file (its bytes replaced), so kdr refuses it.
TEST_F(KdrTest, FileNamesThatAreNotUtf8AreRefused) {
  const std::string odd = Temp("prefs\xff.kdr");
  const std::string image = ReadFile(kPrefs);
  WriteFile(odd, image);
  const std::vector<std::vector<std::string>> commands = {
      {"set", odd, "Editor/TabWidth", "2", "-t", "u8"},
      {"show", odd},
      {"check", odd},
      {"delete", odd, "Editor/TabWidth"},
      {"convert", kPrefs, Temp("out\xfe.kdr")},
      {"new", Temp("new\xfe.kdr"), "--comment", "C"}};
  for (const std::vector<std::string>& args : commands) {
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, 2) << args[0] << "\n" << Show(run);
    EXPECT_NE(run.err.find("not valid UTF-8"), std::string::npos) << args[0] << "\n" << Show(run);
  }
  EXPECT_EQ(ReadFile(odd), image);
  EXPECT_EQ(Entries(), std::vector<std::string>{"prefs\xff.kdr"});
}

// ---- The command line ------------------------------------------------------------------

TEST_F(KdrTest, UsageErrorsAndHelp) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"frobnicate"}, {"show"}, {"show", kAudio, "--bogus"},
        {"set", kAudio, "A", "1"}, {"get", kAudio, "A", "--element", "x"}}) {
    const Result run = Kdr(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]) << "\n" << Show(run);
    EXPECT_NE(run.err, "");
  }
  const Result help = Kdr({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"Exit status:", "show", "convert", "'/' may be written", "--instance"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  for (const char* command : {"show", "get", "set", "delete", "rename", "new", "convert", "check", "diff"}) {
    const Result sub = Kdr({command, "--help"});
    EXPECT_EQ(sub.status, 0) << command;
    EXPECT_NE(sub.out.find("Examples:"), std::string::npos) << command << "\n" << sub.out;
  }
  EXPECT_EQ(Kdr({"--version"}).status, 0);
}

}  // namespace
