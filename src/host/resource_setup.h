// Sizes the ResourcePools from the capacity parameters. Whoever used a pool that is replaced must
// have given everything back. Each failure is reported, and a later call starts afresh.
#pragma once

#include <cstdint>

namespace fv {

class CZaNotify;
struct Parameters;
struct ResourcePools;

// The source-file id in the reports of the interface and its services.
inline constexpr uint32_t kServiceSourceFile = 41;

// How many objects a pool of small objects starts with.
int32_t InitialObjectCount(const Parameters& parameters);

// Checks the capacity parameters, fills in the derived sizes, sets the memory budget and replaces
// the pools of both services. The item-chunk allocator is dropped, for the index to make anew.
[[nodiscard]] bool BuildSharedPools(CZaNotify& hub, Parameters& parameters, ResourcePools& pools);

// The pools that only the recording service uses. Needs the shared ones.
[[nodiscard]] bool BuildRecordingPools(CZaNotify& hub, const Parameters& parameters,
                                       ResourcePools& pools);
void DropRecordingPools(ResourcePools& pools);

}  // namespace fv
