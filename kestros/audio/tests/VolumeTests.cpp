// Volumes per audio category, as a local volume controller reads them.

#include <gtest/gtest.h>

#include "kestros/audio/Volume.h"

namespace kestros::audio {
namespace {

TEST(VolumeTest, ALocalControllerReadsItsCategoryOnceObserving) {
    // Volumes outlive a single controller, so the test resets them first and again at the end,
    // where Alarm going from 0.5 back to 1 proves the reset.
    resetVolumes();
    LocalVolumeController c("RingtonePreview");
    EXPECT_EQ(c.volumeValue(), 0) << "not observing yet";
    c.beginObservingVolume();
    EXPECT_EQ(c.volumeValue(), 1) << "full until set";
    setVolumeForCategory("RingtonePreview", 0.25f);
    setVolumeForCategory("Alarm", 0.5f);
    EXPECT_EQ(c.volumeValue(), 0.25f);
    // Out-of-range settings are clamped to 0 through 1: -1 reads as 0 and 3 reads as 1.
    for (auto [set, read] : {std::pair{-1.0f, 0.0f}, {3.0f, 1.0f}}) {
        setVolumeForCategory("RingtonePreview", set);
        EXPECT_EQ(c.volumeValue(), read);
    }
    resetVolumes();
    EXPECT_EQ(volumeForCategory("Alarm"), 1);
}

}  // namespace
}  // namespace kestros::audio
