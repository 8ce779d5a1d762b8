#include "Pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quillonsim {

namespace {

std::string Failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void MakeRaw(termios& t) {
  cfmakeraw(&t);
  cfsetispeed(&t, B1200);
  cfsetospeed(&t, B1200);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | PARENB | PARODD | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

bool OpenPtyLine(PtyLine& out, std::string& error) {
  out = PtyLine{};
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    error = Failed("posix_openpt");
    return false;
  }
  const char* name = nullptr;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
    error = Failed("preparing the pseudo-terminal");
    close(master);
    return false;
  }
  out.devicePath = name;

  // The line discipline that matters is the device side's: set it once here. The
  // settings stay with the terminal while our end is open, even when nobody holds
  // the device side. We do not keep it open ourselves, so that a master closing its
  // port is seen as a hang-up and an exclusive open by the master stays its own.
  const int device = open(name, O_RDWR | O_NOCTTY);
  if (device < 0) {
    error = Failed("opening the device side");
    close(master);
    return false;
  }
  termios t{};
  const bool set = tcgetattr(device, &t) == 0 && (MakeRaw(t), tcsetattr(device, TCSANOW, &t) == 0);
  const std::string why = set ? std::string() : Failed("setting the device side to raw 1200 8O1");
  close(device);
  if (!set) {
    error = why;
    close(master);
    return false;
  }
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  out.master = master;
  return true;
}

void ClosePtyLine(PtyLine& line) {
  if (line.master >= 0) close(line.master);
  line.master = -1;
}

bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = "'" + link + "' exists and is not a symbolic link";
      return false;
    }
    if (unlink(link.c_str()) != 0) {
      error = Failed(("removing the old link '" + link + "'").c_str());
      return false;
    }
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = Failed(("making the link '" + link + "'").c_str());
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return;
  buffer[n] = '\0';
  if (target == buffer) unlink(link.c_str());
}

}  // namespace quillonsim
