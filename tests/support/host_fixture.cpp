/*
 * Wires the library's components to a fake host and clock, makes one server known as the local
 * one, and builds the resource pools from the parameters.
 */
#include "support/host_fixture.h"

#include "host/resource_setup.h"

namespace fv::test {

HostFixture::HostFixture() {
  FV_CHECK(callbacks.SetParameterCallbacks(kParamGroupSequence, FakeHost::Setter, FakeHost::Getter,
                                           &host, nullptr));
  callbacks.SetClock(FakeHost::Clock, &host, nullptr);
  FV_CHECK(registry.SetLocalServer(kLocalServerId, MakeServerBlocks(kLocalServerId)));
  // Must be set before BuildPools, which reads the parameters; a later change has no effect on
  // pools already built.
  parameters.MaxChannelCount = 8;
  BuildPools();
}

void HostFixture::BuildPools() {
  DropRecordingPools(pools);
  FV_CHECK(BuildSharedPools(hub, parameters, pools));
  FV_CHECK(BuildRecordingPools(hub, parameters, pools));
}

void HostFixture::AddServer(uint64_t serverId) {
  FV_CHECK(registry.Update({.serverId = serverId, .blocks = MakeServerBlocks(serverId)}));
}

}  // namespace fv::test
