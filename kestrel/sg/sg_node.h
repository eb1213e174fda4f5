// A real /dev/sg* node, opened for reading and writing.
#pragma once

#include <filesystem>
#include <memory>

#include "kestrel/sg/sg_device.h"

namespace kestrel::sg {

class CSgNode final : public CSgDevice {
 public:
  // Opens `node`; null with `error` set to the errno value when it cannot be opened or is no
  // sg node that takes version 3 requests.
  static std::unique_ptr<CSgDevice> Open(const std::filesystem::path& node, int& error);

  ~CSgNode() override;
  CSgNode(const CSgNode&) = delete;
  CSgNode& operator=(const CSgNode&) = delete;

  int Submit(sg_io_hdr_t& hdr) override;

 private:
  explicit CSgNode(int fd) : fd_(fd) {}
  const int fd_;
};

}  // namespace kestrel::sg
