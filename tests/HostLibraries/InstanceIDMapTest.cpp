#include <gtest/gtest.h>

#include "BE/Utils.h"
#include "ML/InstanceIDMap.h"

namespace {

TEST(InstanceIDMapTest, CountedPerID) {
    constexpr int32_t kID = 17;
    EXPECT_EQ(ML::InstanceIDRefCount(kID), 0);
    EXPECT_FALSE(ML::GetRefFromCallbackInstanceID(kID));

    ML::AddPluginInstanceIDRef(kID);  // a render system
    InterfaceRef<KelpUnknown> first = ML::GetRefFromCallbackInstanceID(kID);
    ASSERT_TRUE(first);
    ML::AddPluginInstanceIDRef(kID);  // its successor, same timeline
    EXPECT_EQ(ML::InstanceIDRefCount(kID), 2);
    InterfaceRef<KelpUnknown> second = ML::GetRefFromCallbackInstanceID(kID);
    EXPECT_EQ(second->GetIdentity(), first->GetIdentity());

    ML::AddPluginInstanceIDRef(kID + 1);  // other IDs are counted apart
    EXPECT_NE(ML::GetRefFromCallbackInstanceID(kID + 1).Get(), first.Get());

    ML::RemoveIDFromInstanceIDMap(kID);  // the first one goes; the successor keeps the ID
    EXPECT_EQ(ML::InstanceIDRefCount(kID), 1);
    EXPECT_EQ(ML::GetRefFromCallbackInstanceID(kID).Get(), first.Get());
    ML::RemoveIDFromInstanceIDMap(kID);
    EXPECT_EQ(ML::InstanceIDRefCount(kID), 0);
    EXPECT_FALSE(ML::GetRefFromCallbackInstanceID(kID));
    ML::RemoveIDFromInstanceIDMap(kID);  // extra removes do not go negative
    EXPECT_EQ(ML::InstanceIDRefCount(kID), 0);
    EXPECT_EQ(ML::InstanceIDRefCount(kID + 1), 1);
    ML::RemoveIDFromInstanceIDMap(kID + 1);

    // Holders keep a working object after the ID is gone.
    EXPECT_EQ(first->GetIdentity(), first.Get());

    // Registering again makes a new object.
    ML::AddPluginInstanceIDRef(kID);
    EXPECT_NE(ML::GetRefFromCallbackInstanceID(kID).Get(), first.Get());
    ML::RemoveIDFromInstanceIDMap(kID);
}

TEST(InstanceIDMapTest, IDZeroMeansNone) {
    ML::AddPluginInstanceIDRef(0);
    EXPECT_EQ(ML::InstanceIDRefCount(0), 0);
    EXPECT_FALSE(ML::GetRefFromCallbackInstanceID(0));
}

TEST(BackEndUtilsTest, TransmitGridViewIsOffUntilSet) {
    EXPECT_FALSE(BE::Utils::GetMulticamTransmitGridView());
    BE::Utils::SetMulticamTransmitGridView(true);
    EXPECT_TRUE(BE::Utils::GetMulticamTransmitGridView());
    BE::Utils::SetMulticamTransmitGridView(false);
    EXPECT_FALSE(BE::Utils::GetMulticamTransmitGridView());
}

}  // namespace
