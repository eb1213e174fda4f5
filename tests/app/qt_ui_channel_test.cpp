// The slot messages' channel on the Qt event loop: order, the UI thread, and closing.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/qt/qt_ui_channel.h"

namespace {

// The bound of a whole burst: generous, for a sanitizer build on a loaded machine of two cores.
constexpr int kBurstBoundMs = 300000;

// Joins the workers when the test returns, also when a bound failed: the channel is closed
// first, so every worker still waiting to be handled returns.
struct ReleaseWorkers {
  CQtUiChannel& channel;
  std::vector<std::thread>& workers;
  ~ReleaseWorkers() {
    channel.Close();
    for (std::thread& t : workers) {
      if (t.joinable()) t.join();
    }
  }
};

}  // namespace

class QtUiChannelTest : public QObject {
  Q_OBJECT

 private slots:
  void SixteenWorkersMessagesArriveInOrderPerSlot() {
    constexpr int kWorkers = 16;
    constexpr int kEach = 2002;  // a whole number of single-then-pair rounds
    std::vector<std::vector<std::int64_t>> got(kWorkers);
    std::vector<Qt::HANDLE> threads;
    std::vector<std::atomic<int>> handled(kWorkers);
    std::atomic<int> returned_early{0};
    CQtUiChannel channel([&](const platform::UiMessage& m) {
      got[static_cast<std::size_t>(m.slot)].push_back(m.value);
      handled[static_cast<std::size_t>(m.slot)].fetch_add(1);
      threads.push_back(QThread::currentThreadId());
    });
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    const ReleaseWorkers release{channel, workers};
    for (int k = 0; k < kWorkers; ++k) {
      workers.emplace_back([&, k] {
        // Single messages and pairs in turn: a send returns once all it handed over is handled.
        for (int i = 0; i < kEach;) {
          if (i % 3 == 0) {
            channel.Send({0, k, i++, {}});
          } else {
            platform::UiMessage pair[2] = {{0, k, i, {}}, {1, k, i + 1, {}}};
            channel.SendAll(pair);
            i += 2;
          }
          if (handled[static_cast<std::size_t>(k)].load() != i) returned_early.fetch_add(1);
        }
        finished.fetch_add(1);
      });
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kWorkers, kBurstBoundMs);
    for (std::thread& t : workers) t.join();
    QCOMPARE(returned_early.load(), 0);
    for (int k = 0; k < kWorkers; ++k) {
      QCOMPARE(got[static_cast<std::size_t>(k)].size(), std::size_t{kEach});
      for (int i = 0; i < kEach; ++i) QCOMPARE(got[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)], std::int64_t{i});
    }
    for (Qt::HANDLE t : threads) QCOMPARE(t, QThread::currentThreadId());
    QCOMPARE(channel.Handled(), long{kWorkers * kEach});
  }

  // A window slow to draw (each message takes 2 ms here) under workers that keep sending: the
  // event loop still gets its turn between hand-overs (a timer posted while the first message
  // is handled runs long before the last), and every message is handled in order.
  void SendersThatKeepSendingLeaveTheEventLoopItsTurn() {
    constexpr int kWorkers = 4;
    constexpr int kEach = 100;
    constexpr int kPerHandOver = 5;
    long timer_ran_at = -1;
    std::vector<std::vector<std::int64_t>> got(kWorkers);
    CQtUiChannel* channel_ptr = nullptr;
    CQtUiChannel channel([&](const platform::UiMessage& m) {
      if (channel_ptr->Handled() == 0) {
        QTimer::singleShot(0, [&] { timer_ran_at = channel_ptr->Handled(); });
      }
      got[static_cast<std::size_t>(m.slot)].push_back(m.value);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    channel_ptr = &channel;
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int k = 0; k < kWorkers; ++k) {
      workers.emplace_back([&, k] {
        for (int i = 0; i < kEach; i += kPerHandOver) {
          std::vector<platform::UiMessage> some;
          for (int j = i; j < i + kPerHandOver; ++j) some.push_back({0, k, j, {}});
          channel.HandOver(some);
        }
        channel.Flush();
        finished.fetch_add(1);
      });
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kWorkers, 60000);
    for (std::thread& t : workers) t.join();
    QVERIFY2(timer_ran_at >= 0 && timer_ran_at < kWorkers * kEach / 2,
             qPrintable(QStringLiteral("the timer ran after %1 of %2 messages").arg(timer_ran_at).arg(kWorkers * kEach)));
    for (int k = 0; k < kWorkers; ++k) {
      QCOMPARE(got[static_cast<std::size_t>(k)].size(), std::size_t{kEach});
      for (int i = 0; i < kEach; ++i) QCOMPARE(got[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)], std::int64_t{i});
    }
  }

  // Hand-overs of one and two messages in turn: each returns only once the one before it has
  // been handled, the order holds, and a worker's thread ends only once its last is handled.
  void HandOversArriveInOrderAndEachWaitsForTheOneBefore() {
    constexpr int kWorkers = 16;
    constexpr int kEach = 2001;  // a whole number of single-then-pair rounds
    std::vector<std::vector<std::int64_t>> got(kWorkers);
    std::vector<std::atomic<int>> handled(kWorkers);
    std::atomic<int> ahead{0};
    CQtUiChannel channel([&](const platform::UiMessage& m) {
      got[static_cast<std::size_t>(m.slot)].push_back(m.value);
      handled[static_cast<std::size_t>(m.slot)].fetch_add(1);
    });
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    std::thread joiner;
    // Declared after the workers' vector: closes the channel and joins the joiner first.
    struct JoinJoiner {
      CQtUiChannel& channel;
      std::thread& joiner;
      ~JoinJoiner() {
        channel.Close();
        if (joiner.joinable()) joiner.join();
      }
    };
    for (int k = 0; k < kWorkers; ++k) {
      workers.emplace_back([&, k] {
        int before = 0;  // messages handed over before the last hand-over
        for (int i = 0; i < kEach;) {
          const int at = i;
          if (i % 3 == 0) {
            platform::UiMessage m{0, k, i++, {}};
            channel.HandOver({&m, 1});
          } else {
            platform::UiMessage pair[2] = {{0, k, i, {}}, {1, k, i + 1, {}}};
            channel.HandOver(pair);
            i += 2;
          }
          if (handled[static_cast<std::size_t>(k)].load() < before) ahead.fetch_add(1);
          before = at;
        }
      });
    }
    joiner = std::thread([&] {
      for (std::thread& t : workers) t.join();
      finished = 1;
    });
    const JoinJoiner release{channel, joiner};
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), 1, kBurstBoundMs);
    joiner.join();
    QCOMPARE(ahead.load(), 0);
    for (int k = 0; k < kWorkers; ++k) {
      QCOMPARE(got[static_cast<std::size_t>(k)].size(), std::size_t{kEach});
      for (int i = 0; i < kEach; ++i) QCOMPARE(got[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)], std::int64_t{i});
    }
  }

  void ClosingReleasesAWaitingSender() {
    int handled = 0;
    CQtUiChannel channel([&handled](const platform::UiMessage&) { ++handled; });
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      channel.Send({0, 1, 2, {}});
      returned = true;
    });
    // The UI thread does not run its loop, so the sender waits until the channel is closed.
    QThread::msleep(50);
    QVERIFY(!returned.load());
    channel.Close();
    worker.join();
    QVERIFY(returned.load());
    QCoreApplication::processEvents();
    QCOMPARE(handled, 0);
    channel.Send({0, 1, 2, {}});  // after closing, even on the UI thread nothing is handled
    QCOMPARE(handled, 0);
  }
};

QTEST_MAIN(QtUiChannelTest)
#include "qt_ui_channel_test.moc"
