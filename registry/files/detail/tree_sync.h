// registry/files/detail/tree_sync.h (internal, not installed)
//
// SyncTree: makes a tree bound to a key source (`live`) equal to a tree just
// read from the source's file (`fresh`), the way the source applies what
// another process or program wrote to the file.
//
// - Every node object of `live` and every value descriptor stays (counted
//   pointers, key handles, value handles and TGenericRegistryValue objects
//   keep working); values whose bytes did not change are moved onto the
//   fresh image, so the former one can go.
// - Every difference is reported to the targets registered in `live` as the
//   host's own change would be: NotifySetValue for every changed element,
//   NotifyAddValue / NotifyDeleteValue, a value of another type, size or
//   dimension as a deletion then an addition, NotifyAddKey for a new key
//   (its subtree comes along with it), a vanished key as DeleteKey reports
//   it (its values and children first), a key of another dimension as a
//   deletion then an addition. These changes are already in the file: they
//   set no dirty bit and no change mark. What host callbacks change during
//   the sync is an ordinary change of the host.
// - What `live` changed since it was last saved wins: values written,
//   added or renamed (slot marks) stay as they are; names it deleted (its
//   journals) are not brought back; keys it added stay whole (content of
//   the file under the same name is added beside, never over it); a key the
//   file lost keeps just what `live` changed in it; a key whose dimension
//   the file changed stays as it is when `live` has unsaved changes in it.
// - With `complete` false (`fresh` is what a damaged file held before its
//   fault, or a file that did not end at its final terminator) nothing of
//   `live` is deleted for being absent from `fresh`.
//
// `fresh` is consumed: nodes and values may move out of it; destroy it
// afterwards. Both trees must be TInKeyImp trees of one source, with the
// same instance counts at the root. Returns whether `live` changed. An
// exception (memory, a host callback) passes through and leaves `live` with
// what was synced before it, every value of it readable.
//
// Thread-safety: as the trees.
#pragma once

class TInKeyImp;

bool SyncTree(TInKeyImp& live, TInKeyImp& fresh, bool complete = true);
