#pragma once

// The Bluetooth chip's wake device: while any process holds it open the chip stays awake. Its
// path ("/dev/btwake" unless set otherwise) resolves under the device root. The chip is outside
// this system; the simulated device is a plain file, and the simulator answers which processes
// hold it open, as the chip would see it.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestros::bt {

inline constexpr const char* kDefaultWakeDevicePath = "/dev/btwake";

// The device path (before the root is applied).
std::string wakeDevicePath();
void setWakeDevicePath(std::string devicePath);

// Opens the wake device read-only; the descriptor, or -1 with errno set.
int openWakeDevice();
// Closes a descriptor openWakeDevice gave; values below 0 are ignored.
void closeWakeDevice(int fd);

namespace simulator {

// Creates the wake device under the root (and its folder).
void installWakeDevice();
// The file that stands for the device.
std::filesystem::path wakeDeviceFile();
// How many descriptors of the process refer to the wake device.
int wakeDeviceHoldCount(pid_t pid);
// Whether any descriptor of the process holds the chip awake.
inline bool holdsChipAwake(pid_t pid) { return wakeDeviceHoldCount(pid) > 0; }

}  // namespace simulator
}  // namespace kestros::bt
