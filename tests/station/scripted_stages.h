// A stage set whose results a test chooses; it records the order of the calls and what the
// slot record held when each stage ran.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/slot_model.h"
#include "engine/stage_set.h"

namespace station_test {

// By default every stage passes. Workers of several slots may call one set at the same time: the
// mutex guards the recorded lists, but the result fields, the hook and the first stage name are
// read without it, so set them before the runs start.
class ScriptedStages : public engine::StageSet {
 public:
  std::int32_t erase_result = 0;
  bool scan_result = true;
  bool fact_result = true;
  std::int32_t format_result = 1;
  std::int32_t verify_result = engine::kVerifyPassed;
  // Runs inside the erase stage (after it is recorded), e.g. to hold the run.
  std::function<void(int slot)> during_erase;

  std::int32_t RunErase(int slot) override {
    Record(slot, "erase");
    // Record has released the mutex by now, so a hook that blocks holds up neither other slots nor
    // the readers.
    if (during_erase) during_erase(slot);
    return erase_result;
  }
  bool RunScan(int slot) override {
    Record(slot, "scan");
    return scan_result;
  }
  bool RunFact(int slot) override {
    Record(slot, "fact");
    // Taken only after Record has returned, because Record locks the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    map_at_fact_.push_back(engine::SlotRecords[slot].BadBlockMap != nullptr);
    return fact_result;
  }
  std::int32_t RunFormat(int slot) override {
    Record(slot, "format");
    return format_result;
  }
  std::int32_t RunVerify(int slot) override {
    Record(slot, "verify");
    return verify_result;
  }

  std::vector<std::string> Calls(int slot) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [s, name] : calls_) {
      if (s == slot) out.push_back(name);
    }
    return out;
  }
  // Gives the slots in the order their runs began, one entry for each run. A run is known by its
  // first stage, so with grade 3, which never erases, SetFirstStage must name "fact".
  std::vector<int> SlotsThatRan() const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& [s, name] : calls_) {
      if (name == first_stage_) out.push_back(s);
    }
    return out;
  }
  std::vector<bool> MapAtFact() const {
    std::lock_guard lock(mutex_);
    return map_at_fact_;
  }
  // Holds the figure of the latest erase of any slot, and 0 if none ran.
  std::size_t MapEntriesAtErase() const { return map_entries_at_erase_.load(); }
  void SetFirstStage(std::string name) { first_stage_ = std::move(name); }

 private:
  void Record(int slot, const char* name) {
    if (std::string(name) == "erase") {
      map_entries_at_erase_.store(engine::SlotRecords[slot].BadBlockMapEntries);
    }
    std::lock_guard lock(mutex_);
    calls_.emplace_back(slot, name);
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> calls_;
  std::vector<bool> map_at_fact_;
  std::atomic<std::size_t> map_entries_at_erase_{0};
  std::string first_stage_ = "erase";
};

}  // namespace station_test
