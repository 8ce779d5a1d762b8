// Every program of the tool answers --version with its name and the version, on
// standard output, at once and without a display, a port or a language file.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Answer {
  int status = -1;
  std::string out;
};

Answer RunProgram(const std::string& command) {
  Answer a;
  // No display: the window program must answer before it looks for one.
  FILE* pipe = popen(("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " + command +
                      " 2>/dev/null")
                         .c_str(),
                     "r");
  if (!pipe) return a;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) a.out += buffer.data();
  const int raw = pclose(pipe);
  a.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return a;
}

TEST(Version, EveryProgramAnswersIt) {
  const struct {
    const char* path;
    const char* name;
  } programs[] = {{QUILLON_CLI_PATH, "quillon-cli"},
                  {QUILLON_SIM_PATH, "quillon-sim"},
                  {QUILLON_WINDOW_PATH, "quillon"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    const Answer a = RunProgram(std::string(p.path) + " --version");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, std::string(p.name) + " " + QUILLON_VERSION + "\n");
  }
}

TEST(Version, TheCommandLineStillReadsTheDevicesVersionAsACommand) {
  // 'version' (no dashes) is the device's software version: it needs a port.
  const Answer a = RunProgram(std::string(QUILLON_CLI_PATH) + " --port /nonexistent/tty version");
  EXPECT_EQ(a.status, 3);
}

}  // namespace
