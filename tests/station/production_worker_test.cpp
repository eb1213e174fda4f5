/*
 * Runs ProductionWorker against scripted stages and checks what a run leaves behind: the stages
 * called, the messages sent for the slot, the production count, the slot's flags and its run
 * result. The worker picks its stages from SCAN_GRADE and MODE in the station configuration, so a
 * test writes those settings, empties the device table and then starts the run. Most runs happen
 * on the test thread; one test gives the worker its own thread and pumps the channel meanwhile.
 * Configuration, slot records and count are shared by the whole process, so the count is compared
 * with its value before the run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "platform/ui_channel.h"
#include "engine/stage_set.h"
#include "station/production_record.h"
#include "station/production_worker.h"
#include "station/scripted_stages.h"

namespace station {
namespace {

using station_test::ScriptedStages;

// Messages a run sent, in order: texts as UTF-8, positions as "pos N".
struct Recorder {
  std::vector<std::string> messages;
  // The handler writes to this object's own list through the captured pointer. The list is
  // declared first, so it exists before the channel and outlives it.
  platform::QueuedUiChannel channel{[this](const platform::UiMessage& m) {
    if (m.id == engine::WM_SLOT_TEXT) messages.push_back(m.text.ToUtf8().value_or("?"));
    else if (m.id == engine::WM_SLOT_POS) messages.push_back("pos " + std::to_string(m.value));
    else messages.push_back("range " + std::to_string(m.value));
  }};
  // The slot channel is one global pointer: a second Recorder takes over from the first, and the
  // destruction of either leaves no channel set. Clearing it keeps the engine from sending to a
  // destroyed object.
  Recorder() { engine::SetSlotChannel(&channel); }
  ~Recorder() { engine::SetSlotChannel(nullptr); }
};

enum class Failing { kNone, kScan, kFact, kFormat };

struct GradePlan {
  std::int32_t grade;
  std::vector<std::string> stages;  // in order when every stage succeeds
};

// Grade 0 leaves out the scan and grade 3 both erase and scan, while 1, 2 and 7 run all four
// stages.
const GradePlan kPlans[] = {
    {0, {"erase", "fact", "format"}},
    {1, {"erase", "scan", "fact", "format"}},
    {2, {"erase", "scan", "fact", "format"}},
    {3, {"fact", "format"}},
    {7, {"erase", "scan", "fact", "format"}},
};

// The names must equal those ScriptedStages records, because the expected call list is cut by
// comparing with them.
const char* StageName(Failing f) {
  switch (f) {
    case Failing::kScan: return "scan";
    case Failing::kFact: return "fact";
    case Failing::kFormat: return "format";
    default: return "";
  }
}

// Null means that the worker adds no failure text of its own. Erase has no entry because a failed
// erase brings no text from the worker either.
const char* WorkerText(Failing f) {
  switch (f) {
    case Failing::kScan: return "扫描失败！";
    case Failing::kFact: return "写入磁盘信息失败！";
    case Failing::kFormat: return "格式化失败！";
    default: return nullptr;
  }
}

TEST(ProductionWorker, RunsTheStagesOfEachGradeAndEndsAtTheFirstFailureWithItsText) {
  constexpr int kSlot = 4;
  engine::ResetDeviceTable();  // slot 4 has no device: the write-protect check finds nothing
  engine::SlotRecords[kSlot].FlashCount = 2;
  engine::SlotRecords[kSlot].BlocksPerFlash = 8;
  for (const GradePlan& plan : kPlans) {
    config::TheStationConfig().SCAN_GRADE = plan.grade;
    const bool erases = plan.stages.front() == "erase";
    // An erase result of 0 lets the run go on; each of 1 to 4 must end it.
    for (std::int32_t erase_result = 0; erase_result <= 4; ++erase_result) {
      if (!erases && erase_result != 0) continue;  // grade 3 never erases
      for (Failing failing : {Failing::kNone, Failing::kScan, Failing::kFact, Failing::kFormat}) {
        const bool scans = std::find(plan.stages.begin(), plan.stages.end(), "scan") != plan.stages.end();
        // Grades 0 and 3 never reach the scan, so a failing scan would repeat the case without a
        // failure.
        if (failing == Failing::kScan && !scans) continue;
        SCOPED_TRACE("grade " + std::to_string(plan.grade) + ", erase " +
                     std::to_string(erase_result) + ", failing " + StageName(failing));
        ScriptedStages stages;
        stages.erase_result = erase_result;
        stages.scan_result = failing != Failing::kScan;
        stages.fact_result = failing != Failing::kFact;
        // Format reports success as 1 and failure as 0, the reverse of erase, where 0 is success.
        stages.format_result = failing == Failing::kFormat ? 0 : 1;
        Recorder recorder;
        // Both flags are raised as for a run already launched, so that the checks after the run
        // prove the worker lowered them.
        engine::SlotBusy[kSlot] = 1;
        engine::WorkerCreated[kSlot] = 1;
        const std::int32_t count_before = engine::ProductionCount.load();

        EXPECT_EQ(ProductionWorker(kSlot, stages), 0);

        // The stages that ran: the grade's list, cut after the erase when it failed, else
        // after the failing stage.
        std::vector<std::string> expected_calls;
        bool ended = false;
        for (const std::string& s : plan.stages) {
          if (ended) break;
          expected_calls.push_back(s);
          // Example for grade 1: erase 0 with a failing fact stage gives erase, scan, fact; erase
          // 2 gives erase alone, whichever later stage is set to fail.
          if (s == "erase" && erase_result >= 1) ended = true;
          if (s == StageName(failing)) ended = true;
        }
        EXPECT_EQ(stages.Calls(kSlot), expected_calls);

        const bool erase_failed = erases && erase_result >= 1;
        const bool produced = !erase_failed && failing == Failing::kNone;
        EXPECT_EQ(engine::ProductionCount.load(), count_before + (produced ? 1 : 0));

        std::vector<std::string> expected_messages;
        // A failed erase ends the run before the failing stage is reached, so that stage's text
        // must not appear. The position goes back to 0 in either case, as the last message.
        if (!erase_failed && WorkerText(failing) != nullptr) expected_messages.push_back(WorkerText(failing));
        expected_messages.push_back("pos 0");
        EXPECT_EQ(recorder.messages, expected_messages);

        EXPECT_EQ(engine::SlotBusy[kSlot].load(), 0);
        EXPECT_EQ(engine::WorkerCreated[kSlot].load(), 0);
        EXPECT_EQ(engine::SlotRecords[kSlot].BadBlockMap, nullptr);
        EXPECT_GE(engine::SlotRecords[kSlot].Elapsed.load(), 0);
        if (erases) {
          // The map has one entry for each block of the slot: 2 flashes of 8 blocks make 16.
          EXPECT_EQ(stages.MapEntriesAtErase(), 16u);
        }
        // The map is released right after the erase (and scan); with grade 3 it lives on
        // untouched until the run ends.
        for (bool allocated : stages.MapAtFact()) EXPECT_EQ(allocated, plan.grade == 3);
      }
    }
  }
  config::TheStationConfig().SCAN_GRADE = 0;
}

// A worker on its own thread goes on while the window handles its messages; yet none of the
// run's messages is handled after its slot shows free.
TEST(ProductionWorker, OnItsOwnThreadTheRunsLastMessagesAreHandledBeforeItsSlotIsFree) {
  using namespace std::chrono_literals;
  constexpr int kSlot = 4;
  engine::ResetDeviceTable();  // no device: the run ends without the write-protect text
  config::TheStationConfig().SCAN_GRADE = 3;
  ScriptedStages stages;
  // With grade 3 and a failing fact stage the run sends exactly two messages, one text and one
  // position, which keeps the expected list short.
  stages.fact_result = false;
  std::vector<std::string> messages;
  int handled_when_free = 0;
  platform::QueuedUiChannel channel([&](const platform::UiMessage& m) {
    std::this_thread::sleep_for(2ms);  // a slow window: the worker gets ahead if it may
    // The flag is read after the delay, so a worker that freed its slot without waiting for the
    // window would be caught here.
    if (engine::SlotBusy[kSlot].load() == 0) ++handled_when_free;
    messages.push_back(m.id == engine::WM_SLOT_TEXT ? m.text.ToUtf8().value_or("?")
                                                   : "pos " + std::to_string(m.value));
  });
  engine::SetSlotChannel(&channel);
  engine::SlotBusy[kSlot] = 1;
  engine::WorkerCreated[kSlot] = 1;
  // Set only once the worker has returned. The loop below watches this and not the busy flag, so
  // messages go on being handled until the very end of the run.
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    ProductionWorker(kSlot, stages);
    ended = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!ended.load() && std::chrono::steady_clock::now() < give_up) channel.PumpFor(1ms);
  worker.join();
  // Handles whatever is still queued after the join. A message left over from the run would be
  // handled with the slot already free and so be counted.
  channel.Pump();
  // The channel is local to this test, so the global pointer has to be cleared before it goes out
  // of scope.
  engine::SetSlotChannel(nullptr);
  config::TheStationConfig().SCAN_GRADE = 0;
  EXPECT_EQ(messages, (std::vector<std::string>{"写入磁盘信息失败！", "pos 0"}));
  EXPECT_EQ(handled_when_free, 0);
}

// Fact programming that fails for a reason of its own, as a full area plan does.
class ReasonedFailure : public ScriptedStages {
 public:
  // The base call only records the stage; its result is dropped. The two texts go out by different
  // calls: the one sent as failure text is the reason the worker repeats later, the other is shown
  // just once.
  bool RunFact(int slot) override {
    ScriptedStages::RunFact(slot);
    engine::SendFailureText(slot, QM_GBK("分区大小超出磁盘容量！"));
    engine::SendSlotText(slot, QM_GBK("KX_FACT失败！"));
    return false;
  }
};

TEST(ProductionWorker, TheRowKeepsTheReasonOfAFailureAfterTheGenericText) {
  constexpr int kSlot = 5;
  engine::ResetDeviceTable();
  config::TheStationConfig().SCAN_GRADE = 3;
  ReasonedFailure stages;
  Recorder recorder;
  engine::SlotBusy[kSlot] = 1;
  engine::WorkerCreated[kSlot] = 1;
  EXPECT_EQ(ProductionWorker(kSlot, stages), 0);
  // The stage sends the first two texts and the worker the third. The reason then comes again, so
  // that it, and not the generic text, is the last text the row receives.
  const std::vector<std::string> expected = {"分区大小超出磁盘容量！", "KX_FACT失败！",
                                             "写入磁盘信息失败！", "分区大小超出磁盘容量！", "pos 0"};
  EXPECT_EQ(recorder.messages, expected);

  // The next run that fails without a reason of its own ends on the generic text.
  ScriptedStages plain;
  plain.fact_result = false;
  // Takes the channel over from the first recorder, so this list holds the second run alone and
  // would show a reason carried over from the first.
  Recorder again;
  engine::SlotBusy[kSlot] = 1;
  engine::WorkerCreated[kSlot] = 1;
  EXPECT_EQ(ProductionWorker(kSlot, plain), 0);
  EXPECT_EQ(again.messages, (std::vector<std::string>{"写入磁盘信息失败！", "pos 0"}));
}

TEST(ProductionWorker, TheFinalTestRunsAfterASuccessfulFormatWhenAskedAndOnlyAPassIsCounted) {
  constexpr int kSlot = 5;
  engine::ResetDeviceTable();
  config::TheStationConfig().SCAN_GRADE = 3;
  // MODE 1 and 2 ask for the final test; 0 and 5 do not, and their scripted verify would fail, so
  // a produced result proves it was never consulted. In the last case MODE is 1 but the format
  // fails, and verify must not run.
  struct Case {
    std::int32_t mode;
    std::int32_t format_result;
    std::int32_t verify_result;
    bool verifies;
    const char* text;  // the worker's failure text, or none
    RunResult result;
  } cases[] = {
      {0, 1, engine::kVerifyCapacityFailed, false, nullptr, RunResult::kProduced},
      {5, 1, engine::kVerifyCapacityFailed, false, nullptr, RunResult::kProduced},
      {1, 1, engine::kVerifyPassed, true, nullptr, RunResult::kProduced},
      {2, 1, engine::kVerifyPassed, true, nullptr, RunResult::kProduced},
      {1, 1, engine::kVerifyReadBackFailed, true, "读回校验失败！", RunResult::kVerifyFailed},
      {2, 1, engine::kVerifyCapacityFailed, true, "容量校验失败！", RunResult::kVerifyFailed},
      {1, 0, engine::kVerifyPassed, false, "格式化失败！", RunResult::kFormatFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("MODE " + std::to_string(c.mode) + ", verify " + std::to_string(c.verify_result));
    config::TheStationConfig().MODE = c.mode;
    ScriptedStages stages;
    stages.format_result = c.format_result;
    stages.verify_result = c.verify_result;
    Recorder recorder;
    const std::int32_t count_before = engine::ProductionCount.load();
    EXPECT_EQ(ProductionWorker(kSlot, stages), 0);
    std::vector<std::string> calls = {"fact", "format"};
    if (c.verifies) calls.push_back("verify");
    EXPECT_EQ(stages.Calls(kSlot), calls);
    const bool produced = c.result == RunResult::kProduced;
    EXPECT_EQ(engine::ProductionCount.load(), count_before + (produced ? 1 : 0));
    std::vector<std::string> messages;
    if (c.text) messages.push_back(c.text);
    messages.push_back("pos 0");
    EXPECT_EQ(recorder.messages, messages);
    // The slot keeps the result as a plain number, hence the cast before comparing.
    EXPECT_EQ(static_cast<RunResult>(SlotRunResult[kSlot].load()), c.result);
  }
  // Later tests in the same process read these settings too.
  config::TheStationConfig().MODE = 0;
  config::TheStationConfig().SCAN_GRADE = 0;
}

}  // namespace
}  // namespace station
