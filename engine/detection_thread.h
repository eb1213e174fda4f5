// DetectionThread: detection's device half on a thread of its own, so that the window's thread
// never waits for device commands when a disk is plugged or pulled.
//
// Request() asks for a pass. A pass runs the device half (ExamineDevices) on the thread, then
// hands its outcome to the window's thread through `post`; `show` applies it there
// (ShowDetection). The thread waits until the outcome has been shown before it begins another
// pass: one pass at a time, each looking at the rows as the last one left them. Requests that
// arrive while a pass is asked for or under way fold into one more pass after it, so a storm
// of plug events costs two passes, not one a disk.
//
// Stop() (on the window's thread; the destructor calls it) ends the thread: it waits for the
// device commands of a pass under way, never for the window, and an outcome handed over but
// not yet shown is never shown. The window's handlers may call Request() until then.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "engine/detection.h"

namespace engine {

class DetectionThread {
 public:
  using Task = std::function<void()>;
  // Hands `task` to the window's thread, to run there later; returns without waiting for it.
  // A task that never runs (the window gone) is simply dropped.
  using Post = std::function<void(Task task)>;
  using Show = std::function<void(const DetectionOutcome& outcome)>;
  using Examine = std::function<DetectionOutcome()>;

  DetectionThread(Post post, Show show, Examine examine = ExamineDevices);
  ~DetectionThread();
  DetectionThread(const DetectionThread&) = delete;
  DetectionThread& operator=(const DetectionThread&) = delete;

  // Any thread: one more pass.
  void Request();
  // The window's thread: ends the thread as described above. Later requests do nothing.
  void Stop();

  // The passes whose device half has run so far.
  long Passes() const;
  // No pass asked for, and none under way or waiting to be shown.
  bool Idle() const;

 private:
  struct State;
  // Shared with the tasks handed to the window's thread, which may outlive this object.
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace engine
