// The errors that a host can look up with GetLastError. Their indexes are fixed.
#pragma once

#include <cinttypes>
#include <cstdint>

namespace fv {

// The broad cause of an error, chosen row by row below. It does not follow from the index:
// neighbouring rows often differ.
enum class ErrorCategory : uint32_t {
  // Covers exceeded limits as well as bad arguments, so kMemoryLimitExceeded belongs here while
  // kMemoryExhausted is kMemory.
  kMisuse = 0,
  kStepFailed = 1,
  kMemory = 2,
  // For rows whose text blames the content of files. A similar failure without that suspicion is
  // kStepFailed, as with kIndexCacheBrokenFile and kIndexCacheFailed.
  kBrokenFiles = 3,
  // Means that the check ran and found a violation. A check that could not be carried out is
  // kStepFailed.
  kCoherence = 4,
  kDuplicateSeq = 5,
};

// `Args` are the types that the format takes, so the compiler checks each report.
template <class... Args>
struct ErrorRow {
  // The rows run from 0 to 47 without a gap. As indexes are fixed, a new error takes the next
  // number and no row is renumbered.
  uint32_t index;
  ErrorCategory category;
  // A printf format whose conversions must match `Args` in number, order and width. Changing one
  // means changing the other.
  const char* format;
};

namespace errors {

using enum ErrorCategory;
using Text = const char*;

// clang-format off
inline constexpr ErrorRow<> kUnspecified{
    0, kMisuse, "unspecified error"};
// `%s` reads up to a terminating zero, so a Text argument must be a terminated string and not
// null.
inline constexpr ErrorRow<Text> kInvalidParameter{
    1, kMisuse, "invalid parameter: \"%s\""};
inline constexpr ErrorRow<Text> kInvalidOperation{
    2, kMisuse, "invalid operation: \"%s\""};
inline constexpr ErrorRow<> kDuplicateLocations{
    3, kMisuse, "duplicate storage locations"};
// Reports that the check itself failed; kCoherenceViolated reports its bad outcome.
inline constexpr ErrorRow<> kCoherenceCheckFailed{
    4, kStepFailed, "failed to check coherence of storage locations"};
inline constexpr ErrorRow<> kInvalidVideoFiles{
    5, kBrokenFiles, "invalid video files are detected"};
inline constexpr ErrorRow<> kCoherenceViolated{
    6, kCoherence, "coherence of storage locations is violated"};
inline constexpr ErrorRow<> kHostServerInconsistent{
    7, kMisuse, "host server information is not consistent"};
// The argument is in megabytes, not bytes: 512 prints as "512 MB".
inline constexpr ErrorRow<int32_t> kMemoryLimitExceeded{
    8, kMisuse, "memory usage exceeds constraint: %d MB"};
inline constexpr ErrorRow<> kMemoryExhausted{
    9, kMemory, "memory is exhausted"};
inline constexpr ErrorRow<Text> kParametersFailed{
    10, kStepFailed, "failed to handle %s parameters"};
// The count comes before the limit: 65 and 64 print "channel count (65) exceeds constraint (64)".
inline constexpr ErrorRow<int32_t, int32_t> kTooManyChannels{
    11, kMisuse, "channel count (%d) exceeds constraint (%d)"};
inline constexpr ErrorRow<int32_t, uint32_t> kLocationPathLength{
    12, kMisuse, "length of storage location path (id = %d) is invalid (%u)"};
inline constexpr ErrorRow<int32_t, Text> kLocationFormat{
    13, kMisuse, "invalid storage location format: (id = %d, %s)"};
inline constexpr ErrorRow<int32_t, Text, int32_t, Text> kDuplicateLocation{
    14, kMisuse, "duplicate storage location: (id = %d, %s), (id = %d, %s)"};
// The group id comes first, then the three numbers of the channel. PRIu64 supplies the right
// conversion for uint64_t, whose underlying type differs between platforms.
inline constexpr ErrorRow<int32_t, uint64_t, int32_t, int32_t> kChannelGroup{
    15, kMisuse, "group id(%d) of channel (%" PRIu64 " %d %d) is invalid"};
// Two texts but one channel, because the duplicates share its three numbers.
inline constexpr ErrorRow<Text, Text, uint64_t, int32_t, int32_t> kDuplicateChannel{
    16, kMisuse, "duplicate channel: %s vs. %s (%" PRIu64 " %d %d)"};
inline constexpr ErrorRow<Text, uint64_t, int32_t, int32_t> kChannelDescription{
    17, kMisuse, "invalid %s channel description: (%" PRIu64 " %d %d)"};
// Ends with the rejected value and the two ends of the allowed range: 120, 0 and 99 print "120 (0
// - 99)".
inline constexpr ErrorRow<int32_t, Text, int32_t, int32_t, int32_t> kRecycleCondition{
    18, kMisuse, "invalid recycle condition for (id = %d, %s): %d (%d - %d)"};
// Ends with the given limit and the least one accepted: 10 and 64 print "10 (>= 64)".
inline constexpr ErrorRow<Text, uint64_t, int32_t, int32_t, int32_t, int32_t> kSizeLimitTooSmall{
    19, kMisuse, "invalid size limit for %s channel (%" PRIu64 " %d %d): %d (>= %d)"};
// The counterpart for a disabled channel, where any limit other than 0 is refused. It needs no
// minimum argument, as the 0 is part of the text.
inline constexpr ErrorRow<Text, uint64_t, int32_t, int32_t, int32_t> kSizeLimitNotZero{
    20, kMisuse, "invalid size limit for %s channel (%" PRIu64 " %d %d): %d (0 when disabled)"};
// Zero is refused here, whereas kTimeSpanLimitNotZero demands it of a disabled channel.
inline constexpr ErrorRow<Text, uint64_t, int32_t, int32_t, int32_t> kTimeSpanLimitNotPositive{
    21, kMisuse, "invalid time span limit for %s channel (%" PRIu64 " %d %d): %d (> 0)"};
inline constexpr ErrorRow<Text, uint64_t, int32_t, int32_t, int32_t> kTimeSpanLimitNotZero{
    22, kMisuse, "invalid time span limit for %s channel (%" PRIu64 " %d %d): %d (0 when disabled)"};
inline constexpr ErrorRow<int32_t, Text> kCompactionFailed{
    23, kStepFailed, "failed to compact temporary files: (id = %d, %s)"};
inline constexpr ErrorRow<> kFileRing{
    24, kDuplicateSeq, "invalid file ring, possibly due to duplicate seq number"};
// Blames the files, while kHostServerLoadFailed reports a failed load without naming a cause.
inline constexpr ErrorRow<> kServerInfoFromFiles{
    25, kBrokenFiles, "failed to load server information from files, possibly due to broken files"};
inline constexpr ErrorRow<uint64_t, int32_t, int32_t> kChannelServerNotSet{
    26, kMisuse, "server information for recording channel (%" PRIu64 " %d %d) is not set"};
inline constexpr ErrorRow<int32_t, Text> kVolumeStatus{
    27, kStepFailed, "unable to retrieve volume status: (id = %d, %s)"};
// The size comes before the location, unlike in the neighbouring rows that start with the id.
inline constexpr ErrorRow<uint64_t, int32_t, Text> kFileRingSize{
    28, kStepFailed, "invalid file ring size: %" PRIu64 " on (id = %d, %s)"};
inline constexpr ErrorRow<int32_t, Text> kFileRingNotCreated{
    29, kStepFailed, "unable to create file ring: (id = %d, %s)"};
// The same fault as kFileRing, for when the location is known.
inline constexpr ErrorRow<int32_t, Text> kFileRingAtLocation{
    30, kDuplicateSeq, "invalid file ring, possibly due to duplicate seq numbers: (id = %d, %s)"};
// The first text is the location and the second the index file. Both have the same type, so the
// compiler cannot notice a swap.
inline constexpr ErrorRow<int32_t, Text, Text, uint64_t> kIdxFileSize{
    31, kBrokenFiles, "invalid size of index file: (id = %d, %s), %s, %" PRIu64 " bytes"};
inline constexpr ErrorRow<int32_t, Text, Text> kIdxFileInsert{
    32, kBrokenFiles, "failed to insert index file, possibly due to broken index file: (id = %d, %s), %s"};
inline constexpr ErrorRow<> kDuplicateIdxSeq{
    33, kDuplicateSeq, "duplicate seq number on index files"};
inline constexpr ErrorRow<> kIndexCacheFailed{
    34, kStepFailed, "failed to build index cache"};
inline constexpr ErrorRow<> kHostServerNotSet{
    35, kMisuse, "host server information is not set"};
// Counted as misuse although a calculation failed, because the likely cause is empty information
// from the host.
inline constexpr ErrorRow<> kHostServerIdFailed{
    36, kMisuse, "failed to calculate host server id, possibly due to empty host server information"};
inline constexpr ErrorRow<> kHostServerLoadFailed{
    37, kStepFailed, "failed to load host server information"};
// Listing has three rows: this one for memory, kListingNotStatic for a location that changes
// meanwhile, and kListingFailed with a location and an error number.
inline constexpr ErrorRow<> kListingOutOfMemory{
    38, kMemory, "failed to list video files, possible due to exhausted memory"};
inline constexpr ErrorRow<> kListingNotStatic{
    39, kStepFailed, "failed to list video files, possibly due to non-static storage location"};
inline constexpr ErrorRow<> kIndexCacheBrokenFile{
    40, kBrokenFiles, "failed to build index cache, possibly due to broken video file"};
inline constexpr ErrorRow<> kRecordingProhibited{
    41, kMisuse, "recording is prohibited"};
// The last two are the old group and the new one, in that order: 1 and 2 print "(1 -> 2)".
inline constexpr ErrorRow<uint64_t, int32_t, int32_t, int32_t, int32_t> kGroupChangeProhibited{
    42, kMisuse, "assigning a recording channel (%" PRIu64 " %d %d) to another group (%d -> %d) is prohibited"};
inline constexpr ErrorRow<uint64_t, int32_t, int32_t> kChannelNotEnabled{
    43, kMisuse, "recording for channel (%" PRIu64 " %d %d) is not enabled"};
inline constexpr ErrorRow<int32_t, int32_t> kListingFailed{
    44, kStepFailed, "failed to list files in the storage location (%d), error = (%d)"};
inline constexpr ErrorRow<uint64_t, int32_t, int32_t> kSlaveChannel{
    45, kStepFailed, "slave channel (%" PRIu64 " %d %d) cannot be recorded"};
// The number needed comes first, then the number allowed.
inline constexpr ErrorRow<uint64_t, uint64_t> kTooFewDescriptors{
    46, kMisuse, "file descriptors are too few: %" PRIu64 " needed, %" PRIu64 " allowed"};
inline constexpr ErrorRow<Text> kBackEndFailed{
    47, kStepFailed, "the Constellation back end failed: %s"};
// clang-format on

}  // namespace errors
}  // namespace fv
