// bench/peers/contestant.h
//
// Contestant: one way of keeping the peer tree (peer_tree.h) in a file,
// behind the steps that the harness (peers_bench.cpp) times. Each
// contestant stores the tree in its own natural form and reads and writes
// it through its library's ordinary public interface.
//
// The harness calls, for one tree:
//   Prepare(tree, dir)        once: writes the pristine file into `dir`
//   Load(source) / Unload()   load the pristine file (from its path, or from
//                             its bytes in memory when the contestant has
//                             such a route), keep what was loaded, drop it
//   PrepareLookups(probes)    once, with a tree loaded: native paths
//   Lookup(order)             with a tree loaded: reads the probes in that
//                             order, returns the sum of ReadSum of each read
//   BeginFullSave()           untimed: what the save starts from (by
//                             default the pristine file loaded)
//   FullSave()                timed: writes the whole tree to the
//                             contestant's save file; its size returned
//   EndFullSave()             untimed: drops it
//   BeginChange(probes)       untimed: a fresh copy of the pristine file,
//                             opened for writing, the probes resolved
//   Change()                  timed: writes the probes' new contents and
//                             saves them to the copy
//   EndChange()               untimed: drops what BeginChange made
//   ChangedSum(probes)        loads the saved copy and reads the probes
//
// Load leaves nothing of its input behind but what the loaded tree keeps
// (the heap figure is taken right after it). Every step that fails aborts
// the program with a message: figures of a failed step mean nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "peer_tree.h"

namespace peers {

enum class Source { kFile, kMemory };

class Contestant {
 public:
  virtual ~Contestant() = default;

  virtual std::string Name() const = 0;
  // False for sizes that this contestant sits out.
  virtual bool Takes(int keys) const {
    (void)keys;
    return true;
  }
  // True when Load(Source::kMemory) is a route of its own.
  virtual bool LoadsFromMemory() const { return true; }
  // True when Load only opens the file and every read goes to it: its time
  // is no load rate to compare.
  virtual bool OnlyOpens() const { return false; }
  // How the contestant saves, for the notes under the table.
  virtual std::string Notes() const { return std::string(); }

  virtual void Prepare(const peer_tree::Tree& tree, const std::string& dir) = 0;
  // The pristine file.
  std::string File() const { return m_file; }

  // Load from memory reads from Bytes(), which the harness keeps alive for
  // as long as the loaded tree.
  virtual void Load(Source source) = 0;
  virtual void Unload() = 0;

  virtual void PrepareLookups(const std::vector<peer_tree::Probe>& probes) = 0;
  virtual uint64_t Lookup(const std::vector<int>& order) = 0;

  virtual void BeginFullSave() { Load(Source::kFile); }
  virtual size_t FullSave() = 0;
  virtual void EndFullSave() { Unload(); }

  virtual void BeginChange(const std::vector<peer_tree::Probe>& probes) = 0;
  virtual void Change() = 0;
  virtual void EndChange() = 0;
  // Sum of ReadSum over the probes, read from the file that Change saved.
  virtual uint64_t ChangedSum(const std::vector<peer_tree::Probe>& probes) = 0;

  // The pristine file's bytes (read on first use).
  const std::vector<unsigned char>& Bytes();
  void DropBytes() { std::vector<unsigned char>().swap(m_bytes); }

 protected:
  // For Prepare: keeps the tree and names the pristine file, the full
  // save's file and the change's copy: DIR/STEM.EXT, DIR/STEM.save.EXT,
  // DIR/STEM.change.EXT.
  void SetUp(const peer_tree::Tree& tree, const std::string& dir, const std::string& stem,
             const std::string& extension);

  const peer_tree::Tree* m_tree = nullptr;  // valid from Prepare on
  std::string m_file, m_saveFile, m_changeFile;

 private:
  std::vector<unsigned char> m_bytes;
};

// A probe's path as separate names, for the contestants that walk a tree.
struct NamePath {
  std::vector<std::string> parts;  // the keys from the top, then the value
  int element;
  peer_tree::Kind kind;
};
std::vector<NamePath> NamePaths(const peer_tree::Tree& tree,
                                const std::vector<peer_tree::Probe>& probes);

// Aborts with `what` when `ok` is false.
void Check(bool ok, const std::string& what);

// Whole files, read and written with stdio (no fsync).
std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const void* data, size_t size);
void CopyFile(const std::string& from, const std::string& to);
size_t FileSize(const std::string& path);

// Lower-case hex of 8 bytes, and back.
std::string Hex8(const uint8_t* bytes);
void Unhex8(const char* hex, uint8_t* bytes);

// The contestants.
enum class KdrForm { kBinaryUtf16, kTextUtf16, kBinaryAnsi, kTextAnsi };
std::unique_ptr<Contestant> MakeRarazurorov(KdrForm form);
std::unique_ptr<Contestant> MakeRapidJson();
std::unique_ptr<Contestant> MakePugixml();
std::unique_ptr<Contestant> MakeLmdb();
std::unique_ptr<Contestant> MakeFlexBuffers();
std::unique_ptr<Contestant> MakePlist();

}  // namespace peers
