// Moving bytes between rings, chunked buffers and files. A failed append leaves its target's
// contents as they were; a failed read or write leaves its reason in that file.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/bytes.h"

namespace fv {

class CZaBuf;
class CZaCyclicBuffer;
struct _ZaFile;

// Write at the file's position.
[[nodiscard]] bool ZaBufWriteAll(_ZaFile& target, const CZaBuf& source);
[[nodiscard]] bool ZaRingWriteRange(_ZaFile& target, const CZaCyclicBuffer& ring, size_t offset,
                                    size_t length);

// Append to the buffer. Files are read through `scratch`, in pieces of its size.
[[nodiscard]] bool ZaCopyRingRange(CZaBuf& target, const CZaCyclicBuffer& ring, size_t offset,
                                   size_t length);
[[nodiscard]] bool ZaCopyFileRange(CZaBuf& target, _ZaFile& source, uint64_t offset,
                                   uint64_t length, MutableByteView scratch);
// The first `length` bytes of a file of any size.
[[nodiscard]] bool ZaCopyFromStdioFile(CZaBuf& target, const std::string& path, uint64_t length,
                                       MutableByteView scratch);

// Leaves the last bytes in the target's buffer.
[[nodiscard]] bool ZaCopyWithinFiles(_ZaFile& source, uint64_t sourceOffset, uint64_t length,
                                     _ZaFile& target, uint64_t targetOffset);

}  // namespace fv
