#include "app/qt/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

namespace {
// What a second start sends.
constexpr char kRaiseRequest[] = "raise\n";
// How long a second start tries to reach a station that is still starting up.
constexpr int kConnectPatienceMs = 3000;
constexpr int kConnectAttemptMs = 200;
}  // namespace

CSingleInstance::CSingleInstance(QString name, QString folder, QObject* parent)
    : QObject(parent), name_(std::move(name)), folder_(std::move(folder)) {
  if (folder_.isEmpty()) {
    folder_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  }
}

CSingleInstance::~CSingleInstance() {
  if (server_ != nullptr) server_->close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

QString CSingleInstance::LockPath() const { return folder_ + QLatin1Char('/') + name_ + ".lock"; }
QString CSingleInstance::SocketPath() const {
  return folder_ + QLatin1Char('/') + name_ + ".socket";
}

CSingleInstance::Role CSingleInstance::Claim() {
  if (folder_.isEmpty() || !QDir().mkpath(folder_)) return Role::kFirst;
  const QByteArray lock_path = QFile::encodeName(LockPath());
  const int fd = ::open(lock_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Role::kFirst;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock_fd_ = fd;
    Listen();
    return Role::kFirst;
  }
  ::close(fd);

  // Another station holds the lock: ask it to come to the front. It may still be starting, so
  // its socket is tried for a while.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kConnectPatienceMs) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (socket.waitForConnected(kConnectAttemptMs)) {
      socket.write(kRaiseRequest);
      socket.waitForBytesWritten(kConnectAttemptMs);
      socket.disconnectFromServer();
      break;
    }
    QThread::msleep(50);
  }
  return Role::kSecond;
}

void CSingleInstance::Listen() {
  // The lock is held, so a socket file left behind by a station that crashed is stale.
  QLocalServer::removeServer(SocketPath());
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(SocketPath())) return;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        const QByteArray request = socket->readAll();
        if (request.startsWith("raise") && raise_) raise_();
      });
    }
  });
}

void RaiseStationWindow(QWidget* main_window) {
  if (main_window == nullptr) return;
  if (main_window->isMinimized()) main_window->showNormal();
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr) front = main_window;
  if (front->isMinimized()) front->showNormal();
  front->raise();
  front->activateWindow();
}
