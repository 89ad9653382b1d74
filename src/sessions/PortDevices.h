#pragma once

// What the port printers and the serial sessions may write to: character devices of their own
// kind only, never another program's terminal or console. The kind is read from the device
// number of an opened descriptor (fstat), so a path that was swapped after a check cannot lead
// elsewhere. Tests have no parallel or serial hardware: they name their own pseudo-terminal in
// kTestPortDeviceVariable, and that one device then counts as a port of every kind.
//
// Thread: any; reentrant.

#include <string>
#include <sys/types.h>

namespace pb {

/// Test-only environment variable: the path of one character device (a pseudo-terminal slave of
/// the test) that the port kinds accept as their own. Unset in the program.
inline constexpr const char* kTestPortDeviceVariable = "PB_TEST_PORT_DEVICE";

/// Whether rdev is the character device that kTestPortDeviceVariable names.
bool IsTestPortDevice(dev_t rdev);

/// The kernel's name of the character device rdev ("lp0", "ttyUSB1"), from /sys/dev/char; empty
/// when the kernel does not say.
std::string CharacterDeviceName(dev_t rdev);

/// Whether rdev is a parallel printer port: the parallel port driver's devices (/dev/lp*) or USB
/// printer ports (/dev/usb/lp*), or the test device.
bool IsParallelPortDevice(dev_t rdev);

/// Whether rdev is a serial device by its kernel name (ttyS, ttyUSB, ttyACM, ttyAMA or rfcomm
/// followed by digits), or the test device. Pseudo-terminals and consoles are not.
bool IsSerialKindDevice(dev_t rdev);

} // namespace pb
