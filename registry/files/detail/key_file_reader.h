// registry/files/detail/key_file_reader.h
//
// TInKeyReader: the parser of key file images behind TInKey::CreateKey (the
// header) and TInKeyImp::ReadFile (the body). Internal to the library: the
// class is not exported.
//
// It parses a byte span and nothing else: mapping a file is the key
// source's business. Every read is checked against the end of the span.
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
// Thread-safety: none needed; a reader is a stack object of one load.
#pragma once

#include <cstddef>

#include "registry/files/in_key.h"

class TInKeyImp;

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

  // Checks the header at the start of the image (which holds `size` > 0
  // bytes): 0 with `cursor` on the first byte of the body; 17 or 26 with
  // `cursor` where the failing field begins.
  static TInKey::TErrorState ReadHeader(const unsigned char* image, size_t size,
                                        TStringLookup* strings, THeader& header,
                                        const unsigned char*& cursor);

  // Reads records into `node` from `cursor` until the end of the node (its
  // end marker, an empty text token, or the end of the data). The result is
  // stored in the error state and offset of every node whose reading ends
  // here. `cursor` stops after what was read, or where the failing record or
  // field begins.
  static TInKey::TErrorState ReadBody(TInKeyImp& node, const unsigned char*& cursor,
                                      const unsigned char* image, size_t size);

 private:
  template <class Chars>
  class TBody;
};
