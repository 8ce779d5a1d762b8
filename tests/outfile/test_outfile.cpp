// Files the technician names: a regular file is replaced whole or not at all, a pipe
// or a device is written where it stands and stays what it is, anything else is
// refused in words. The same writer under quillon-cli's --out.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CliProcess.h"
#include "OutFile.h"

namespace {

using clitest::Cli;
using clitest::ReadFile;
using clitest::Sim;
using clitest::TempDir;
using clitest::WriteFile;

// lstat does not follow links, so a symlink reports S_IFLNK rather than its target's type; a
// missing path gives 0, which matches no S_IF* value.
mode_t TypeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// What a pipe's reader, opened before the writer, has been given once the writer is done.
std::string Drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Each poll waits up to two seconds, and a timeout or error ends the loop, so a writer that
    // never closes costs at most two seconds past its last byte.
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read of 0 means every writer has closed the pipe; -1 also stops, keeping only what arrived
    // before.
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Lists every entry of the directory except keep, so an empty result means no temporary file was
// left beside the target.
std::vector<std::string> LeftOver(const TempDir& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename() != keep) names.push_back(e.path().filename().string());
  return names;
}

TEST(OutFile, APipeWithAReaderIsWrittenIntoAndStaysAPipe) {
  TempDir dir;
  const std::string fifo = dir / "report.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening the read end first, non-blocking so the open does not wait for a writer, gives the
  // pipe a reader; the next test shows that without one the write is refused.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(outfile::CannotWrite(Q(fifo)), QString());
  outfile::COutFile out(Q(fifo));
  ASSERT_TRUE(out.Open()) << out.error().toStdString();
  // In place means the bytes go into the pipe itself, not into a temporary file renamed over it,
  // which would replace the pipe with a regular file.
  EXPECT_TRUE(out.inPlace());
  out.device().write("through the pipe\n");
  ASSERT_TRUE(out.Commit()) << out.error().toStdString();
  EXPECT_EQ(Drain(reader), "through the pipe\n");
  ::close(reader);
  EXPECT_EQ(TypeOf(fifo), S_IFIFO);
  EXPECT_EQ(LeftOver(dir, "report.pdf"), std::vector<std::string>{});
}

TEST(OutFile, APipeThatNobodyReadsIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir / "out.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  QString why;
  EXPECT_FALSE(outfile::WriteWhole(Q(fifo), "x", &why));
  // The one-second bound checks that the refusal does not block waiting for a reader to appear.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(why, QStringLiteral("it is a pipe that no program reads"));
  EXPECT_EQ(TypeOf(fifo), S_IFIFO);
}

TEST(OutFile, ACharacterDeviceIsWrittenIntoAndStaysADevice) {
  TempDir dir;
  // Root makes a null device of the test's own, so the machine's /dev/null is never at
  // stake; anyone else cannot replace /dev/null in any case.
  std::string device = "/dev/null";
  if (::geteuid() == 0) {
    device = dir / "null";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  }
  QString why;
  EXPECT_TRUE(outfile::WriteWhole(Q(device), "nothing kept", &why)) << why.toStdString();
  EXPECT_EQ(TypeOf(device), S_IFCHR);
  // Only the device made inside the temporary directory can be checked for leftovers; /dev/null's
  // folder is not the test's.
  if (::geteuid() == 0) {
    EXPECT_EQ(LeftOver(dir, "null"), std::vector<std::string>{});
  }
}

TEST(OutFile, WhatCannotBeWrittenIsRefusedNamingWhy) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_directories(dir / "locked");
  // Root passes every permission: a folder of the process table takes no file either.
  const bool root = ::geteuid() == 0;
  const std::string lockedFolder = root ? "/proc" : dir / "locked";
  // Mode 0500 removes write permission, so no temporary file can be created inside; root ignores
  // permissions, hence /proc for root.
  if (!root) ::chmod(lockedFolder.c_str(), 0500);
  struct Case {
    std::string path;
    QString why;
  } cases[] = {
      {dir / "folder", QStringLiteral("it is a folder")},
      {dir / "missing/out.pdf",
       QStringLiteral("the folder %1 does not exist").arg(Q(dir / "missing"))},
      {lockedFolder + "/out.pdf",
       QStringLiteral("cannot create a temporary file in %1 (").arg(Q(lockedFolder))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // startsWith is used because the locked-folder message continues after "(" with the system's
    // own reason.
    EXPECT_TRUE(outfile::CannotWrite(Q(c.path)).startsWith(c.why))
        << outfile::CannotWrite(Q(c.path)).toStdString();
    QString why;
    EXPECT_FALSE(outfile::WriteWhole(Q(c.path), "x", &why));
    EXPECT_TRUE(why.startsWith(c.why)) << why.toStdString();
  }
  // Restoring write permission lets TempDir remove the folder afterwards.
  if (!root) ::chmod(lockedFolder.c_str(), 0700);
}

TEST(OutFile, ARegularFileIsReplacedWholeKeepingItsPermissionsAndLinks) {
  TempDir dir;
  const std::string file = dir / "tt101.json";
  WriteFile(file, "old");
  ::chmod(file.c_str(), 0640);
  const std::string link = dir / "latest.json";
  std::filesystem::create_symlink(file, link);

  // A write given up leaves the old file and no temporary one.
  {
    // Opening through the symlink and then cancelling must leave the target untouched; "half"
    // never reaches it.
    outfile::COutFile out(Q(link));
    ASSERT_TRUE(out.Open());
    out.device().write("half");
    out.Cancel();
  }
  EXPECT_EQ(ReadFile(file), "old");

  QString why;
  ASSERT_TRUE(outfile::WriteWhole(Q(link), "new", &why)) << why.toStdString();
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(TypeOf(link), S_IFLNK);
  struct stat st {};
  // stat follows the link, so this checks the file that was replaced, which kept its 0640 mode.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The symlink survives as a link and no temporary file remains beside the target.
  EXPECT_EQ(LeftOver(dir, "tt101.json"), std::vector<std::string>{"latest.json"});
  // True for a regular file and for a path that does not exist yet; false for a folder.
  EXPECT_TRUE(outfile::IsFileOrNothing(Q(file)));
  EXPECT_TRUE(outfile::IsFileOrNothing(Q(dir / "none")));
  EXPECT_FALSE(outfile::IsFileOrNothing(Q(dir.path())));
}

// --- under quillon-cli --------------------------------------------------------------

TEST(OutFileCli, ConfigIntoAPipeWritesThroughItAndLeavesIt) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  TempDir dir;
  const std::string fifo = dir / "config.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string got;
  // Polls every 100 ms for up to 60 s. Before the tool opens the pipe, a non-blocking read returns
  // 0 because there is no writer yet, so a 0 ends the loop only once some data has arrived.
  std::thread read([&] {
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{reader, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      if (n == 0 && !got.empty()) break;  // the writer closed
    }
  });
  const auto run = cli({"--port", sim.path(), "config", "--out", fifo});
  // Joining before closing keeps the read end open for the whole run, so the tool finds a reader.
  read.join();
  ::close(reader);
  EXPECT_EQ(run.status, 0) << run.err;
  // Only the tag is checked, which is enough to show that the configuration went through the pipe.
  EXPECT_NE(got.find("\"tag\": \"TT101\""), std::string::npos) << got;
  EXPECT_EQ(TypeOf(fifo), S_IFIFO);
}

TEST(OutFileCli, ReportAndRecordSayWhyTheirFileCannotBeWritten) {
  Cli cli;
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  const bool root = ::geteuid() == 0;
  const std::string locked = root ? "/proc" : dir / "locked";
  if (!root) {
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
  }
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"report", "--out", dir / "folder"}, "it is a folder"},
      {{"report", "--out", locked + "/r.pdf"}, "cannot create a temporary file in " + locked},
      {{"record", "--count", "1", "--out", dir / "folder"}, "it is a folder"},
      {{"record", "--count", "1", "--out", locked + "/t.tdd"},
       "cannot create a temporary file in " + locked},
  };
  for (const Case& c : cases) {
    // Each case expects a non-zero status and the plain-words reason on stderr for the named --out
    // path.
    std::vector<std::string> args{"--port", "COM9"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = cli(args);
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The reason must be given in the tool's own words, not as a raw "Permission denied on"
    // message.
    EXPECT_EQ(run.err.find("Permission denied on"), std::string::npos) << run.err;
  }
  // Naming a folder as --out must leave it a folder.
  EXPECT_EQ(TypeOf(dir / "folder"), S_IFDIR);
  // Restoring write permission lets TempDir clean up.
  if (!root) ::chmod(locked.c_str(), 0700);
}

}  // namespace
