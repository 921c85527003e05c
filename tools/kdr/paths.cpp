// tools/kdr/paths.cpp
#include "tools/kdr/paths.h"

#include "tools/kdr/common.h"

namespace kdr {

namespace {

// Translates between path text on the command line and instances in the key tree. KeyPath::Parse
// turns text into parts, WalkKeys follows those parts down from a handle, and the label functions
// go the other way, from a node and a total index back to text. Both directions share one
// arithmetic, in which a total index is a mixed-radix number with one digit per key on the way, so
// WalkKeys and InstanceComponents must change together. Names are escaped on output so that what
// is shown can be typed again. Errors are thrown, with the offending path in the message.
bool IsSpecial(char16_t c) { return c == u'\\' || c == u'/' || c == u'[' || c == u']'; }

// Writes the index only if the user wrote one, so messages repeat the path as it was given.
std::string Component(const PathPart& part) {
  std::string text = EscapeName(part.name);
  if (part.hasIndex) text += "[" + std::to_string(part.index) + "]";
  return text;
}

// The keys from the root's child down to `node`.
std::vector<const TGenericRegistryKeyImp*> Chain(const TGenericRegistryKeyImp* node) {
  // The root has no parent and is left out, so the chain of the root, or of null, is empty. Nodes
  // are collected upwards and then reversed.
  std::vector<const TGenericRegistryKeyImp*> chain;
  for (; node && node->GetParent(); node = node->GetParent()) chain.push_back(node);
  return std::vector<const TGenericRegistryKeyImp*>(chain.rbegin(), chain.rend());
}

// Components of instance `total` of `node`; from the first key of another
// dimension than 1 unless `full`.
std::string InstanceComponents(const TGenericRegistryKeyImp* node, long long total, bool full) {
  std::vector<const TGenericRegistryKeyImp*> chain = Chain(node);
  std::vector<long long> local(chain.size(), 0);
  // Takes the total index apart from the innermost key outwards: the remainder is the local index,
  // the quotient the parent's total index. For total 5 with dimensions 2 and 3, 5 % 3 = 2 and 5 /
  // 3 = 1, then 1 % 2 = 1, giving [1] and [2]. A key without instances is skipped, which avoids
  // dividing by zero.
  for (size_t i = chain.size(); i-- > 0;) {
    const long long dim = chain[i]->GetKeyDim();
    if (dim > 0) {
      local[i] = total % dim;
      total /= dim;
    }
  }
  std::string text;
  bool started = full;
  for (size_t i = 0; i < chain.size(); ++i) {
    const bool multi = chain[i]->GetKeyDim() != 1;
    // Once one key has been written, all keys below it are too, even those of dimension 1, which
    // get no index. Otherwise the label would have gaps.
    started = started || multi;
    if (!started) continue;
    if (!text.empty()) text += '\\';
    text += EscapeName(chain[i]->Name());
    if (multi) text += "[" + std::to_string(local[i]) + "]";
  }
  return text;
}

std::string JoinedPath(const TGenericRegistryKeyImp* node, char separator) {
  std::string text;
  for (const TGenericRegistryKeyImp* key : Chain(node)) {
    if (!text.empty()) text += separator;
    text += EscapeName(key->Name());
  }
  return text;
}

}  // namespace

std::string EscapeName(const std::u16string& name) {
  std::u16string escaped;
  for (char16_t c : name) {
    // Escaping comes before Printable, so the backslashes that Printable adds for control
    // characters are not escaped again.
    if (IsSpecial(c)) escaped += u'\\';
    escaped += c;
  }
  return Printable(ToUtf8(escaped));
}

std::string EscapeName(const CVelStringT& name) {
  return EscapeName(std::u16string(name.c_str(), static_cast<size_t>(name.GetLength())));
}

// A state machine over UTF-16 units: kName collects a name, kIndex the digits after '[', and
// kClosed follows ']' and accepts only a separator. Any return value has at least one part, and no
// part has an empty name; callers depend on this for Last() and Size() - 1.
KeyPath KeyPath::Parse(const std::string& text) {
  if (text.empty()) Usage("empty path");
  const std::string quoted = Quote(text);
  const std::u16string units = ToUtf16(text);
  KeyPath path;
  PathPart part{u"", 0, false};
  std::u16string digits;
  enum { kName, kIndex, kClosed } state = kName;
  // Runs at each separator and once after the last unit, then resets the state for the next
  // component. That last run is why "A/" is refused: the component after the separator is empty.
  const auto finish = [&] {
    if (state == kIndex) Usage("path " + quoted + ": '[' without ']' (write \\[ for a '[' in a name)");
    if (part.name.empty())
      Usage("path " + quoted + ": empty name (leading, trailing or doubled separator?)");
    path.m_parts.push_back(part);
    part = PathPart{u"", 0, false};
    digits.clear();
    state = kName;
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    // Must come before the separator test. A backslash is an escape only in front of a special
    // character, so In\/Out is one name while In\Out is two. A doubled backslash therefore puts a
    // backslash into the name, whereas a doubled '/' is an empty component.
    if (c == u'\\' && i + 1 < units.size() && IsSpecial(units[i + 1])) {
      if (state != kName)
        Usage("path " + quoted + ": an index [N] ends its component; a separator must follow it");
      part.name += units[++i];
      continue;
    }
    if (c == u'\\' || c == u'/') {
      finish();
      continue;
    }
    if (state == kClosed)
      Usage("path " + quoted + ": an index [N] ends its component; a separator must follow it");
    if (c == u'[') {
      if (state == kIndex) Usage("path " + quoted + ": an index is written NAME[N] with a decimal N");
      state = kIndex;
    } else if (c == u']') {
      if (state != kIndex) Usage("path " + quoted + ": ']' without '[' (write \\] for a ']' in a name)");
      // Nine digits reach at most 999999999, which fits in an int even after WalkKeys adds 1 for
      // the dimension.
      if (digits.empty() || digits.size() > 9)
        Usage("path " + quoted + ": an index is written NAME[N] with a decimal N");
      part.index = 0;
      for (char16_t d : digits) part.index = part.index * 10 + (d - u'0');
      part.hasIndex = true;
      state = kClosed;
    } else if (state == kIndex) {
      if (c < u'0' || c > u'9') Usage("path " + quoted + ": an index is written NAME[N] with a decimal N");
      digits += c;
    } else {
      part.name += c;
    }
  }
  finish();
  return path;
}

std::string KeyPath::Display(size_t count) const {
  std::string text;
  for (size_t i = 0; i < count && i < m_parts.size(); ++i) {
    if (i) text += '\\';
    text += Component(m_parts[i]);
  }
  return text;
}

// The escapes from Component stay in the text; quoting comes last so that the shell passes their
// backslashes on unchanged.
std::string KeyPath::ShellWord(size_t count) const {
  std::string text;
  for (size_t i = 0; i < count && i < m_parts.size(); ++i) {
    if (i) text += '/';
    text += Component(m_parts[i]);
  }
  return ShellQuote(text);
}

bool KeyPath::HasIndex(size_t count) const {
  for (size_t i = 0; i < count && i < m_parts.size(); ++i)
    if (m_parts[i].hasIndex) return true;
  return false;
}

// Tabs and line breaks fall below 0x20 and are refused with the other control characters.
void CheckComment(const std::u16string& comment) {
  if (comment.empty()) Usage("the file comment may not be empty");
  for (char16_t c : comment)
    if (c < 0x20 || c == 0x7f) Usage("the file comment may not contain control characters");
  // A text file's reader skips blanks and comments before the comment line.
  if (comment[0] == u' ' || comment.compare(0, 2, u"//") == 0 || comment.compare(0, 2, u"/*") == 0)
    Usage("the file comment may not start with a blank, // or /*");
}

// '/' is allowed although it separates components on the command line, where it can be escaped:
// In/Out passes, Gain[dB] does not. Comment marks matter only at the start, so a//b passes and //b
// does not. `what` opens each message.
void CheckNewName(const std::u16string& name, const std::string& what) {
  const std::string shown = Quote(ToUtf8(name));
  if (name.empty()) Usage(what + ": empty name");
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7f) Usage(what + " " + shown + ": control characters are not allowed");
    if (c == u'\\' || c == u'[' || c == u']')
      Usage(what + " " + shown + ": \\ [ ] are not allowed in new names (the library's paths could not reach it)");
  }
  if (name[0] == u' ') Usage(what + " " + shown + ": a name may not start with a blank");
  if (name.compare(0, 2, u"//") == 0 || name.compare(0, 2, u"/*") == 0)
    Usage(what + " " + shown + ": a name may not start with // or /* (text files read them as comments)");
}

// `count` may not exceed the number of parts; with 0 the result is `from` itself. With `create`,
// keys made before a later component fails stay in the tree.
TGenericRegistryKey WalkKeys(const TGenericRegistryKey& from, const KeyPath& path, size_t count,
                             bool create, const std::string& file) {
  TGenericRegistryKey key = from;
  for (size_t i = 0; i < count; ++i) {
    const PathPart& part = path.Parts()[i];
    const CVelStringT name(part.name.c_str(), static_cast<int>(part.name.size()), vel_text::cpUnicode);
    TGenericRegistryKeyImp* node = key.GetRegistry();
    TGenericRegistryKeyImp* child = node->GetKey(name);
    if (!child) {
      if (!create) throw KdrError(kExitNotFound, file + ": no key " + path.Display(i + 1));
      CheckNewName(part.name, "key");
      // The library's own path rule: a created key gets dimension index + 1.
      if (!node->AddKey(name, part.index + 1) || !(child = node->GetKey(name)))
        throw KdrError(kExitUsage, file + ": key " + path.Display(i + 1) + " cannot be created");
    }
    const int dim = child->GetKeyDim();
    // This also applies with `create`, because an existing key is never enlarged: index 4 on a key
    // of dimension 4 is refused with the range 0..3.
    if (part.index >= dim) {
      // The message names the key without the failing index, but keeps the indices of the
      // components before it.
      PathPart bare = part;
      bare.hasIndex = false;
      std::string where = path.Display(i) + (i ? "\\" : "") + Component(bare);
      if (dim <= 0) throw KdrError(kExitNotFound, file + ": key " + where + " has no instances");
      throw KdrError(kExitNotFound, file + ": key " + where + " has " + std::to_string(dim) +
                                        (dim == 1 ? " instance" : " instances") + " (0.." +
                                        std::to_string(dim - 1) + "); there is no [" +
                                        std::to_string(part.index) + "]");
    }
    // Total index: the parent instance's total index times the dimension,
    // plus the local index.
    const long long total = static_cast<long long>(key.GetTotalIndex()) * dim + part.index;
    key = TGenericRegistryKey(child, static_cast<int>(total));
  }
  return key;
}

// Only the node of `key` matters; the instance its handle already selects is ignored.
TGenericRegistryKey SelectInstance(const TGenericRegistryKey& key, long long total,
                                   const std::string& file) {
  const long long instances = key.GetTotalKeyDim();
  if (total < 0 || total >= instances) {
    // NodePath is empty for the root, so the message needs a wording of its own.
    const std::string name = key.GetRegistry()->GetParent() ? NodePath(key.GetRegistry()) : "the root";
    throw KdrError(kExitNotFound,
                   file + ": --instance " + std::to_string(total) + " is outside " + name + ", which has " +
                       std::to_string(instances) + (instances == 1 ? " instance" : " instances") +
                       (instances > 0 ? " (0.." + std::to_string(instances - 1) + ")" : ""));
  }
  return TGenericRegistryKey(key.GetRegistry(), static_cast<int>(total));
}

std::string NodePath(const TGenericRegistryKeyImp* node) { return JoinedPath(node, '\\'); }

std::string NodeShellPath(const TGenericRegistryKeyImp* node) { return ShellQuote(JoinedPath(node, '/')); }

std::string InstanceLabel(const TGenericRegistryKeyImp* node, long long total) {
  return InstanceComponents(node, total, false);
}

std::string ElementPlace(const TGenericRegistryKeyImp* node, long long total, bool severalInstances, int element,
                         bool severalElements) {
  std::string place;
  if (severalInstances) place = "#" + std::to_string(total) + " " + InstanceLabel(node, total);
  if (severalElements) place += (place.empty() ? "[" : " [") + std::to_string(element) + "]";
  return place;
}

std::string InstancePath(const TGenericRegistryKeyImp* node, long long total) {
  return InstanceComponents(node, total, true);
}

KeyOrValue ResolveKeyOrValue(const TGenericRegistryKey& root, const KeyPath& path, bool key,
                             bool value, const std::string& file, const char* command) {
  if (path.HasIndex(path.Size())) {
    // The change would reach every instance, not only the one named.
    std::string plain, indices;
    // Collects the path without indices and the indices by themselves: for Channels[2]\Bands[1]
    // the advice is to write Channels\Bands without [2] [1].
    for (const PathPart& part : path.Parts()) {
      if (!plain.empty()) plain += '\\';
      plain += EscapeName(part.name);
      if (part.hasIndex) indices += (indices.empty() ? "[" : " [") + std::to_string(part.index) + "]";
    }
    throw KdrError(kExitUsage, std::string(command) + " works on a key with all its instances and on a " +
                                   "value in every instance: write " + plain + " without " + indices);
  }
  // Indices were ruled out above, so each key on the way is entered at instance 0. A parent
  // without instances therefore ends in an error here.
  const TGenericRegistryKey owner = WalkKeys(root, path, path.Size() - 1, false, file);
  const std::u16string& last = path.Last().name;
  const CVelStringT name(last.c_str(), static_cast<int>(last.size()), vel_text::cpUnicode);
  // Both lookups are made before deciding, since a key and a value may share the name.
  const bool isKey = owner.GetRegistry()->GetKey(name) != nullptr;
  const bool isValue = owner.GetRegistry()->HasValue(name) != 0;
  if (key && !isKey) throw KdrError(kExitNotFound, file + ": no key " + path.Display());
  if (value && !isValue) throw KdrError(kExitNotFound, file + ": no value " + path.Display());
  if (!key && !value) {
    if (!isKey && !isValue) throw KdrError(kExitNotFound, file + ": no key or value " + path.Display());
    if (isKey && isValue)
      throw KdrError(kExitUsage, file + ": " + path.Display() +
                                     " names both a key and a value; add --key or --value");
  }
  // Without flags, exactly one of isKey and isValue is true by now, so isKey decides. If both
  // flags are set, both must exist and the key is chosen.
  return {owner, name, key || (!value && isKey)};
}

}  // namespace kdr
