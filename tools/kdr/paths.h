// tools/kdr/paths.h
//
// Paths on kdr's command line. They are written as the library writes them,
// components separated by '\' (Device\Channels[2]\Gain); '/' is accepted in
// place of '\', since a backslash needs quoting in every shell. A component
// is a name, optionally followed by a bracketed decimal index: NAME[N].
//
// A name that holds one of \ / [ ] writes it after a backslash: a key named
// "In/Out" is In\/Out, a value named "Gain[dB]" is Gain\[dB\]. A backslash
// before any other character separates components, as in the library.
//
// An index selects the local instance N of that key (0 when there is none):
// Device\Channels[2]\Bands[1] is band 1 of channel 2. This is kdr's own
// meaning. In the library's path operations an index only gives the
// dimension (N + 1) of keys created on the way, and the instance is chosen
// by the handle's index argument. When `set` creates a missing key, kdr
// gives it dimension N + 1 as the library would, so that instance N exists
// and is the one written; an existing key keeps its dimension.
//
// The same instance is also named by its total index, the number of the
// instance among all instances of the key: for a key of dimension d under a
// parent instance with total index p, local instance i has total index
// p * d + i (Channels[2]\Bands[1] with Bands of dimension 4: 9). Commands take
// it with --instance; show prints both (#9 Channels[2]\Bands[1]).
//
// kdr resolves paths itself, name by name through the nodes, so that names
// holding the special characters are reached as well.
#pragma once

#include <string>
#include <vector>

#include "registry/rarazurorov.h"

namespace kdr {

struct PathPart {
  std::u16string name;  // without the index, escapes resolved
  int index;            // 0 when none was written
  bool hasIndex;
};

class KeyPath {
 public:
  // Parses a command-line path. Throws KdrError(kExitUsage) for an empty
  // path or component, a bad escape, or an index that is not NAME[digits].
  static KeyPath Parse(const std::string& text);

  const std::vector<PathPart>& Parts() const { return m_parts; }
  size_t Size() const { return m_parts.size(); }
  const PathPart& Last() const { return m_parts.back(); }
  // The first `count` components as the library writes them, names
  // escaped (Device\Channels[2]).
  std::string Display(size_t count) const;
  std::string Display() const { return Display(m_parts.size()); }
  // The same for pasting into a shell: '/' separators, quoted when needed
  // ('Device/Channels[2]').
  std::string ShellWord(size_t count) const;
  std::string ShellWord() const { return ShellWord(m_parts.size()); }
  // Whether any of the first `count` components carries an index.
  bool HasIndex(size_t count) const;

 private:
  std::vector<PathPart> m_parts;
};

// A name as a path component: \ / [ ] escaped, control characters shown
// as \n, \xNN.
std::string EscapeName(const std::u16string& name);
std::string EscapeName(const CVelStringT& name);

// Throws KdrError(kExitUsage) unless `name` can be the name of a new key or
// value that every form of key file keeps and the library's path operations
// reach: not empty, no control character, none of \ [ ], not starting with
// a blank, // or /*.
void CheckNewName(const std::u16string& name, const std::string& what);
// The same for a file comment (which may contain / [ ] and \).
void CheckComment(const std::u16string& comment);

// The key instance that the first `count` components of `path` name, below
// the instance `from`. Without `create` every key must exist; with it,
// missing keys are made (with dimension index + 1). Throws
// KdrError(kExitNotFound) naming `file` when a key is missing or an index
// lies outside its key's dimension.
TGenericRegistryKey WalkKeys(const TGenericRegistryKey& from, const KeyPath& path, size_t count,
                             bool create, const std::string& file);

// Handle on instance `total` (a total index) of the key of `key`. Throws
// KdrError(kExitNotFound) when it lies outside 0 .. total dimension - 1.
TGenericRegistryKey SelectInstance(const TGenericRegistryKey& key, long long total,
                                   const std::string& file);

// The path of a node from the root ("Device\Channels"); "" for the root.
std::string NodePath(const TGenericRegistryKeyImp* node);
// The same with '/' separators, for commands a user may paste.
std::string NodeShellPath(const TGenericRegistryKeyImp* node);
// The path of instance `total` of `node` from the first key with another
// dimension than 1 ("Channels[2]\Bands[1]"); "" when every key on the way
// has dimension 1.
std::string InstanceLabel(const TGenericRegistryKeyImp* node, long long total);
// Where an element stands, as show, diff and check print it: "#9
// Channels[2]\Bands[1]" when `severalInstances`, then " [e]" when
// `severalElements` ("" when neither).
std::string ElementPlace(const TGenericRegistryKeyImp* node, long long total, bool severalInstances, int element,
                         bool severalElements);
// The path of instance `total` of `node` from the root, with an index on
// every key whose dimension is not 1 ("Device\Channels[2]\Bands[1]").
std::string InstancePath(const TGenericRegistryKeyImp* node, long long total);

// What the last component of a path names for delete and rename: a child
// key or a value of `owner` (keys and values have names of their own, so a
// name may be both; `key` / `value` then choose).
struct KeyOrValue {
  TGenericRegistryKey owner;
  CVelStringT name;
  bool isKey;
};

// Resolves `path` in the tree below `root`. Throws KdrError(kExitNotFound)
// when nothing has that name, KdrError(kExitUsage) when a component carries
// an index (keys and values exist in all instances at once) or the name is
// both and neither `key` nor `value` is set.
KeyOrValue ResolveKeyOrValue(const TGenericRegistryKey& root, const KeyPath& path, bool key,
                             bool value, const std::string& file, const char* command);

}  // namespace kdr
