/*
 * Words the reasons why a disk cannot be used and packs each text, with its kind and parts, into a
 * DeviceProblem. Each problem builder calls its matching text function and passes the raw number
 * along as well, so a front end can word the problem itself. Nothing is posted or printed here;
 * the callers do that with the returned values.
 */
#include "kestrel/sg/access_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel::sg {

namespace {

// The buffer holds two digits and the NUL; the padding keeps small codes at two digits, so 10
// gives "0A".
std::string HexByte(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

DeviceProblem Problem(DeviceProblemKind kind, const SgDisk& disk, std::string text,
                      std::int64_t value, std::int64_t limit = 0) {
  // The values are matched by position: text, node and disk are all strings, so swapping two would
  // still compile and mislabel the parts.
  return DeviceProblem{kind, std::move(text), disk.node.string(), disk.block_name, value, limit};
}

}  // namespace

DeviceProblem OpenRefusedProblem(const SgDisk& disk, int error) {
  return Problem(DeviceProblemKind::kOpenRefused, disk, OpenRefusedText(disk, error), error);
}

DeviceProblem RawIoRefusedProblem(const SgDisk& disk, std::uint8_t operation_code) {
  return Problem(DeviceProblemKind::kRawIoRefused, disk, RawIoRefusedText(disk, operation_code),
                 operation_code);
}

DeviceProblem ForeignFirmwareProblem(const SgDisk& disk, std::uint8_t operation_code) {
  return Problem(DeviceProblemKind::kForeignFirmware, disk,
                 ForeignFirmwareText(disk, operation_code), operation_code);
}

DeviceProblem TransferTooLargeProblem(const SgDisk& disk, std::size_t bytes) {
  // The only kind that fills limit; the others leave it 0.
  return Problem(DeviceProblemKind::kTransferTooLarge, disk, TransferTooLargeText(disk, bytes),
                 static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(disk.max_transfer));
}

std::string TransferTooLargeText(const SgDisk& disk, std::size_t bytes) {
  return "kestrel: " + disk.node.string() + " (disk " + disk.block_name + ") cannot move " +
         std::to_string(bytes) + " bytes in one command; its host adapter moves at most " +
         std::to_string(disk.max_transfer) +
         ". Raise the limit for the station's disks (max_sectors in the udev rule, see README).";
}

// EACCES is the usual answer of file permissions, EPERM that of an operation that needs a
// privilege.
bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

std::string OpenRefusedText(const SgDisk& disk, int error) {
  std::string text = "kestrel: cannot open " + disk.node.string() + " (disk " + disk.block_name +
                     "): " + std::strerror(error) + ".";
  // The advice about the group only helps when rights are missing; for other errors, such as
  // ENODEV, the text ends after the system's own message.
  if (IsPermissionError(error)) {
    // The std::string wrapper makes the + signs join text; two plain literals or pointers cannot
    // be added.
    text += std::string(" The station's user needs read and write access to the node: install "
                        "the udev rule for the station's disks (see README), which gives their "
                        "nodes to group '") +
            kStationGroup + "', and add the user to group '" + kStationGroup +
            "' (usermod -aG " + kStationGroup + " USER, then log in again).";
  }
  return text;
}

std::string RawIoRefusedText(const SgDisk& disk, std::uint8_t operation_code) {
  const std::string op = HexByte(operation_code);
  return "kestrel: " + disk.node.string() + " (disk " + disk.block_name +
         ") refused command block " + op +
         ": the controller's own command blocks need raw I/O rights (CAP_SYS_RAWIO). Grant them "
         "to the station program (setcap cap_sys_rawio+ep PROGRAM) or run it as a user that "
         "has them (see README).";
}

std::string ForeignFirmwareText(const SgDisk& disk, std::uint8_t operation_code) {
  return "kestrel: " + disk.node.string() + " (disk " + disk.block_name +
         ") carries the firmware identifier but does not know the controller's command block " +
         HexByte(operation_code) + ": it is not a QM7140 controller and cannot be produced. Take it off the station.";
}

}  // namespace kestrel::sg
