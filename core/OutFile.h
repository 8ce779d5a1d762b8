// Writing a file the technician named (a report, a configuration, a trend recording).
// A regular file is written whole into a temporary file beside it and only then put
// in its place, so a failed write leaves the old file as it was. Anything else at the
// path (a pipe, /dev/null, a terminal) is written into where it stands and never
// replaced; a folder, a socket or a disk device is refused, saying what it is.
// Qt Core and POSIX only: the window and the command line share this one way of
// writing outside files.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace outfile {

class COutFile {
 public:
  explicit COutFile(QString path);
  ~COutFile();  // cancels what was not committed
  COutFile(const COutFile&) = delete;
  COutFile& operator=(const COutFile&) = delete;

  // False with the reason in error().
  bool Open();
  // Where the bytes go once open.
  QFile& device() { return file_; }
  // Everything written reaches its place (false: error(); a regular file is then left
  // as it was).
  bool Commit();
  // Nothing reaches a regular file; a pipe keeps what it was given.
  void Cancel();

  // Why it went wrong, without the target's name: "it is a folder", "cannot create a
  // temporary file in /srv/out (Permission denied)", "No space left on device".
  const QString& error() const { return error_; }
  // Written where it stands (not a regular file).
  bool inPlace() const { return inPlace_; }

 private:
  bool Fail(const QString& why);

  QString path_;
  QString target_;  // the regular file that is replaced (links followed)
  QString temp_;
  QFile file_;
  QString error_;
  bool inPlace_ = false;
  bool open_ = false;
};

// Why `path` cannot be written, or empty when it can. Leaves what is there untouched:
// a pipe is not opened (its reader would see its end), a file not truncated.
QString CannotWrite(const QString& path);
// Whether the path holds a regular file or nothing yet (a file written again and
// again, as a long recording does, must be one).
bool IsFileOrNothing(const QString& path);
// The whole of `bytes` through a COutFile; false with the reason in `error`.
bool WriteWhole(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace outfile
