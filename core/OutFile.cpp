#include "OutFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace outfile {

namespace {

QString Errno(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// What stands at a path that is not a regular file, in words; empty for what is
// written in place (a pipe, a character device such as /dev/null or a terminal).
QString Refused(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("it is a folder");
  if (S_ISBLK(mode)) return QStringLiteral("it is a disk device, which is never written");
  if (S_ISSOCK(mode)) return QStringLiteral("it is a socket, not a file");
  if (S_ISFIFO(mode) || S_ISCHR(mode)) return {};
  return QStringLiteral("it is not a regular file");
}

// The folder a regular file is written into, the name it ends in (links followed).
QString TargetOf(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink()) {
    const QString to = info.symLinkTarget();
    if (!to.isEmpty()) return to;
  }
  return info.absoluteFilePath();
}

}  // namespace

COutFile::COutFile(QString path) : path_(std::move(path)) {}

COutFile::~COutFile() {
  if (open_) Cancel();
}

bool COutFile::Fail(const QString& why) {
  error_ = why;
  return false;
}

bool COutFile::Open() {
  if (path_.isEmpty()) return Fail(QStringLiteral("no file named"));
  const QByteArray native = QFile::encodeName(path_);
  struct stat st {};
  if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (const QString why = Refused(st.st_mode); !why.isEmpty()) return Fail(why);
    // A pipe nobody reads would hold the program for ever: it is refused instead.
    const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      const int e = errno;
      if (e == ENXIO && S_ISFIFO(st.st_mode))
        return Fail(QStringLiteral("it is a pipe that no program reads"));
      return Fail(Errno(e));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      return Fail(file_.errorString());
    }
    inPlace_ = open_ = true;
    return true;
  }
  target_ = TargetOf(path_);
  const QString folder = QFileInfo(target_).absolutePath();
  if (!QFileInfo(folder).isDir())
    return Fail(QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder)));
  // The same name pattern a crashed earlier save left: the trend file's clean-up finds it.
  QByteArray pattern = QFile::encodeName(target_) + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return Fail(QStringLiteral("cannot create a temporary file in %1 (%2)")
                    .arg(QDir::toNativeSeparators(folder), Errno(errno)));
  temp_ = QFile::decodeName(pattern);
  // The file keeps its permissions; a new one gets what the umask allows.
  struct stat old {};
  mode_t mode;
  if (::stat(QFile::encodeName(target_).constData(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  if (!file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    ::unlink(pattern.constData());
    temp_.clear();
    return Fail(file_.errorString());
  }
  open_ = true;
  return true;
}

bool COutFile::Commit() {
  if (!open_) return Fail(error_.isEmpty() ? QStringLiteral("not open") : error_);
  // A write that failed on the way (a full disk) left its error on the file.
  const bool flushed = file_.flush();
  QString why = flushed && file_.error() == QFileDevice::NoError ? QString() : file_.errorString();
  if (why.isEmpty() && !inPlace_ && ::fdatasync(file_.handle()) != 0) why = Errno(errno);
  file_.close();
  open_ = false;
  if (inPlace_) return why.isEmpty() || Fail(why);
  const QByteArray temp = QFile::encodeName(temp_);
  if (why.isEmpty() && ::rename(temp.constData(), QFile::encodeName(target_).constData()) != 0)
    why = QStringLiteral("cannot put the file in place (%1)").arg(Errno(errno));
  if (!why.isEmpty()) {
    ::unlink(temp.constData());
    return Fail(why);
  }
  return true;
}

void COutFile::Cancel() {
  if (!open_) return;
  file_.close();
  open_ = false;
  if (!inPlace_ && !temp_.isEmpty()) ::unlink(QFile::encodeName(temp_).constData());
}

QString CannotWrite(const QString& path) {
  if (path.isEmpty()) return QStringLiteral("no file named");
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (QString why = Refused(st.st_mode); !why.isEmpty()) return why;
    if (::access(native.constData(), W_OK) != 0) return Errno(errno);
    return {};
  }
  COutFile probe(path);
  if (!probe.Open()) return probe.error();
  probe.Cancel();
  return {};
}

bool IsFileOrNothing(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode);
}

bool WriteWhole(const QString& path, const QByteArray& bytes, QString* error) {
  COutFile file(path);
  const bool ok = file.Open() && file.device().write(bytes) == bytes.size() && file.Commit();
  if (!ok && error) *error = file.error().isEmpty() ? file.device().errorString() : file.error();
  return ok;
}

}  // namespace outfile
