// File, path, memory and hash helpers, exported so that a host treats these as the library does.
// Results are 1 or 0. A null path, or one that does not fit kZaMaxPath, gives 0.
//
// System errors: 2 file not found, 3 folder not found, 5 access denied, 14 out of memory or
// descriptors, 32 sharing violation, 87 invalid parameter, 112 disk full, 183 already exists.
#pragma once

#include <cstdint>

#include "framevault/export.h"

// Page-aligned, zero-filled memory, or null. Freeing does not use `size`.
FV_API void* ZaMemAlignedMalloc(uint32_t size);
FV_API int ZaMemAlignedFree(void* memory, uint32_t size);

// Creates one directory; 0 when it exists or its parent does not.
FV_API int ZaCreateDirectory(const ZaChar* path);
// Creates every missing directory along the path; 1 when the path is a directory afterwards.
FV_API int ZaCreateFullDirectory(const ZaChar* path);
// Removes an empty directory.
FV_API int ZaRemoveDirectory(const ZaChar* path);
// Removes a directory with all that it holds, following no symbolic link.
FV_API int ZaRemoveDirectoryRecursive(const ZaChar* path);

// Never replaces `to`, and refuses a file that the library holds open. `lastError` may be null.
FV_API int ZaRenameFile(const ZaChar* from, const ZaChar* to, int32_t* lastError);
FV_API int ZaDeleteFile(const ZaChar* path, int32_t* lastError);
// Replaces `to`.
FV_API int ZaCopyFile(const ZaChar* from, const ZaChar* to, int& lastError);

// The bytes that an unprivileged user may still take on the volume of `path`, and its size.
FV_API int ZaGetDiskSpace(const ZaChar* path, uint64_t& freeToCaller, uint64_t& total);
// The folder of the host's executable.
FV_API int ZaGetModulePath(ZaChar* buffer, int size);
// Splits at the last separator; 0 when there is none or a part does not fit.
FV_API int ZaSeparatePath(const ZaChar* path, ZaChar* name, int nameSize, ZaChar* folder,
                          int folderSize);
// Compares character by character, taking '/' and '\' as equal.
FV_API int ZaIsIdenticalPath(const ZaChar* a, const ZaChar* b);

// The hash that turns a server's identity into its id: FNV-1a, folded to 33..64 `bits`, of the
// bytes without their trailing zeros. 0 for bad arguments or when every byte is zero.
FV_API uint64_t FV_CalcBinaryArrayHashValue(const uint8_t* data, int length, int bits);
