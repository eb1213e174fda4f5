// The texts that tell the operator why a disk cannot be used and what fixes it. They go to
// the debug output, once per node until the node can be used again (ReportOnce).
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/device_problem.h"
#include "kestrel/sg/sysfs_disks.h"

namespace kestrel::sg {

// The group the udev rule of the station's disks gives their nodes, and the only one the
// texts advise: the node's own group ("root", "disk") would open every disk of the machine.
inline constexpr const char* kStationGroup = "qm7140";

// The node of a disk that carries the firmware identifier could not be opened (`error`: an
// errno value).
std::string OpenRefusedText(const SgDisk& disk, int error);

// The driver refused a command block for want of raw I/O rights.
std::string RawIoRefusedText(const SgDisk& disk, std::uint8_t operation_code);

// The device answered a controller block with "invalid operation code": it carries the
// firmware identifier but not the controller's firmware.
std::string ForeignFirmwareText(const SgDisk& disk, std::uint8_t operation_code);

// A data phase larger than the disk's host adapter moves in one command.
std::string TransferTooLargeText(const SgDisk& disk, std::size_t bytes);

// The same texts as the problems ReportOnce posts, with their kind and parts.
DeviceProblem OpenRefusedProblem(const SgDisk& disk, int error);
DeviceProblem RawIoRefusedProblem(const SgDisk& disk, std::uint8_t operation_code);
DeviceProblem ForeignFirmwareProblem(const SgDisk& disk, std::uint8_t operation_code);
DeviceProblem TransferTooLargeProblem(const SgDisk& disk, std::size_t bytes);

// Whether an errno value means missing rights rather than a missing or broken device.
bool IsPermissionError(int error);

}  // namespace kestrel::sg
