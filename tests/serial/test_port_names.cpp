/*
 * Checks how a COM number becomes a device path: DefaultPortPath's fixed table, ResolvePortPath's
 * order of overrides and its default use of the process environment, and StrictPortNumber's
 * parsing of typed names. Fixture tests get their own temporary directory holding two empty files
 * as by-id entries, removed in TearDown. FromMap builds lookups where a missing key yields an
 * empty string.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "PortNames.h"

namespace {

namespace fs = std::filesystem;

// values is moved into the lambda, so the lookup owns its map and outlives the caller's.
PortPathLookup FromMap(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
}

class PortNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    byId_ = fs::temp_directory_path() /
            ("quillon-by-id-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(byId_);
    // Created out of order: the slots follow the names, not the directory order.
    for (const char* name : {"usb-Zeta_Modem-if00-port0", "usb-Acme_HART_Modem_A1-if00-port0"}) {
      // Zeta is created first, yet Acme gets COM13 and Zeta COM14 in DefaultTable: slots follow
      // name order.
      std::ofstream(byId_ / name) << "";
    }
  }
  void TearDown() override { fs::remove_all(byId_); }

  fs::path byId_;
};

TEST_F(PortNamesTest, DefaultTable) {
  const std::string a = (byId_ / "usb-Acme_HART_Modem_A1-if00-port0").string();
  const std::string z = (byId_ / "usb-Zeta_Modem-if00-port0").string();
  // As the cases show: 1–4 are ttyS0–3, 5–8 ttyUSB0–3, 9–12 ttyACM0–3, 13 onward the by-id entries
  // in name order, and empty past the entries or outside 1..16.
  const struct {
    int n;
    std::string path;
  } cases[] = {
      {1, "/dev/ttyS0"},
      {4, "/dev/ttyS3"},
      {5, "/dev/ttyUSB0"},
      {8, "/dev/ttyUSB3"},
      {9, "/dev/ttyACM0"},
      {12, "/dev/ttyACM3"},
      {13, a},
      {14, z},
      {15, ""},
      {16, ""},
      {0, ""},
      {17, ""},
      {-3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultPortPath(c.n, byId_.string()), c.path) << "COM" << c.n;
  }
  // A missing by-id directory leaves COM13 empty rather than failing.
  EXPECT_EQ(DefaultPortPath(13, (byId_ / "absent").string()), "");
}

TEST_F(PortNamesTest, OverridesInOrderOfStrength) {
  const PortNameSources none{FromMap({}), FromMap({}), byId_.string()};
  const PortNameSources all{
      FromMap({{"QUILLON_COM3", "/dev/pts/7"}, {"QUILLON_PORT_DIR", "/run/quillon/ports"}}),
      FromMap({{"COM3", "/dev/ttyUSB9"}, {"COM4", "/dev/ttyUSB8"}}), byId_.string()};
  const PortNameSources settingsOnly{FromMap({}), FromMap({{"COM4", "/dev/ttyUSB8"}}),
                                     byId_.string()};
  const PortNameSources emptyValues{FromMap({{"QUILLON_COM2", ""}, {"QUILLON_PORT_DIR", ""}}),
                                    FromMap({{"COM2", ""}}), byId_.string()};
  const PortNameSources outOfRange{FromMap({{"QUILLON_COM17", "/dev/pts/1"}}), FromMap({}),
                                   byId_.string()};
  const struct {
    const PortNameSources* sources;
    int n;
    std::string path;
  } cases[] = {
      {&none, 2, "/dev/ttyS1"},
      {&all, 3, "/dev/pts/7"},                 // one port's variable beats everything
      {&all, 4, "/run/quillon/ports/COM4"},    // the directory beats the settings
      {&all, 16, "/run/quillon/ports/COM16"},  // ... and the table, even where it has no entry
      {&settingsOnly, 4, "/dev/ttyUSB8"},      // the settings beat the table
      {&settingsOnly, 5, "/dev/ttyUSB0"},
      {&emptyValues, 2, "/dev/ttyS1"},  // empty values count as not set
      {&outOfRange, 17, ""},
      {&all, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolvePortPath(c.n, *c.sources), c.path) << "COM" << c.n;
  }
}

// Each variable is unset right after its check; a failed EXPECT does not return, so the unset
// still runs.
TEST(PortNames, ProcessEnvironmentIsTheDefaultSource) {
  ::setenv("QUILLON_COM7", "/dev/pts/99", 1);
  EXPECT_EQ(ResolvePortPath(7), "/dev/pts/99");
  ::unsetenv("QUILLON_COM7");
  ::setenv("QUILLON_PORT_DIR", "/tmp/ports", 1);
  EXPECT_EQ(ResolvePortPath(7), "/tmp/ports/COM7");
  ::unsetenv("QUILLON_PORT_DIR");
  EXPECT_EQ(PortName(12), "COM12");
}

}  // namespace

// Only 1..16 in any letter case is accepted; a leading zero, sign, space, prefix or trailing text
// gives 0.
TEST(PortNames, TypedNamesAreExactlyCom1ToCom16) {
  const struct {
    const char* name;
    int number;
  } cases[] = {{"COM1", 1},  {"com16", 16}, {"Com7", 7}, {"COM0", 0}, {"COM17", 0}, {"COM03", 0},
               {"COM3x", 0}, {"COM+3", 0},  {"COM", 0},  {"", 0},     {"XCOM3", 0}, {"COM 3", 0}};
  for (const auto& c : cases) EXPECT_EQ(StrictPortNumber(c.name), c.number) << c.name;
}
