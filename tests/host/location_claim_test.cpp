#include "host/location_claim.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace fv::test {
namespace {

using enum LocationUse;

bool Claim(LocationClaim& claim, LocationUse use, const std::vector<std::string>& folders) {
  std::vector<ZaLocationInfo> locations;
  for (const std::string& folder : folders) locations.push_back(MakeLocation(folder));
  return claim.SetLocations(use, locations);
}

TEST(LocationClaimTest, OnlyReadersShareAFolder) {
  for (const LocationUse held : {kRecording, kAutarky}) {
    for (const LocationUse wanted : {kRecording, kAutarky}) {
      LocationClaim holder;
      LocationClaim other;
      ASSERT_TRUE(Claim(holder, held, {"/a", "/v/f"}));
      EXPECT_EQ(Claim(other, wanted, {"/b", "/v\\f"}), held == kAutarky && wanted == kAutarky);
      EXPECT_EQ(Claim(holder, wanted, {"/v/f"}), held == wanted) << "a list replaces its own kind";
      EXPECT_TRUE(Claim(other, wanted, {"/v/F"}));
    }
  }
}

TEST(LocationClaimTest, ARefusalKeepsTheOldListAndAReleaseFreesIt) {
  LocationClaim other;
  {
    LocationClaim claim;
    ASSERT_TRUE(Claim(claim, kRecording, {"/a"}));
    EXPECT_FALSE(Claim(claim, kRecording, {"/b", "/b"}));
    EXPECT_FALSE(Claim(claim, kAutarky, {"/b", "/b"}));
    EXPECT_FALSE(Claim(claim, kRecording, {}));
    EXPECT_FALSE(Claim(other, kRecording, {"/a"}));

    claim.Release(kRecording);
    EXPECT_TRUE(Claim(other, kRecording, {"/a"}));
    ASSERT_TRUE(Claim(claim, kRecording, {"/b"}));
  }
  EXPECT_TRUE(Claim(other, kRecording, {"/b"}));
}

}  // namespace
}  // namespace fv::test
