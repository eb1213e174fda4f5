// One command block as an SG_IO request (the sg driver's version 3 header) and the request's
// outcome as a CommandResult. Pure functions: they fill and read the header, nothing more.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <span>

#include "kestrel/command_blocks.h"

namespace kestrel::sg {

// Time-outs per command, in milliseconds: the sg driver aborts a command that runs longer,
// and the call then fails.
inline constexpr std::uint32_t kTimeoutQuickMs = 5'000;      // status and identification
inline constexpr std::uint32_t kTimeoutControlMs = 15'000;   // modes, flash set-up, statistics
inline constexpr std::uint32_t kTimeoutTransferMs = 30'000;  // sector and raw-block transfers, erase

// Host and driver status values of the sg header (the kernel's DID_ and DRIVER_ codes).
inline constexpr std::uint16_t kHostOk = 0x00;
inline constexpr std::uint16_t kHostNoConnect = 0x01;
inline constexpr std::uint16_t kHostTimeOut = 0x03;
inline constexpr std::uint16_t kDriverStatusMask = 0x0F;
inline constexpr std::uint16_t kDriverOk = 0x00;
inline constexpr std::uint16_t kDriverTimeout = 0x06;
inline constexpr std::uint16_t kDriverSense = 0x08;

// Version 3 of the sg interface: interface_id 'S'.
inline constexpr int kSgInterfaceId = 'S';
// The oldest sg driver that takes version 3 headers.
inline constexpr int kSgMinimumVersion = 30000;

// The time-out for a block, by the operation it carries.
std::uint32_t CommandTimeoutMs(const CommandBlock& block);

// The sg direction for a data phase: none when nothing moves, whatever `direction` says.
int SgDirection(DataDirection direction, std::size_t data_length);

// Fills `hdr` to carry `block` with the data phase in `data`, the sense data into `sense`.
// False (and `hdr` untouched) when the block or the data cannot be carried in one request:
// an empty or over-long block, or more data than the header can count.
bool FillSgIoHeader(sg_io_hdr_t& hdr, const CommandBlock& block, DataDirection direction,
                    std::span<std::uint8_t> data, std::span<std::uint8_t> sense);

// The outcome of a request that the driver has completed: not delivered when the host adapter
// or the driver reports that the device gave no answer (gone, timed out); otherwise the SCSI
// status, the sense key and ASC of CHECK CONDITION and the data bytes moved.
CommandResult ResultOfSgIo(const sg_io_hdr_t& hdr);

// Whether the driver gave the request up because its time-out ran out. The kernel then resets
// the device, and a USB disk comes back from the reset looking alive whether or not its
// firmware answers again.
bool RequestTimedOut(const sg_io_hdr_t& hdr);

}  // namespace kestrel::sg
