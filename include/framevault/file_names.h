#pragma once

#include "framevault/export.h"
#include "framevault/types.h"

// 1 when the path has a folder part and ends in the name of a dat (or idx) file whose time is
// valid. The file need not exist.
FV_API int ZaIsValidDatFileName(const ZaChar* path);
FV_API int ZaIsValidIdxFileName(const ZaChar* path);
