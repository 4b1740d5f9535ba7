#pragma once

#include "framevault/export.h"
#include "framevault/types.h"

// Prints idx files for inspection; it needs no library object. One thread at a time may use it.
class FV_EXPORT IIdxDumper {
 public:
  // Writes the report "<path>.txt": the header, the 96 quarter slots, and the item records once
  // forward and once backward. Each walk ends at the first record that breaks a rule, marked "(X)"
  // or "Error: pos"; such a file still gives 1. Returns 0 when the path does not name an idx file
  // of 48 MiB, the file cannot be read or the report cannot be written.
  virtual int Dump(const ZaChar* path) = 0;

  virtual ~IIdxDumper() = default;
};

// Null when memory is short.
FV_API IIdxDumper* CreateIdxDumper();

// Accepts null. Always 1.
FV_API int DestroyIdxDumper(IIdxDumper* dumper);
