/*
 * Runs the station's event loop on the calling thread and shows its state as plain lines or as a
 * redrawn terminal screen. Input lines and device notifications come in through the Inbox, whose
 * Push also wakes the loop's channel. Each turn runs the timers when due, empties the inbox,
 * carries out queued commands, redraws and then pumps slot messages for a short time. The station
 * reports back through Front, its listener. At the end the order matters: notifications off, inbox
 * detached, last draw, and only then the station destroyed.
 */
#include "app/console/console_station.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/console/console_commands.h"
#include "config/load_configuration.h"
#include "engine/slot_model.h"
#include "engine/slot_rows.h"
#include "kestrel/kestrel.h"
#include "platform/ui_channel.h"
#include "station/production_stages.h"
#include "station/station.h"
#include "station/station_lock.h"

namespace console {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTimerPeriod{station::kTimerPeriodMs};
// The shortest gap between two unforced draws and also the upper bound of the loop's sleep, so a
// change held back by the gap is drawn soon after.
constexpr std::chrono::milliseconds kRedrawPeriod{100};
constexpr std::size_t kAnswerLinesShown = 10;
constexpr int kBarWidth = 30;

// What arrives from other threads for the loop: input lines, the end of input, notifications.
struct Inbox {
  struct Item {
    enum class Kind { kLine, kEndOfInput, kArrival, kRemoval } kind;
    std::string line;
  };
  std::mutex mutex;
  std::deque<Item> items;
  // Guarded by the mutex like the items. It is null after Detach; an item pushed then stays in the
  // queue and wakes nobody.
  platform::QueuedUiChannel* channel = nullptr;

  void Push(Item item) {
    platform::QueuedUiChannel* wake = nullptr;
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
      wake = channel;
    }
    if (wake != nullptr) wake->Wake();
  }
  // Returns no value instead of blocking when the queue is empty, so the loop can drain it and go
  // on.
  std::optional<Item> Pop() {
    std::lock_guard lock(mutex);
    if (items.empty()) return std::nullopt;
    Item item = std::move(items.front());
    items.pop_front();
    return item;
  }
  void Detach() {
    std::lock_guard lock(mutex);
    channel = nullptr;
  }
};

void Notify(void* context, std::int32_t arrived) {
  // The context points at a shared_ptr that Run holds, not at the Inbox itself.
  auto* inbox = static_cast<std::shared_ptr<Inbox>*>(context);
  (*inbox)->Push({arrived != 0 ? Inbox::Item::Kind::kArrival : Inbox::Item::Kind::kRemoval, {}});
}

// A row's result as the live screen marks it (the Qt window's check mark and cross).
const char* ResultMark(engine::RowResult result) {
  switch (result) {
    case engine::RowResult::kPassed: return "\u2714";
    case engine::RowResult::kFailed: return "\u2718";
    case engine::RowResult::kNone: break;
  }
  return " ";
}

// The front end: prints, draws and tells the loop what changed.
class Front final : public engine::SlotRows::Listener, public station::Station::Listener {
 public:
  Front(std::FILE* out, ConsoleStation::Screen screen) : out_(out), screen_(screen) {}

  void Attach(station::Station* s) { station_ = s; }

  // In line mode a text change is printed at once, slot 2 as "3: ...", and other changes print
  // nothing. The live screen only takes note: Redraw reads the rows afresh, so many changes
  // between two draws cost one draw.
  void RowChanged(int slot, engine::SlotRows::Change change) override {
    dirty_ = true;
    if (change != engine::SlotRows::Change::kText || screen_ == ConsoleStation::Screen::kLive) return;
    const std::string text = station_->rows().Row(slot).text.ToUtf8Lossy();
    std::fprintf(out_, "%d: %s\n", slot + 1, text.c_str());
    std::fflush(out_);
  }
  void MainButtonsChanged(bool) override { dirty_ = true; }
  void LabelsChanged() override { dirty_ = true; }
  void RecordNotice(const platform::GbkText& line) override { Answer(line.ToUtf8Lossy()); }
  void DeviceNotice(const platform::GbkText& line) override { Answer(line.ToUtf8Lossy()); }
  void FiguresNotice(const platform::GbkText& line) override { Answer(line.ToUtf8Lossy()); }
  void LineNotice(const platform::GbkText& line) override { Answer(line.ToUtf8Lossy()); }

  // A line that answers a command.
  void Answer(const std::string& line) {
    if (screen_ == ConsoleStation::Screen::kLines) {
      std::fprintf(out_, "%s\n", line.c_str());
      std::fflush(out_);
      return;
    }
    // With ten lines shown, an eleventh answer pushes out the oldest.
    answers_.push_back(line);
    while (answers_.size() > kAnswerLinesShown) answers_.pop_front();
    dirty_ = true;
  }
  // A note on an action the station ignored (a disabled button): standard error.
  void Note(const std::string& line) {
    // On the live screen a line on standard error could land in the middle of the drawing, so the
    // note joins the answers. In line mode it stays out of the station's output.
    if (screen_ == ConsoleStation::Screen::kLive) {
      Answer(line);
      return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  void Redraw(bool force) {
    if (screen_ != ConsoleStation::Screen::kLive || station_ == nullptr) return;
    const auto now = Clock::now();
    // A change that comes too soon after the last draw leaves dirty_ set, so a later call still
    // draws it.
    if (!force && (!dirty_ || now - last_draw_ < kRedrawPeriod)) return;
    last_draw_ = now;
    dirty_ = false;
    // The frame is built as one string and written over the old one from the top left corner.
    // "\x1b[K" clears the rest of each line, so a shorter text leaves no old tail, and the closing
    // "\x1b[J" clears what a taller frame left below.
    std::string s = "\x1b[H";
    const station::StationLabels& l = station_->labels();
    s += l.title.ToUtf8Lossy() + "  " + l.scan_type.ToUtf8Lossy() + "\x1b[K\n";
    s += l.vendor.ToUtf8Lossy() + "  " + l.product.ToUtf8Lossy() + "  " + l.vid.ToUtf8Lossy() +
         "  " + l.pid.ToUtf8Lossy() + "\x1b[K\n";
    for (int k = 0; k < engine::kSlotCount; ++k) {
      const engine::SlotRow& row = station_->rows().Row(k);
      // A range of zero or less counts as 1, which keeps the division defined. Position 50 of
      // range 200 fills 50 * 30 / 200 = 7 of the 30 cells. The clamps below matter for positions
      // outside the range: a negative count would become a huge string length.
      const int range = row.range > 0 ? row.range : 1;
      int filled = static_cast<int>(static_cast<long long>(row.position) * kBarWidth / range);
      if (filled < 0) filled = 0;
      if (filled > kBarWidth) filled = kBarWidth;
      char head[64];
      std::snprintf(head, sizeof head, "%2d %-8s %s ", k + 1, row.caption.ToUtf8Lossy().c_str(),
                    ResultMark(row.result));
      s += head;
      s += '[' + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
      s += row.text.ToUtf8Lossy() + "\x1b[K\n";
    }
    s += std::string(station_->MainButtonsEnabled() ? "ready" : "running") +
         "  (start, start K, again K, info K, stats, clear, detect, wait, exit, close)\x1b[K\n";
    for (const std::string& a : answers_) s += a + "\x1b[K\n";
    s += "\x1b[J> ";
    std::fputs(s.c_str(), out_);
    std::fflush(out_);
  }

  void Begin() {
    if (screen_ == ConsoleStation::Screen::kLive) std::fputs("\x1b[2J", out_);
  }
  void End() {
    if (screen_ == ConsoleStation::Screen::kLive) {
      // Forced, so that answers and row changes held back by the redraw gap still appear. It reads
      // the station, which must therefore still exist when End is called.
      Redraw(true);
      std::fputs("\n", out_);
      std::fflush(out_);
    }
  }

 private:
  std::FILE* out_;
  ConsoleStation::Screen screen_;
  station::Station* station_ = nullptr;
  std::deque<std::string> answers_;
  bool dirty_ = true;
  Clock::time_point last_draw_{};
};

std::string RowNote(const char* what, int row) {
  return std::string(what) + ' ' + std::to_string(row) + ": the button is disabled";
}

}  // namespace

ConsoleStation::ConsoleStation(std::string profile_path, std::FILE* out, Screen screen)
    : profile_path_(std::move(profile_path)), out_(out), screen_(screen) {}

int ConsoleStation::Run(std::istream& in) {
  // One station per settings folder: a second one ends before it reads a setting or opens a
  // disk.
  station::CStationLock lock(profile_path_);
  if (lock.Take() == station::CStationLock::Result::kHeldByAnotherStation) {
    std::fprintf(stderr, "%s\n", lock.RefusalLine().c_str());
    return 1;
  }
  Front front(out_, screen_);
  station::CProductionStages stages;
  // The channel is built before the station, which needs it, so its handler reaches the station
  // through this pointer. A message handled while it is null is dropped.
  station::Station* current = nullptr;
  platform::QueuedUiChannel channel([&current](const platform::UiMessage& m) {
    if (current != nullptr) current->HandleSlotMessage(m);
  });
  // The console prints what a person can read: the stages' progress comes at about ten
  // reports a second per row.
  channel.SetProgressPacing(platform::ProgressPacing::kReadingPace);
  auto station = std::make_unique<station::Station>(channel, stages, profile_path_);
  current = station.get();
  // Front needs the station before it listens, since RowChanged reads the row's text through it.
  // Both listeners are set before Initialise, so what it reports is shown too.
  front.Attach(station.get());
  station->rows().SetListener(&front);
  station->SetListener(&front);

  if (station->Initialise() == station::Station::InitResult::kInputError) {
    std::fprintf(out_, "%s\n", config::kInputErrorText);
    std::fflush(out_);
    return 1;
  }
  front.Begin();

  // Input and notifications reach the loop through the inbox; the reader may outlive the loop
  // (blocked on its input), so it shares the inbox.
  auto inbox = std::make_shared<Inbox>();
  inbox->channel = &channel;
  // The callback is handed the address of this shared_ptr, so it has to live until
  // KestrelSetNotify is called with null after the loop.
  auto notify_context = std::make_unique<std::shared_ptr<Inbox>>(inbox);
  ::KestrelSetNotify(&Notify, notify_context.get());
  std::thread reader([inbox, &in] {
    for (std::string line; std::getline(in, line);) {
      inbox->Push({Inbox::Item::Kind::kLine, line});
    }
    // The end is queued behind the lines read before it, so those commands run first, even when
    // one of them is a "wait".
    inbox->Push({Inbox::Item::Kind::kEndOfInput, {}});
  });
  reader.detach();

  // Commands are kept apart from the inbox, so device notifications still get through while a
  // "wait" holds the commands back.
  std::deque<Inbox::Item> commands;
  bool waiting = false;
  bool input_ended = false;
  auto next_timer = Clock::now() + kTimerPeriod;
  std::optional<int> status;

  while (!status) {
    const auto now = Clock::now();
    if (now >= next_timer) {
      station->OnCreateTimer();
      station->OnGatingTimer();
      // Counted from this turn and not from the missed deadline: a long turn is followed by one
      // call of the timers, not by a burst that catches up.
      next_timer = now + kTimerPeriod;
    }
    while (auto item = inbox->Pop()) {
      switch (item->kind) {
        case Inbox::Item::Kind::kArrival: station->OnDeviceArrival(); break;
        case Inbox::Item::Kind::kRemoval: station->OnDeviceRemoval(); break;
        default: commands.push_back(std::move(*item)); break;
      }
    }
    // A wait ends only here, once per turn, after the timers and the notifications have had their
    // effect on the slots.
    if (waiting && engine::AllSlotsReady()) waiting = false;
    // A command that sets waiting or status stops this loop with the rest still queued. What
    // stands behind a "wait" runs later; what stands behind a successful "exit" is never run.
    while (!waiting && !status && !commands.empty()) {
      Inbox::Item item = std::move(commands.front());
      commands.pop_front();
      if (item.kind == Inbox::Item::Kind::kEndOfInput) {
        // Only noted here; the exit is tried at the bottom of the main loop, on each turn until
        // the station agrees.
        input_ended = true;
        front.Answer(kEndOfInputLine);
        continue;
      }
      const Command c = ParseCommand(item.line);
      switch (c.kind) {
        case CommandKind::kEmpty: break;
        case CommandKind::kStart:
          // Row 0 is "start" alone. Otherwise K counts from 1 and the station's rows from 0, so
          // "start 1" goes to row 0.
          if (c.row == 0) {
            if (station->MainButtonsEnabled()) station->StartAll();
            else front.Note("start: the button is disabled while a slot runs");
          } else if (!station->rows().Row(c.row - 1).start_enabled) {
            front.Note(RowNote("start", c.row));
          } else if (station->StartSlot(c.row - 1) == station::Station::SlotStart::kAskFirst) {
            // Text takes the place of a dialog: the note carries the question and the command that
            // answers it, for row 5 "(again 5)".
            front.Note("start " + std::to_string(c.row) + ": " +
                       station::RepeatRunQuestion().ToUtf8Lossy() + " (again " +
                       std::to_string(c.row) + ")");
          }
          break;
        case CommandKind::kAgain:
          if (station->rows().Row(c.row - 1).start_enabled) {
            // The confirmation is passed along without a check that the question was asked before.
            station->StartSlot(c.row - 1, station::Station::Repeat::kConfirmed);
          } else {
            front.Note(RowNote("again", c.row));
          }
          break;
        case CommandKind::kInfo: {
          if (!station->rows().Row(c.row - 1).info_enabled) {
            front.Note(RowNote("info", c.row));
            break;
          }
          const station::DiskInfoTexts t = station->Info(c.row - 1);
          front.Answer(t.title.ToUtf8Lossy());
          for (const platform::GbkText& line : t.lines) front.Answer(line.ToUtf8Lossy());
          if (!t.node.empty()) front.Answer(t.node.ToUtf8Lossy());
          break;
        }
        case CommandKind::kStats:
        case CommandKind::kClear:
          if (!station->MainButtonsEnabled()) {
            front.Note("stats: the button is disabled while a slot runs");
            break;
          }
          {
            station::StatisticsTexts t = station->OpenStatistics();
            // The texts from ClearMonth replace those from OpenStatistics, so "clear" is answered
            // with one set of figures, not two.
            if (c.kind == CommandKind::kClear) t = station->ClearMonth();
            front.Answer(t.title.ToUtf8Lossy());
            front.Answer(t.daily.ToUtf8Lossy());
            front.Answer(t.monthly.ToUtf8Lossy());
            if (!t.passed.empty()) front.Answer(t.passed.ToUtf8Lossy());
            if (!t.failed.empty()) front.Answer(t.failed.ToUtf8Lossy());
          }
          break;
        case CommandKind::kDetect: station->OnDeviceArrival(); break;
        case CommandKind::kWait:
          // Run once out of turn, so that the test on the next line sees the slots as they are now
          // and not as the last tick left them. If all are ready, the next command follows at
          // once.
          station->OnGatingTimer();
          waiting = !engine::AllSlotsReady();
          break;
        case CommandKind::kExit:
          // A refused exit is answered with a note and not tried again, unlike the one after the
          // end of input.
          if (station->Exit()) status = 0;
          else front.Note("exit: the button is disabled while a slot runs");
          break;
        case CommandKind::kClose:
          if (station->RequestClose()) status = 0;
          else front.Note("close: ignored while a slot runs");
          break;
        case CommandKind::kUnknown: front.Answer(UnknownCommandLine(c)); break;
      }
    }
    // Without more input the station ends as the exit button does, once it is ready again:
    // no slot runs and every slot has its worker back (the timers above bring the button).
    if (!status && input_ended && commands.empty() && station->Exit()) status = 0;
    if (status) break;
    front.Redraw(false);
    // The sleep ends at the next timer or after 100 ms, whichever is sooner. The cast below drops
    // fractions: 4.7 ms becomes 4 and would wake the loop just short of the deadline, so 1 ms is
    // added.
    const auto wait = std::min(next_timer - Clock::now(),
                               std::chrono::duration_cast<Clock::duration>(kRedrawPeriod));
    channel.PumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                    std::chrono::milliseconds(1));
  }

  ::KestrelSetNotify(nullptr, nullptr);
  // The reader may still be blocked in getline; a line it pushes from now on finds no channel to
  // wake.
  inbox->Detach();
  front.End();
  // Cleared before the station is destroyed, so a slot message handled during that time would be
  // dropped instead of reaching a half-destroyed object.
  current = nullptr;
  station.reset();
  return *status;
}

}  // namespace console
