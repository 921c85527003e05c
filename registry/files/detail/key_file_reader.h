// registry/files/detail/key_file_reader.h
//
// TInKeyReader: the reader of key file images behind TInKey::CreateKey.
// Internal to the library: the class is not exported.
//
// One parser (key_file_parser.h) reads every form (ANSI or UTF-16, text or
// binary) with exactly the same checks, error codes and error offsets, and
// hands what it finds to a builder:
//   ReadTree   builds a new tree under an empty root in one pass: every
//              node's children and values go into exact-size sorted arrays
//              in the load's TNodeStore when its key record closes; values
//              stay in the image as value records (value_slot.h) or are
//              written into the store's arena as such records; a value
//              becomes a descriptor only where a record cannot serve (see
//              below). Nodes are made through TInKeyImp::CreateKey and are
//              neither reported nor marked (no dirty bit, no change mark).
//              A tree that exists already takes a new one through SyncTree
//              (tree_sync.h).
//   Validate / ValidateContinuation   the same checks, nothing built.
//
// Where the values of a new tree are kept:
//   - binary UTF-16, type 0..6, fixed size or one variable-size element,
//     the name as in the file: a value record in the image (no copy);
//   - binary, kept in the image otherwise (fixed-size values of ANSI files
//     but their texts, type codes above 6, names the string table
//     replaced, one variable-size element of binary UTF-16 files with a
//     type above 6 or a replaced name): a descriptor in place
//     (TConstSizeInFileKeyValueArrayDescr, or the variable kind);
//   - variable size with more than one element: a descriptor,
//     TNotConstSizeInFileKeyValueArrayDescr in place for binary UTF-16
//     files, TNullSizeKeyValueArrayDescr otherwise;
//   - everything else (text files, texts and variable-size elements of ANSI
//     binary files): a value record written into the arena, its type
//     already mapped (codes above 6 read as 0).
// A value is filed only when it was read whole; what was read before a
// fault stays in the tree.
//
// Names arrive sorted from the writer: each name is compared with the one
// before it (in place, prefix first); a key whose names do not arrive in
// order is sorted (stably) when it closes, and repeated names are then
// found through a hash. A key record repeating a key that was already
// closed (appended files do this) reads into that key: its arrays become
// owned and take what the new record brings.
//
// Token rules (text syntax): before every tag, name, u32 field, the
// version and every element of a fixed-size value of a type other than 5,
// Skip passes spaces, line ends followed by at least one more character,
// "//" line comments (with their line end) and "/*...*/" block comments.
// Before the file comment, before every text (type 5) and before every
// element of size 0 only spaces and comments are passed, not a bare line
// end: the writer writes an empty one of them as an empty line, which reads
// back as empty. A token runs to the next line end (CR LF).
//
// Memory that cannot be had throws std::bad_alloc out of ReadTree (TInKey
// turns it into error state 16); descriptors that cannot get their storage
// give 25 as the file's own limits do.
//
// Thread-safety: none needed; every call works on its own objects.
#pragma once

#include <cstddef>

#include "registry/files/in_key.h"

class TInKeyImp;
class TNodeStore;

class TInKeyReader {
 public:
  // What the header check found. The flags tell which fields were reached.
  struct THeader {
    bool unicode = false;
    bool text = false;
    bool hasSyntax = false;
    bool hasVersion = false;
    bool hasComment = false;
    unsigned long version = 0;
    CVelStringT comment;
  };

  // The outcome of reading a body: offsets count from the start of the
  // image (or fragment); `copyBudgetCharged` counts the bytes of zero-filled
  // storage taken from the copy budget (see key_file::kCopyBudgetBase).
  typedef TInKey::TLoadFacts TResult;

  // Checks the header at the start of the image (which holds `size` > 0
  // bytes): 0 with `cursor` on the first byte of the body; 17 or 26 with
  // `cursor` where the failing field begins.
  static TInKey::TErrorState ReadHeader(const unsigned char* image, size_t size,
                                        TStringLookup* strings, THeader& header,
                                        const unsigned char*& cursor);

  // Reads the body at `body` into `root`, which has no children and no
  // values (REQUIRES), taking the form from the root's text and unicode
  // flags and names through its owner's string table. Every node of the
  // tree (the root too) keeps `store` (counted) for its arrays and the
  // records written into its arena; `store` may own the image. Values kept
  // in the image need it for as long as they are not written: the caller
  // (or the store) keeps it.
  static TResult ReadTree(TInKeyImp& root, const unsigned char* body, const unsigned char* image,
                          size_t size, TNodeStore* store);

  // TInKey::Validate and TInKey::ValidateContinuation (see there).
  static TResult Validate(const unsigned char* image, size_t size,
                          const CVelStringT& expectedComment, TStringLookup* strings);
  static TResult ValidateContinuation(const unsigned char* fragment, size_t fragmentSize,
                                      size_t logicalFileSize, size_t chargedSoFar, bool text,
                                      bool unicode, TStringLookup* strings);

 private:
  class TTreeBuilder;
  class TNullBuilder;
};
