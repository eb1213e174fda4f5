#include "engine/detection_thread.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace engine {

struct DetectionThread::State {
  explicit State(Show s) : show(std::move(s)) {}

  // The window's thread: shows a pass's outcome unless the thread was stopped meanwhile (Stop
  // runs on this same thread, so nothing is shown after it).
  void ShowOutcome(const DetectionOutcome& outcome) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
    }
    show(outcome);
    std::lock_guard lock(mutex);
    busy = false;
    changed.notify_all();
  }

  const Show show;
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;  // a pass is asked for
  bool busy = false;       // a pass is under way, or its outcome waits to be shown
  bool stopped = false;
  long passes = 0;
};

DetectionThread::DetectionThread(Post post, Show show, Examine examine)
    : state_(std::make_shared<State>(std::move(show))) {
  thread_ = std::thread([state = state_, post = std::move(post), examine = std::move(examine)] {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->changed.wait(lock, [&] { return state->stopped || (state->requested && !state->busy); });
      if (state->stopped) return;
      state->requested = false;
      state->busy = true;
      lock.unlock();
      DetectionOutcome outcome = examine();
      lock.lock();
      ++state->passes;
      if (state->stopped) return;
      lock.unlock();
      post([state, outcome = std::move(outcome)] { state->ShowOutcome(outcome); });
      lock.lock();
    }
  });
}

DetectionThread::~DetectionThread() { Stop(); }

void DetectionThread::Request() {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped) return;
  state_->requested = true;
  state_->changed.notify_all();
}

void DetectionThread::Stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->changed.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

long DetectionThread::Passes() const {
  std::lock_guard lock(state_->mutex);
  return state_->passes;
}

bool DetectionThread::Idle() const {
  std::lock_guard lock(state_->mutex);
  return !state_->requested && !state_->busy;
}

}  // namespace engine
