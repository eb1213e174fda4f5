// An open sg node as the backend uses it: the one place where a request meets the driver.
// CSgNode is the real node (the SG_IO ioctl); the tests put the simulated controller here, so
// everything above this seam runs unchanged against the firmware model.
#pragma once

#include <scsi/sg.h>

namespace kestrel::sg {

class CSgDevice {
 public:
  virtual ~CSgDevice() = default;

  // Submits one request and waits until the driver has completed it or given it up at the
  // request's time-out. 0 when the driver took the request (the header then holds its
  // outcome), otherwise the errno value of the refusal.
  virtual int Submit(sg_io_hdr_t& hdr) = 0;
};

}  // namespace kestrel::sg
