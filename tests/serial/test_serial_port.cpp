#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "LinkMessages.h"
#include "PtyPair.h"
#include "SerialPort.h"

namespace {

// Collects what the link reports to the user.
class MessageRecorder {
 public:
  MessageRecorder() {
    old_ = SetLinkMessageHook([this](LinkMessage m) { messages.push_back(m); });
  }
  ~MessageRecorder() { SetLinkMessageHook(old_); }
  std::vector<LinkMessage> messages;

 private:
  LinkMessageHook old_;
};

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PortNameSources Mapping(int n, const std::string& path) {
  return {[n, path](const std::string& key) {
            return key == "QUILLON_COM" + std::to_string(n) ? path : std::string();
          },
          {},
          "/nonexistent"};
}

TEST(SerialPort, OpensWithTheHartLineSettings) {
  PtyPair pty;
  CSerialPort port;
  ASSERT_EQ(port.OpenPath(pty.devicePath()), 1);
  EXPECT_EQ(port.lastError(), PortError::kNone);

  termios tio{};
  ASSERT_EQ(::tcgetattr(port.fd(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), B1200);
  EXPECT_EQ(::cfgetispeed(&tio), B1200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST(SerialPort, OpensByPortNumberThroughTheMapping) {
  PtyPair pty;
  CSerialPort port(Mapping(12, pty.devicePath()));
  ASSERT_EQ(port.Open(12), 1);
  EXPECT_EQ(port.path(), pty.devicePath());
  EXPECT_EQ(port.Open(11), 0);  // closes COM12 first; COM11 maps to nothing here
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.lastError(), PortError::kMissing);
}

// A directory of links, one per port name, as a technician or a simulator run sets
// it up: the lock follows the link to the device, so the line is still held alone.
TEST(SerialPort, PortDirectoryLinksReachTheDevice) {
  PtyPair pty;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quillon-ports-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(pty.devicePath(), dir / "COM2");
  CSerialPort port({[&](const std::string& key) {
                      return key == "QUILLON_PORT_DIR" ? dir.string() : std::string();
                    },
                    {},
                    "/nonexistent"});
  EXPECT_EQ(port.Open(2), 1);
  CSerialPort direct;
  EXPECT_EQ(direct.OpenPath(pty.devicePath()), 0);
  EXPECT_EQ(direct.lastError(), PortError::kBusy);
  EXPECT_EQ(port.Open(3), 0);
  EXPECT_EQ(port.lastError(), PortError::kMissing);
  std::filesystem::remove_all(dir);
}

// Exclusive mode must be dropped at close: a pty outlives our fd, and without it the
// next open by an ordinary user gets EBUSY (the port probe opens every port twice).
// The line settings go back as well: the probe opens every tty of the table, and one
// of them may be a console.
TEST(SerialPort, LeavesTheLineAsItFoundIt) {
  PtyPair pty;
  const int watcher = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watcher, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(watcher, &before), 0);
  ASSERT_NE(::cfgetospeed(&before), B1200);
  int exclusive = -1;
  CSerialPort port;
  ASSERT_EQ(port.OpenPath(pty.devicePath()), 1);
  ASSERT_EQ(::ioctl(watcher, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  port.Close();
  ASSERT_EQ(::ioctl(watcher, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(watcher, &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ::close(watcher);
  EXPECT_EQ(port.OpenPath(pty.devicePath()), 1)
      << PortErrorText(port.lastError()) << " " << port.lastErrno();
}

TEST(SerialPort, PortHeldElsewhereIsBusy) {
  PtyPair pty;
  CSerialPort first;
  ASSERT_EQ(first.OpenPath(pty.devicePath()), 1);

  const std::vector<std::uint8_t> unread = {0xFF, 0xFF, 0x06};
  pty.Send(unread);
  pollfd arrived{first.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 2000), 1);

  CSerialPort second;
  EXPECT_EQ(second.OpenPath(pty.devicePath()), 0);
  EXPECT_EQ(second.lastError(), PortError::kBusy);
  // The failed attempt (root gets past TIOCEXCL) must leave the holder's line alone.
  int exclusive = -1;
  ASSERT_EQ(::ioctl(first.fd(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  int queued = -1;
  ASSERT_EQ(::ioctl(first.fd(), FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 3);

  // Another process, another copy of the program, even with root's rights.
  const int childError = InChild([&] {
    CSerialPort other;
    return other.OpenPath(pty.devicePath()) == 1 ? 100 : static_cast<int>(other.lastError());
  });
  EXPECT_EQ(childError, static_cast<int>(PortError::kBusy));

  first.Close();
  EXPECT_EQ(second.OpenPath(pty.devicePath()), 1);
}

TEST(SerialPort, OpenFailuresAreSilentAndTellWhy) {
  MessageRecorder recorder;
  CSerialPort port;
  EXPECT_EQ(port.OpenPath("/dev/quillon-no-such-port"), 0);
  EXPECT_EQ(port.lastError(), PortError::kMissing);
  EXPECT_EQ(port.lastErrno(), ENOENT);
  EXPECT_EQ(port.OpenPath(""), 0);
  EXPECT_EQ(port.lastError(), PortError::kMissing);
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(recorder.messages.empty());
}

// What a technician outside the dialout group meets.
TEST(SerialPort, PermissionDeniedIsItsOwnCase) {
  PtyPair pty;  // the device side belongs to us, mode 0620
  std::string path = pty.devicePath();
  const bool root = ::geteuid() == 0;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quillon-locked-" + std::to_string(::getpid()));
  if (!root) {
    std::ofstream(file) << "";
    std::filesystem::permissions(file, std::filesystem::perms::none);
    path = file.string();
  }
  const int childError = InChild([&] {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 101;
    CSerialPort port;
    return port.OpenPath(path) == 1 ? 100 : static_cast<int>(port.lastError());
  });
  EXPECT_EQ(childError, static_cast<int>(PortError::kPermissionDenied));
  std::filesystem::remove(file);
}

TEST(SerialPort, RefusedLineSettingsAreReportedAndReleaseTheDevice) {
  MessageRecorder recorder;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quillon-not-a-tty-" + std::to_string(::getpid()));
  std::ofstream(file) << "";
  CSerialPort port;
  EXPECT_EQ(port.OpenPath(file.string()), 0);
  EXPECT_EQ(port.lastError(), PortError::kLineSettings);
  EXPECT_FALSE(port.isOpen());
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0], LinkMessage::kPortFail);
  EXPECT_STREQ(LinkMessageText(recorder.messages[0]), "strPortFail");
  std::filesystem::remove(file);
}

TEST(SerialPort, PtyNeedsNoKeyingAndWritesArriveExactly) {
  PtyPair pty;
  CSerialPort port;
  EXPECT_EQ(port.SetRts(), 0);  // nothing open
  ASSERT_EQ(port.OpenPath(pty.devicePath()), 1);
  EXPECT_FALSE(port.hasModemLines());
  EXPECT_EQ(port.SetRts(), 1);
  EXPECT_EQ(port.ClearRts(), 1);

  std::vector<std::uint8_t> frame(60);
  std::iota(frame.begin(), frame.end(), std::uint8_t{0xC4});  // crosses 0xFF -> 0x00
  frame[10] = '\n';  // no line discipline may touch CR, LF or 0xFF
  frame[11] = '\r';
  ASSERT_EQ(port.Write(frame.data(), frame.size()), 1);
  EXPECT_EQ(pty.Receive(frame.size(), 2000), frame);
  EXPECT_FALSE(port.HasPendingOutput());
}

TEST(SerialPort, WriteAfterHangUpFails) {
  PtyPair pty;
  CSerialPort port;
  ASSERT_EQ(port.OpenPath(pty.devicePath()), 1);
  pty.CloseFarEnd();
  const std::uint8_t byte = 0xFF;
  EXPECT_EQ(port.Write(&byte, 1), 0);
}

}  // namespace
