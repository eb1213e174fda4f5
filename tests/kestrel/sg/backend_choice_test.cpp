// Which backend the library's settings make.
#include <gtest/gtest.h>

#include "kestrel/backend_holder.h"
#include "kestrel/library_settings.h"
#include "kestrel/sg/sg_backend.h"
#include "kestrel/sim/sim_backend.h"

namespace {

using namespace kestrel;

TEST(BackendChoice, SimulatorByDefaultSgWhenNamed) {
  struct Case {
    const char* env;
    const char* ini;
    bool sim, sg;
  };
  const Case cases[] = {
      {nullptr, "", true, false},                      // nothing named: the simulator
      {nullptr, "BACKEND=sg\n", false, true},          // kestrel.ini beside the program
      {nullptr, "backend = SG\r\n", false, true},
      {"sim", "BACKEND=sg\n", true, false},            // the variable overrides the file
      {"sg", "BACKEND=sim\n", false, true},
      {"", "BACKEND=sg\n", false, true},               // an empty variable names nothing
      {"usb", "", false, false},                       // no such backend: no devices at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.ini);
    const auto backend = MakeBackend(ResolveSettings(c.env, nullptr, c.ini, "/opt/station"));
    EXPECT_EQ(dynamic_cast<sim::CSimBackend*>(backend.get()) != nullptr, c.sim);
    EXPECT_EQ(dynamic_cast<sg::CSgBackend*>(backend.get()) != nullptr, c.sg);
  }
}

}  // namespace
