// The history file on this computer: several programs making a new file at once all
// open it; another program's database at the path is refused and left as it was; a
// disk that runs full is called full.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "DeviceHistory.h"

// environ is handed to posix_spawn so that each child starts with the test's own environment.
extern char** environ;

using namespace records;

namespace {

// Builds a locator that names a SQLite file by its path alone. Every other field keeps its
// default.
DatabaseLocator FileAt(const QString& path) {
  DatabaseLocator where;
  where.path = path;
  return where;
}

// Programs that each open `path` the moment their standard input ends; the exit
// status and what each said.
std::vector<std::pair<int, std::string>> OpenAtOnce(const QString& path, int programs) {
  // Each child runs this same test program with --open-history and the file. Its exit status and
  // its standard error are what the caller checks.
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  const std::string file = path.toStdString();
  // One shared pipe supplies the standard input of every child. Closing its write end gives all
  // the children end of input at the same moment. O_CLOEXEC keeps the pipe's ends from leaking,
  // while dup2 in the file actions gives each child a copy that survives exec.
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return {};
  struct Child {
    pid_t pid;
    int err;
  };
  std::vector<Child> children;
  for (int i = 0; i < programs; ++i) {
    int err[2];
    // Each child gets its own pipe for standard error. If a pipe cannot be made, the loop stops
    // and fewer children run than were asked for.
    if (::pipe2(err, O_CLOEXEC) != 0) break;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, go[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> args{self, "--open-history", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    children.push_back({pid, err[0]});
  }
  ::close(go[0]);
  // Every program has started and waits: the end of their input lets them all go.
  ::usleep(300000);
  ::close(go[1]);
  std::vector<std::pair<int, std::string>> out;
  // Standard error is read to its end before waitpid. A child that writes a lot therefore cannot
  // block on a full pipe while the parent waits for it.
  for (const Child& c : children) {
    std::string said;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(c.err, buffer, sizeof buffer)) > 0) said.append(buffer, n);
    ::close(c.err);
    int status = -1;
    ::waitpid(c.pid, &status, 0);
    // A child killed by a signal reports -1, which fails the caller's check for 0.
    out.emplace_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1, said);
  }
  return out;
}

TEST(SqliteOpening, SixProgramsMakingANewFileAtOnceAllOpenIt) {
  QTemporaryDir dir;
  // Each of the twelve trials uses a new folder, so every trial races six programs to create a
  // file that does not yet exist.
  for (int trial = 0; trial < 12; ++trial) {
    const QString path = dir.filePath(QStringLiteral("t%1/history.sqlite").arg(trial));
    QDir().mkpath(QFileInfo(path).absolutePath());
    for (const auto& [status, said] : OpenAtOnce(path, 6))
      ASSERT_EQ(status, 0) << "trial " << trial << ": " << said;
  }
}

// Holds the bytes and the modification time in nanoseconds. Both must be unchanged for a refused
// file to count as left as it was.
struct FileState {
  QByteArray bytes;
  qint64 modifiedNs = 0;
  bool operator==(const FileState&) const = default;
};
// A file that cannot be read or stat'ed leaves the bytes empty and the time at zero.
FileState StateOf(const QString& path) {
  QFile f(path);
  FileState s;
  if (f.open(QIODevice::ReadOnly)) s.bytes = f.readAll();
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0)
    s.modifiedNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  return s;
}

// Two files must be refused with words that say why: a real SQLite database holding an unrelated
// table, and 4096 bytes of text. Neither file may change or gain a write-ahead log beside it.
TEST(SqliteOpening, AnotherProgramsFileIsRefusedAndLeftAsItWas) {
  QTemporaryDir dir;
  const QString foreign = dir.filePath(QStringLiteral("foreign.sqlite"));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
    db.setDatabaseName(foreign);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)")));
    ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO customers (name) VALUES ('Orlenby')")));
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("maker"));
  const QString text = dir.filePath(QStringLiteral("notes.sqlite"));
  {
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
  }
  struct Case {
    QString path;
    QString says;
  } cases[] = {
      {foreign, QStringLiteral("another program's database (tables customers)")},
      {text, QStringLiteral("not a database")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const FileState before = StateOf(c.path);
    CDeviceHistory h;
    const Status opened = h.Open(FileAt(c.path));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(opened.error.contains(c.says)) << opened.error.toStdString();
    EXPECT_EQ(StateOf(c.path), before);
    // A -wal file beside the path would show that the refused file was opened for writing.
    EXPECT_FALSE(QFileInfo::exists(c.path + QStringLiteral("-wal")));
  }
  // An empty file, as a technician may make one to choose the name, becomes ours.
  const QString empty = dir.filePath(QStringLiteral("empty.sqlite"));
  QFile(empty).open(QIODevice::WriteOnly);
  CDeviceHistory h;
  EXPECT_TRUE(h.Open(FileAt(empty)));
}

// A file system of a few hundred kilobytes of our own (root only).
class TinyDisk {
 public:
  // Mounting needs root. Without root, or without the temporary folder, mounted_ stays false and
  // the test skips.
  TinyDisk() {
    if (::geteuid() != 0 || !dir_.isValid()) return;
    mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0,
                       "size=384k") == 0;
  }
  // The unmount runs in the destructor body, before dir_ is destroyed and removes the folder.
  // MNT_DETACH lets it succeed even if something still has files open there.
  ~TinyDisk() {
    if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  bool mounted_ = false;
};

TEST(SqliteOpening, AFullDiskIsCalledFull) {
  TinyDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small file system";
  CDeviceHistory h;
  ASSERT_TRUE(h.Open(FileAt(disk.path() + QStringLiteral("/history.sqlite"))));
  ChangeRecord c;
  c.device = {0x26, 0x2608, 0x5A0001, QStringLiteral("TT101")};
  c.field = QStringLiteral("message");
  // Each record carries 8000 characters. Two hundred tries add up to about 1.6 million characters,
  // well beyond the 384k file system, so the disk fills before the loop ends.
  c.newValue = QString(8000, QLatin1Char('m'));
  Status status;
  std::size_t recorded = 0;
  // recorded counts the changes that went in before the first refusal, and the later read must
  // find exactly that many.
  for (; recorded < 200; ++recorded)
    if (!(status = h.RecordChange(c))) break;
  ASSERT_FALSE(status.ok()) << "the disk never ran full";
  EXPECT_TRUE(status.error.contains(QLatin1String("the disk is full"))) << status.error.toStdString();
  // The error must name the full disk rather than pass on SQLite's general I/O wording.
  EXPECT_FALSE(status.error.contains(QLatin1String("disk I/O error"))) << status.error.toStdString();
  // Every record said to be kept is there; the one refused is not.
  const auto kept = h.Changes({});
  ASSERT_TRUE(kept.ok()) << kept.status.error.toStdString();
  EXPECT_EQ(kept.value.size(), recorded);
}

}  // namespace
