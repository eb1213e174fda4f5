// CSingleInstance: one station per user session.
//
// The first station holds an exclusive lock on a file in the user's runtime folder and listens
// on a local socket beside it. A second start finds the lock taken, asks the running station
// over the socket to bring its window (or its open dialog) to the front, and ends. When the
// runtime folder cannot be used the station starts anyway: a failure here changes nothing else.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

class CSingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    kFirst,    // this is the running station (or the lock could not be used)
    kSecond,   // another station runs; it was asked to come to the front
  };

  // `name`: the base name of the lock file and the socket; `folder`: where they live (empty:
  // the user's runtime folder).
  explicit CSingleInstance(QString name, QString folder = {}, QObject* parent = nullptr);
  ~CSingleInstance() override;

  Role Claim();
  // Runs on the running station's thread when a second start asks it to come to the front.
  void SetRaiseHandler(std::function<void()> handler) { raise_ = std::move(handler); }

  QString LockPath() const;
  QString SocketPath() const;

 private:
  void Listen();

  QString name_;
  QString folder_;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<void()> raise_;
};

// Brings the station's main window to the front, restored if minimised, and above it its open
// modal dialog, if there is one.
void RaiseStationWindow(class QWidget* main_window);
