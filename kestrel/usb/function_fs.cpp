/*
 * Presents a USB mass-storage interface with two bulk endpoints through the files of a FunctionFS
 * mount. Open writes the descriptors and strings to ep0, opens the endpoint files that then
 * appear, and hands all three descriptors to the object, which closes them at its end. Control
 * requests pass through ep0, data through ep1 and ep2, and an endpoint is halted by using it in
 * the wrong direction. The gadget can be bound to a controller only after Open has succeeded.
 */
#include "kestrel/usb/function_fs.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestrel/byte_order.h"

namespace kestrel::usb {

namespace fs = std::filesystem;

namespace {

// Bulk transfers go to the driver in pieces of this size (a multiple of both packet sizes,
// so no piece but the last ends a transfer early).
constexpr std::size_t kPiece = 64 * 1024;

void Append(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Adds three descriptors, one interface and two endpoints; the counts of 3 in
// MassStorageDescriptors must change with it.
void AppendSpeed(std::vector<std::uint8_t>& out, std::uint16_t packet) {
  usb_interface_descriptor intf{};
  intf.bLength = USB_DT_INTERFACE_SIZE;
  intf.bDescriptorType = USB_DT_INTERFACE;
  intf.bNumEndpoints = 2;
  intf.bInterfaceClass = kClassMassStorage;
  intf.bInterfaceSubClass = kSubclassScsi;
  intf.bInterfaceProtocol = kProtocolBulkOnly;
  // Index 1 refers to the single string that InterfaceStrings supplies.
  intf.iInterface = 1;
  Append(out, &intf, USB_DT_INTERFACE_SIZE);
  // The order names the files: the first endpoint, address 0x81, becomes ep1 and the second, 0x02,
  // becomes ep2, as Open expects.
  for (std::uint8_t address : {std::uint8_t{1 | USB_DIR_IN}, std::uint8_t{2 | USB_DIR_OUT}}) {
    usb_endpoint_descriptor_no_audio ep{};
    ep.bLength = USB_DT_ENDPOINT_SIZE;
    ep.bDescriptorType = USB_DT_ENDPOINT;
    ep.bEndpointAddress = address;
    ep.bmAttributes = USB_ENDPOINT_XFER_BULK;
    ep.wMaxPacketSize = packet;  // little-endian hosts only, as the rest of the library
    Append(out, &ep, USB_DT_ENDPOINT_SIZE);
  }
}

// FunctionFS wants each block in a single write, so a short write is a failure and is not
// continued.
bool WriteAll(int fd, const std::vector<std::uint8_t>& b) {
  return ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
}

}  // namespace

// The 20-byte header holds magic, length, flags and one count per speed. Counts and descriptors
// both go full speed first, then high speed.
std::vector<std::uint8_t> MassStorageDescriptors() {
  std::vector<std::uint8_t> out(20);
  StoreLe32(&out[0], FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  StoreLe32(&out[8], FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  StoreLe32(&out[12], 3);  // descriptors at full speed
  StoreLe32(&out[16], 3);  // and at high speed
  AppendSpeed(out, kFullSpeedPacket);
  AppendSpeed(out, kHighSpeedPacket);
  // The length covers the header too and is known only now: 20 + 2 * (9 + 7 + 7) = 66 bytes.
  StoreLe32(&out[4], static_cast<std::uint32_t>(out.size()));
  return out;
}

std::vector<std::uint8_t> InterfaceStrings(std::string_view name) {
  std::vector<std::uint8_t> out(16);
  StoreLe32(&out[0], FUNCTIONFS_STRINGS_MAGIC);
  StoreLe32(&out[8], 1);  // strings per language
  StoreLe32(&out[12], 1);  // languages
  // Language 0x0409, US English, low byte first.
  const std::uint8_t english[2] = {0x09, 0x04};
  Append(out, english, 2);
  Append(out, name.data(), name.size());
  out.push_back(0);
  // Filled in last, as the name decides the size: a three-letter name gives 16 + 2 + 3 + 1 = 22
  // bytes.
  StoreLe32(&out[4], static_cast<std::uint32_t>(out.size()));
  return out;
}

std::unique_ptr<CFunctionFs> CFunctionFs::Open(const fs::path& mount, std::string_view name,
                                               std::string& error) {
  const int ep0 = ::open((mount / "ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0 < 0) {
    error = "cannot open " + (mount / "ep0").string() + ": " + std::strerror(errno);
    return nullptr;
  }
  // Descriptors must go before strings; the endpoint files exist only once both are accepted.
  if (!WriteAll(ep0, MassStorageDescriptors()) || !WriteAll(ep0, InterfaceStrings(name))) {
    error = "FunctionFS refused the descriptors: " + std::string(std::strerror(errno));
    ::close(ep0);
    return nullptr;
  }
  // Opened for both directions because HaltIn reads from this file and HaltOut writes to the
  // other. With O_NONBLOCK a transfer on an endpoint the host has not enabled fails with EAGAIN
  // instead of waiting.
  const int in = ::open((mount / "ep1").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  const int out = ::open((mount / "ep2").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (in < 0 || out < 0) {
    error = "cannot open the bulk endpoints in " + mount.string() + ": " + std::strerror(errno);
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    ::close(ep0);
    return nullptr;
  }
  return std::unique_ptr<CFunctionFs>(new CFunctionFs(ep0, in, out));
}

CFunctionFs::~CFunctionFs() {
  ::close(in_);
  ::close(out_);
  ::close(ep0_);
}

long CFunctionFs::ReadEvents(std::span<usb_functionfs_event> events) {
  const ssize_t n = ::read(ep0_, events.data(), events.size_bytes());
  // The kernel delivers whole events of 12 bytes, so 24 bytes read are 2 events. Unlike ReadOut,
  // an interrupted read also returns -1.
  return n < 0 ? -1 : static_cast<long>(static_cast<std::size_t>(n) / sizeof(usb_functionfs_event));
}

void CFunctionFs::SetupSend(std::span<const std::uint8_t> data) {
  // Writing answers an IN request; on an OUT request it stalls it.
  [[maybe_unused]] ssize_t n = ::write(ep0_, data.data(), data.size());
}

void CFunctionFs::SetupReceive(std::span<std::uint8_t> data) {
  // Reading takes an OUT request's data and its status stage; on an IN request it stalls it.
  [[maybe_unused]] ssize_t n = ::read(ep0_, data.data(), data.size());
}

// One read, which may return less than the buffer holds, or 0 for an empty transfer; only a signal
// makes it try again.
long CFunctionFs::ReadOut(std::span<std::uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(out_, buf.data(), buf.size());
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool CFunctionFs::ReadOutAll(std::span<std::uint8_t> buf) {
  for (std::size_t done = 0; done < buf.size();) {
    const long n = ReadOut(buf.subspan(done, std::min(kPiece, buf.size() - done)));
    // An empty transfer counts as failure, since the loop would make no progress on it.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// 100000 bytes go as 65536 and 34464. On false, part of the data may already have been sent; empty
// data sends nothing and succeeds.
bool CFunctionFs::WriteIn(std::span<const std::uint8_t> data) {
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t piece = std::min(kPiece, data.size() - done);
    const ssize_t n = ::write(in_, data.data() + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void CFunctionFs::HaltIn() {
  // No data moves: FunctionFS halts the endpoint and answers EBADMSG.
  std::uint8_t byte = 0;
  [[maybe_unused]] ssize_t n = ::read(in_, &byte, 1);
}

// The mirror of HaltIn: a write to the OUT endpoint halts it and sends nothing.
void CFunctionFs::HaltOut() {
  const std::uint8_t byte = 0;
  [[maybe_unused]] ssize_t n = ::write(out_, &byte, 1);
}

// Tries the controllers in turn and returns the name of the first one the kernel accepts, or an
// empty string when there is none or the folder cannot be listed.
std::string BindToFreeUdc(const fs::path& gadget, const fs::path& udc_class) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(udc_class, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // dummy_udc.2 before .10
  });
  for (const auto& name : names) {
    // The kernel refuses a controller that another gadget holds (EBUSY).
    const int fd = ::open((gadget / "UDC").c_str(), O_WRONLY | O_CLOEXEC);
    // The gadget's own file cannot be opened, so the remaining names would fare no better.
    if (fd < 0) return "";
    const bool taken = ::write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
    ::close(fd);
    if (taken) return name;
  }
  return "";
}

void UnbindGadget(const fs::path& gadget) {
  const int fd = ::open((gadget / "UDC").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  // A lone newline is an empty controller name, which releases the current one. The result is
  // ignored, so a gadget that is not bound is no error.
  [[maybe_unused]] ssize_t n = ::write(fd, "\n", 1);
  ::close(fd);
}

}  // namespace kestrel::usb
