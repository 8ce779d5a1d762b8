// The real quillon-sim program over its pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Encodings.h"
#include "Frame.h"
#include "SimServer.h"

// Declared for posix_spawn, which passes it on so the simulator gets the test's environment.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Milliseconds to the deadline, clamped at 0: poll treats a negative timeout as wait forever, so a
// deadline that has passed must give 0.
int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// quillon-sim as a child process with pipes on its standard streams.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    // On a failed pipe the constructor returns with pid_ still -1, so Started reports false.
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child keeps only the dup2 copies. If it held in[1] open, closing stdin_ here would never
    // give it end of input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    // argv[0] is the program path, followed by the test's arguments.
    std::vector<std::string> all{QUILLON_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QUILLON_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. If out[1] stayed open here, stdout_ would never reach end
    // of file and Drain would wait out its whole deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }

  ~SimProcess() {
    // Only a child not yet reaped by Wait is killed; waitpid then reaps it.
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool Started() const { return pid_ > 0; }

  // Reads standard output until its first line is complete.
  std::string FirstLine(int timeoutMs = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Stops at the first newline in out_, or when ReadSome times out or meets end of file; any
    // bytes past the newline stay in out_.
    while (out_.find('\n') == std::string::npos && ReadSome(stdout_, out_, deadline)) {
    }
    const auto end = out_.find('\n');
    return end == std::string::npos ? std::string() : out_.substr(0, end);
  }

  // Waits for the exit; the exit status, or -1 on a timeout or a signal.
  int Wait(int timeoutMs = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (status_ < 0) {
      int raw = 0;
      // Polled with WNOHANG every 5 ms until the deadline.
      const pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        // A child ended by a signal gives 128 plus the signal number, for example 137 for SIGKILL.
        // The value is kept in status_, so later calls and the destructor treat the child as
        // reaped.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (MsLeft(deadline) == 0) return -1;
      usleep(5000);
    }
    return status_;
  }

  int Terminate() {
    kill(pid_, SIGTERM);
    return Wait();
  }

  void CloseStdin() {
    close(stdin_);
    // Set to -1 so the destructor does not close it a second time.
    stdin_ = -1;
  }

  // Everything the program wrote to one of its streams, once it has ended.
  std::string AllOutput() { return Drain(stdout_, out_); }
  std::string AllErrors() { return Drain(stderr_, err_); }

 private:
  // Appends one read's worth of bytes. Returns false on a timeout, a poll error, end of file or a
  // read error, and callers treat all of these alike as the end.
  static bool ReadSome(int fd, std::string& into, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, MsLeft(deadline)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Reads for up to five seconds and returns the whole buffer, including whatever FirstLine
  // already read into out_.
  std::string Drain(int fd, std::string& into) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (ReadSome(fd, into, deadline)) {
    }
    return into;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_, err_;
};

// The master's side of the line: the pseudo-terminal's device end.
class Port {
 public:
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. O_NONBLOCK makes
  // read return EAGAIN instead of blocking.
  explicit Port(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool IsOpen() const { return fd_ >= 0; }

  void Write(const Bytes& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until `complete` holds for what has come, or until the time is up. `hungUp`
  // tells whether the other end went away.
  template <class Pred>
  Bytes ReadUntil(Pred complete, int timeoutMs, bool* hungUp = nullptr) {
    Bytes got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!complete(got) && MsLeft(deadline) > 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, MsLeft(deadline)) <= 0) break;
      std::uint8_t buffer[256];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        got.insert(got.end(), buffer, buffer + n);
      } else if (n == 0 || errno != EAGAIN) {
        if (hungUp) *hungUp = true;
        break;
      }
    }
    return got;
  }

 private:
  int fd_;
};

// The frame of an answer: from its delimiter after the preamble to its checksum.
// Empty while incomplete.
Bytes AnswerFrame(const Bytes& got) {
  std::size_t i = 0;
  while (i < got.size() && got[i] == 0xFF) ++i;
  // After the 0xFF preamble, 0x06 marks a short answer with one address byte and 0x86 a long one
  // with five.
  if (i + 3 > got.size() || (got[i] != 0x06 && got[i] != 0x86)) return {};
  const std::size_t address = got[i] == 0x86 ? 5 : 1;
  const std::size_t countAt = i + 1 + address + 1;
  if (countAt >= got.size()) return {};
  // Example: a short answer puts its count at index 3 past the delimiter. With a count of 14, the
  // frame ends at 3 + 1 + 14 + 1 = 19 bytes.
  const std::size_t end = countAt + 1 + got[countAt] + 1;
  if (end > got.size()) return {};
  return Bytes(got.begin() + static_cast<long>(i), got.begin() + static_cast<long>(end));
}

// Ten preamble bytes, the short delimiter 0x02, address 0x80, command 0 and count 0. The checksum
// is 0x02 ^ 0x80 ^ 0x00 ^ 0x00 = 0x82, and two trailing 0xFF follow.
const Bytes kCommand0 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0x02, 0x80, 0x00, 0x00, 0x82, 0xFF, 0xFF};

Bytes LongRequest(const Bytes& address, std::uint8_t command) {
  Bytes frame(10, 0xFF);
  frame.push_back(0x82);
  frame.insert(frame.end(), address.begin(), address.end());
  frame.push_back(command);
  frame.push_back(0);
  // XOR runs from the delimiter at index 10 through the zero count; the preamble is left out.
  frame.push_back(hartframe::XorChecksum(frame.data() + 10, frame.size() - 10));
  frame.push_back(0xFF);
  frame.push_back(0xFF);
  return frame;
}

Bytes Ask(Port& port, const Bytes& request) {
  port.Write(request);
  // Waits up to 3 s and returns an empty frame if no complete one arrives.
  return AnswerFrame(port.ReadUntil([](const Bytes& b) { return !AnswerFrame(b).empty(); }, 3000));
}

TEST(SimProgram, HelpVersionAndBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  // An empty expected text always matches, since find of an empty string returns 0.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: quillon-sim", ""},
      {{"-h"}, 0, "--bad-checksum", ""},
      {{"--version"}, 0, "quillon-sim ", ""},
      {{"--frobnicate"}, 2, "", "unknown option '--frobnicate'"},
      {{"--devices=0,0"}, 2, "", "invalid value '0,0' for --devices"},
      {{"--bad-checksum=often"}, 2, "", "--bad-checksum"},
      {{"--sensor"}, 2, "", "needs a value"},
      {{"--no-delay=1"}, 2, "", "takes no value"},
  };
  for (const auto& c : cases) {
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.Started());
    EXPECT_EQ(sim.Wait(), c.status) << c.args[0];
    EXPECT_NE(sim.AllOutput().find(c.out), std::string::npos) << c.args[0];
    EXPECT_NE(sim.AllErrors().find(c.err), std::string::npos) << c.args[0];
  }
}

TEST(SimProgram, AnswersOverThePseudoTerminalAcrossReopens) {
  SimProcess sim({"--steady"});
  ASSERT_TRUE(sim.Started());
  // The simulator prints the pseudo-terminal's path as its first line of output.
  const std::string path = sim.FirstLine();
  ASSERT_FALSE(path.empty());

  Bytes address;
  {
    Port port(path);
    ASSERT_TRUE(port.IsOpen()) << path;
    const Bytes frame = Ask(port, kCommand0);
    ASSERT_EQ(frame.size(), 19u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), (Bytes{0x06, 0x80, 0x00, 14, 0x00, 0x20}));
    // XOR over a frame including its checksum byte is 0 exactly when the checksum matches.
    EXPECT_EQ(hartframe::XorChecksum(frame.data(), frame.size()), 0);
    // The long address is put together from data bytes of the answer, with 0x80 set on the first.
    // It must equal the address the engine tests expect.
    address = {static_cast<std::uint8_t>(frame[7] | 0x80), frame[8], frame[15], frame[16],
               frame[17]};
    EXPECT_EQ(address, (Bytes{0xA6, 0x08, 0x5A, 0x00, 0x01}));
  }
  // A master opens the port for each batch: the line must serve the next opening too.
  Port again(path);
  ASSERT_TRUE(again.IsOpen());
  const Bytes pv = Ask(again, LongRequest(address, 1));
  // 16 bytes for a long answer: delimiter, five address bytes, command and count, then two status
  // bytes, a byte expected to be 32 and a four-byte float from index 11, then the checksum.
  ASSERT_EQ(pv.size(), 16u);
  EXPECT_EQ(hartframe::XorChecksum(pv.data(), pv.size()), 0);
  EXPECT_EQ(pv[10], 32);
  EXPECT_FLOAT_EQ(FloatFromWire(&pv[11]), 45.0f);

  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(SimProgram, BadChecksumOnTheFirstAttemptThenAGoodOne) {
  SimProcess sim({"--no-delay", "--bad-checksum"});
  const std::string path = sim.FirstLine();
  Port port(path);
  ASSERT_TRUE(port.IsOpen()) << path;
  const Bytes first = Ask(port, kCommand0);
  ASSERT_EQ(first.size(), 19u);
  EXPECT_NE(hartframe::XorChecksum(first.data(), first.size()), 0);
  // The retransmission on the same port gets a good checksum.
  const Bytes second = Ask(port, kCommand0);
  ASSERT_EQ(second.size(), 19u);
  EXPECT_EQ(hartframe::XorChecksum(second.data(), second.size()), 0);
}

TEST(SimProgram, SilentDeviceAndDeviceAtAnotherAddressSayNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-delay", "--silent"}, {"--no-delay", "--devices=3"}}) {
    SimProcess sim(args);
    Port port(sim.FirstLine());
    ASSERT_TRUE(port.IsOpen());
    port.Write(kCommand0);
    // Not a single byte may arrive within 1 s; args[1] names the case in the failure message.
    EXPECT_TRUE(port.ReadUntil([](const Bytes& b) { return !b.empty(); }, 1000).empty()) << args[1];
  }
}

TEST(SimProgram, HangsUpAfterItsAnswers) {
  SimProcess sim({"--no-delay", "--hang-up=1"});
  Port port(sim.FirstLine());
  ASSERT_TRUE(port.IsOpen());
  EXPECT_EQ(Ask(port, kCommand0).size(), 19u);
  port.Write(kCommand0);
  bool hungUp = false;
  // The second request gets no answer: the read ends on the hang-up with nothing read.
  EXPECT_TRUE(port.ReadUntil([](const Bytes& b) { return !b.empty(); }, 3000, &hungUp).empty());
  EXPECT_TRUE(hungUp);
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(SimProgram, LinkLivesAsLongAsTheSimulatorAndEndOfInputEndsIt) {
  // The process id keeps this link name apart from other runs that share the temp directory.
  const std::string link = testing::TempDir() + "quillon-sim-link-" + std::to_string(getpid());
  SimProcess sim({"--link", link, "--exit-on-eof"});
  const std::string path = sim.FirstLine();
  ASSERT_FALSE(path.empty());
  char target[256] = {};
  // readlink does not terminate its result, so the zeroed buffer and the size - 1 limit leave a
  // terminator for the comparison.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(path, target);
  // Closing the simulator's standard input is the end of input that --exit-on-eof waits for.
  sim.CloseStdin();
  EXPECT_EQ(sim.Wait(), 0);
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link is removed at the end";
}

// The same device served in-process on a thread of its own, for tests that want to
// look at it afterwards.
TEST(SimProgram, ServesInProcessUntilStopped) {
  quillonsim::SimOptions options;
  std::string error;
  ASSERT_TRUE(quillonsim::ParseOptions({"--no-delay", "--devices=0,1"}, options, error));
  quillonsim::CSimServer server(options);
  ASSERT_TRUE(server.Open(error)) << error;
  server.Start();
  {
    Port port(server.DevicePath());
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(Ask(port, kCommand0).size(), 19u);
    Bytes toOne = kCommand0;
    // Byte 11 is the address and byte 14 the checksum, recomputed as 0x02 ^ 0x81 ^ 0x00 ^ 0x00 =
    // 0x83.
    toOne[11] = 0x81;
    toOne[14] = 0x83;
    const Bytes second = Ask(port, toOne);
    ASSERT_EQ(second.size(), 19u);
    // Byte 17 is the last long-address byte: 0x01 for the device at 0 and 0x02 for the one at 1.
    EXPECT_EQ(second[17], 0x02) << "the second device has the next id";
  }
  EXPECT_EQ(server.Join(), quillonsim::CSimServer::End::kStopped);
  // Answers counts both replies, one from each device.
  EXPECT_EQ(server.Line().Answers(), 2);
}

}  // namespace
