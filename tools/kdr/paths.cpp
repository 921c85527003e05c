// tools/kdr/paths.cpp
#include "tools/kdr/paths.h"

#include "tools/kdr/common.h"

namespace kdr {

namespace {

[[noreturn]] void Usage(const std::string& message) { throw KdrError(kExitUsage, message); }

std::string Component(const PathPart& part) {
  std::string text = Printable(ToUtf8(part.name));
  if (part.hasIndex) text += "[" + std::to_string(part.index) + "]";
  return text;
}

// The keys from the root's child down to `node`.
std::vector<const TGenericRegistryKeyImp*> Chain(const TGenericRegistryKeyImp* node) {
  std::vector<const TGenericRegistryKeyImp*> chain;
  for (; node && node->GetParent(); node = node->GetParent()) chain.push_back(node);
  return std::vector<const TGenericRegistryKeyImp*>(chain.rbegin(), chain.rend());
}

// Components of instance `total` of `node`; from the first key of another
// dimension than 1 unless `full`.
std::string InstanceComponents(const TGenericRegistryKeyImp* node, long long total, bool full) {
  std::vector<const TGenericRegistryKeyImp*> chain = Chain(node);
  std::vector<long long> local(chain.size(), 0);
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
    started = started || multi;
    if (!started) continue;
    if (!text.empty()) text += '\\';
    text += Printable(ToUtf8(chain[i]->Name()));
    if (multi) text += "[" + std::to_string(local[i]) + "]";
  }
  return text;
}

}  // namespace

KeyPath KeyPath::Parse(const std::string& text) {
  if (text.empty()) Usage("empty path");
  KeyPath path;
  const std::u16string units = ToUtf16(text);
  size_t start = 0;
  for (;;) {
    size_t end = units.find_first_of(u"\\/", start);
    if (end == std::u16string::npos) end = units.size();
    std::u16string component = units.substr(start, end - start);
    PathPart part{component, 0, false};
    const size_t open = component.find(u'[');
    if (open != std::u16string::npos) {
      const size_t close = component.size() - 1;
      bool digits = close > open + 1 && close - open - 1 <= 9 && component[close] == u']';
      long index = 0;
      for (size_t i = open + 1; digits && i < close; ++i) {
        digits = component[i] >= u'0' && component[i] <= u'9';
        index = index * 10 + (component[i] - u'0');
      }
      if (!digits || component.find(u'[', open + 1) != std::u16string::npos)
        Usage("path " + Quote(text) + ": an index is written NAME[N] with a decimal N");
      part.name = component.substr(0, open);
      part.index = static_cast<int>(index);
      part.hasIndex = true;
    }
    if (part.name.empty())
      Usage("path " + Quote(text) + ": empty name (leading, trailing or doubled separator?)");
    path.m_parts.push_back(part);
    if (end == units.size()) break;
    start = end + 1;
  }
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

bool KeyPath::HasIndex(size_t count) const {
  for (size_t i = 0; i < count && i < m_parts.size(); ++i)
    if (m_parts[i].hasIndex) return true;
  return false;
}

void CheckComment(const std::u16string& comment) {
  if (comment.empty()) Usage("the file comment may not be empty");
  for (char16_t c : comment)
    if (c < 0x20 || c == 0x7f) Usage("the file comment may not contain control characters");
  // A text file's reader skips blanks and comments before the comment line.
  if (comment[0] == u' ' || comment.compare(0, 2, u"//") == 0 || comment.compare(0, 2, u"/*") == 0)
    Usage("the file comment may not start with a blank, // or /*");
}

void CheckNewName(const std::u16string& name, const std::string& what) {
  const std::string shown = Quote(ToUtf8(name));
  if (name.empty()) Usage(what + ": empty name");
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7f) Usage(what + " " + shown + ": control characters are not allowed");
    if (c == u'\\' || c == u'/' || c == u'[' || c == u']')
      Usage(what + " " + shown + ": \\ / [ ] are not allowed in names (paths could not reach it)");
  }
  if (name[0] == u' ') Usage(what + " " + shown + ": a name may not start with a blank");
}

TGenericRegistryKey WalkKeys(const TGenericRegistryKey& from, const KeyPath& path, size_t count,
                             bool create, const std::string& file) {
  TGenericRegistryKey key = from;
  for (size_t i = 0; i < count; ++i) {
    const PathPart& part = path.Parts()[i];
    const CVelStringT name(part.name.c_str());
    TGenericRegistryKeyImp* child = key.GetRegistry()->GetKey(name);
    if (!child) {
      if (!create) throw KdrError(kExitNotFound, file + ": no key " + path.Display(i + 1));
      CheckNewName(part.name, "key");
      // The library's own path rule: a created key gets dimension index + 1.
      std::u16string component = part.name;
      if (part.hasIndex) component += ToUtf16("[" + std::to_string(part.index) + "]");
      key = TGenericRegistryKey(key, component.c_str(), part.index, true);
      if (!key) throw KdrError(kExitUsage, file + ": key " + path.Display(i + 1) + " cannot be created");
      continue;
    }
    const int dim = child->GetKeyDim();
    if (part.index >= dim) {
      PathPart bare = part;
      bare.hasIndex = false;
      std::string where = path.Display(i) + (i ? "\\" : "") + Component(bare);
      if (dim <= 0) throw KdrError(kExitNotFound, file + ": key " + where + " has no instances");
      throw KdrError(kExitNotFound, file + ": key " + where + " has " + std::to_string(dim) +
                                        (dim == 1 ? " instance" : " instances") + " (0.." +
                                        std::to_string(dim - 1) + "); there is no [" +
                                        std::to_string(part.index) + "]");
    }
    key = TGenericRegistryKey(key, name.c_str(), part.index, false);
    if (!key) throw KdrError(kExitNotFound, file + ": no key " + path.Display(i + 1));
  }
  return key;
}

TGenericRegistryKey SelectInstance(const TGenericRegistryKey& key, long long total,
                                   const std::string& file) {
  const long long instances = key.GetTotalKeyDim();
  if (total < 0 || total >= instances) {
    const std::string name = key.GetRegistry()->GetParent() ? NodePath(key.GetRegistry()) : "the root";
    throw KdrError(kExitNotFound,
                   file + ": --instance " + std::to_string(total) + " is outside " + name + ", which has " +
                       std::to_string(instances) + (instances == 1 ? " instance" : " instances") +
                       (instances > 0 ? " (0.." + std::to_string(instances - 1) + ")" : ""));
  }
  return TGenericRegistryKey(key.GetRegistry(), static_cast<int>(total));
}

std::string NodePath(const TGenericRegistryKeyImp* node) {
  std::string text;
  for (const TGenericRegistryKeyImp* key : Chain(node)) {
    if (!text.empty()) text += '\\';
    text += Printable(ToUtf8(key->Name()));
  }
  return text;
}

std::string InstanceLabel(const TGenericRegistryKeyImp* node, long long total) {
  return InstanceComponents(node, total, false);
}

std::string InstancePath(const TGenericRegistryKeyImp* node, long long total) {
  return InstanceComponents(node, total, true);
}

}  // namespace kdr

namespace kdr {

KeyOrValue ResolveKeyOrValue(const TGenericRegistryKey& root, const KeyPath& path, bool key,
                             bool value, const std::string& file, const char* command) {
  if (path.Last().hasIndex)
    throw KdrError(kExitUsage, std::string(command) + " works on a key with all its instances and on a " +
                                   "value in every instance: write " + path.Display(path.Size() - 1) +
                                   (path.Size() > 1 ? "\\" : "") + Printable(ToUtf8(path.Last().name)) +
                                   " without [" + std::to_string(path.Last().index) + "]");
  const TGenericRegistryKey owner = WalkKeys(root, path, path.Size() - 1, false, file);
  if (path.HasIndex(path.Size() - 1)) {
    // The change would reach every instance, not only the one named.
    std::string plain, indices;
    for (const PathPart& part : path.Parts()) {
      if (!plain.empty()) plain += '\\';
      plain += Printable(ToUtf8(part.name));
      if (part.hasIndex) indices += (indices.empty() ? "[" : " [") + std::to_string(part.index) + "]";
    }
    throw KdrError(kExitUsage, std::string(command) + " works on a key with all its instances and on a " +
                                   "value in every instance: write " + plain + " without " + indices);
  }
  const CVelStringT name(path.Last().name.c_str());
  const bool isKey = owner.GetRegistry()->GetKey(name) != nullptr;
  const bool isValue = owner.HasValue(name) != 0;
  if (key && !isKey) throw KdrError(kExitNotFound, file + ": no key " + path.Display());
  if (value && !isValue) throw KdrError(kExitNotFound, file + ": no value " + path.Display());
  if (!key && !value) {
    if (!isKey && !isValue) throw KdrError(kExitNotFound, file + ": no key or value " + path.Display());
    if (isKey && isValue)
      throw KdrError(kExitUsage, file + ": " + path.Display() +
                                     " names both a key and a value; add --key or --value");
  }
  return {owner, name, key || (!value && isKey)};
}

}  // namespace kdr
