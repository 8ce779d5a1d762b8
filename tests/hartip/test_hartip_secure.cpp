// HART-IP version 2 over loopback against the simulator's server, on TCP (TLS) and UDP
// (DTLS): the key files, the version policy and what the tool says when a secured
// session cannot be opened. The sockets and the handshakes are real; the engine's
// timers run on virtual time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Batches.h"
#include "HartIpLink.h"
#include "HartProtocol.h"
#include "SimHartIp.h"
#include "SimOptions.h"
#include "Target.h"
#include "VirtualEventLoop.h"

namespace {

using namespace std::chrono_literals;

constexpr char kKey[] = "00112233445566778899aabbccddeeff";
constexpr char kOtherKey[] = "ffeeddccbbaa99887766554433221100";

class KeyDir {
 public:
  KeyDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-keys-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~KeyDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A key file with `lines`, readable by its owner alone unless `mode` says otherwise.
  std::string Write(const std::string& name, const std::string& lines, mode_t mode = 0600) {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << lines;
    ::chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::string path_;
};

class HartIpSecureTest : public ::testing::TestWithParam<bool> {
 protected:
  bool tcp() const { return GetParam(); }

  // The simulator's server with its own key file and options.
  void StartServer(const std::string& serverKey, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--hart-ip=0", "--steady"};
    if (!serverKey.empty()) args.push_back("--hart-ip-key-file=" + keys.Write("server.key", serverKey));
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    ASSERT_TRUE(quillonsim::ParseOptions(args, options, error)) << error;
    server = std::make_unique<quillonsim::CSimHartIp>(options);
    ASSERT_TRUE(server->Open(error)) << error;
    server->Start();
    links.SetTarget({"127.0.0.1", server->port(), tcp()});
    HartIpTiming timing;
    timing.connectTimeoutMs = 1500;
    links.SetTiming(timing);
    links.SetTrace([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(traceMutex);
      trace += line + "\n";
    });
  }

  // The client's key file; no text: no credentials.
  void UseKey(const std::string& text, bool allowVersion1 = false) {
    HartIpSecurity security;
    security.allowVersion1 = allowVersion1;
    if (!text.empty()) {
      auto credentials = std::make_shared<hartip::Credentials>();
      std::string error;
      EXPECT_TRUE(hartip::ReadKeyFile(keys.Write("client.key", text), *credentials, error)) << error;
      security.credentials = credentials;
    }
    links.SetSecurity(security);
  }

  int Run(int command) {
    int ok = -1;
    hart.StartCommand(target, command, [&ok](int result, std::uint8_t) { ok = result; });
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (ok < 0 && std::chrono::steady_clock::now() < end) {
      loop.AdvanceBy(0);
      std::this_thread::sleep_for(1ms);
    }
    hart::TakeIdentity(target, hart.lastReply());  // as a runner does
    return ok;
  }

  bool Get() {
    for (int c : batches::kGet)
      if (Run(c) != 1) return false;
    return true;
  }

  std::string Said() const { return HartIpErrorText(links.target(), links.lastOpen()); }
  std::string Trace() {
    std::lock_guard<std::mutex> lock(traceMutex);
    return trace;
  }

  // The trace outlives the engine, whose closing session still writes to it.
  std::mutex traceMutex;
  std::string trace;
  KeyDir keys;
  quillonsim::SimOptions options;
  std::unique_ptr<quillonsim::CSimHartIp> server;
  CVirtualEventLoop loop;
  CHartIpLinkFactory links{&loop};
  hart::Target target;  // whom Run sends to
  CHartProtocol hart{loop, &links};
};

const std::string kServerKey = std::string("identity quillon-test\nkey ") + kKey + "\n";

// The right key reads the device through a secured session; the trace shows the session
// messages and the handshake, and never the key.
TEST_P(HartIpSecureTest, RightKeyReadsTheDevice) {
  StartServer(kServerKey);
  UseKey(std::string("identity quillon-test\nkey ") + kKey + "\n");
  ASSERT_EQ(hart.OpenPort(1), 1) << Said();
  EXPECT_EQ(links.lastOpen().version, 2);
  EXPECT_EQ(links.lastOpen().pskForm, hartip::PskForm::kRaw);
  EXPECT_EQ(links.lastOpen().suite, std::string(tcp() ? "TLSv1.2" : "DTLSv1.2") + " PSK-AES128-GCM-SHA256");
  ASSERT_TRUE(Get());
  EXPECT_EQ(hart.record.longAddress[0] & 0x3F, 0x26);
  EXPECT_EQ(server->SecuredSessions(), 1);
  EXPECT_EQ(server->LockedVersion(), 2);
  hart.ClosePort();
  const std::string t = Trace();
  EXPECT_NE(t.find("sent session initiate request v2"), std::string::npos) << t;
  EXPECT_NE(t.find("received session initiate response v2"), std::string::npos) << t;
  EXPECT_NE(t.find("handshake: done, "), std::string::npos) << t;
  EXPECT_NE(t.find("sent session close request v2"), std::string::npos) << t;
  EXPECT_EQ(t.find(kKey), std::string::npos) << "the trace quotes the key";
}

// A wrong key, an unknown identity and a suite the server does not take are refused in
// words; the key is never part of them.
TEST_P(HartIpSecureTest, RefusedHandshakesSayWhy) {
  const struct {
    const char* what;
    std::string clientKey;
    std::vector<std::string> server;
    hartip::SecureFailure failure;
    const char* words;
  } cases[] = {
      {"wrong key", std::string("identity quillon-test\npsk-form raw\nkey ") + kOtherKey + "\n", {},
       // DTLS drops a record that does not decrypt: the handshake goes silent.
       tcp() ? hartip::SecureFailure::kWrongKey : hartip::SecureFailure::kTimeOut,
       tcp() ? "wrong key: the gateway's key for identity quillon-test differs"
             : "the handshake got no answer in time (over UDP a wrong key shows this way"},
      {"unknown identity", std::string("identity stranger\nkey ") + kKey + "\n", {},
       hartip::SecureFailure::kUnknownIdentity, "the gateway knows no identity stranger"},
      {"suite mismatch", std::string("identity quillon-test\nkey ") + kKey + "\n",
       {"--hart-ip-suites=PSK-AES256-GCM-SHA384"}, hartip::SecureFailure::kSuiteMismatch,
       "no cipher suite in common"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    options = {};
    StartServer(kServerKey, c.server);
    UseKey(c.clientKey);
    EXPECT_EQ(hart.OpenPort(1), 0);
    EXPECT_EQ(links.lastOpen().error, HartIpError::kSecurity) << Said();
    EXPECT_EQ(links.lastOpen().secure, c.failure) << Said();
    EXPECT_NE(Said().find(c.words), std::string::npos) << Said();
    EXPECT_EQ(Said().find(kOtherKey), std::string::npos);
    EXPECT_EQ(Said().find(kKey), std::string::npos);
    EXPECT_EQ(server->SecuredSessions(), 0);
    server.reset();
  }
}

// A server locked to version 2 ignores our version 1 initiate: the words say what to give.
TEST_P(HartIpSecureTest, VersionTwoServerRefusesVersionOneAndTheWordsSayWhatToGive) {
  StartServer(kServerKey, {"--hart-ip-version=2"});
  UseKey("");
  EXPECT_EQ(hart.OpenPort(1), 0);
  EXPECT_EQ(links.lastOpen().error, HartIpError::kTimeOut);
  EXPECT_NE(Said().find("the gateway may require HART-IP version 2 security: give its key file"),
            std::string::npos)
      << Said();
  EXPECT_EQ(server->OpenSessions(), 0);
}

// A version 2 client meets a server locked to version 1 (status 9): refused in words
// unless the link allows version 1, and then it talks version 1.
TEST_P(HartIpSecureTest, FallsBackToVersionOneOnlyWhenTheLinkAllowsIt) {
  StartServer(kServerKey, {"--hart-ip-version=1"});
  const std::string key = std::string("identity quillon-test\nkey ") + kKey + "\n";
  UseKey(key);
  EXPECT_EQ(hart.OpenPort(1), 0);
  EXPECT_EQ(links.lastOpen().error, HartIpError::kClearOnly);
  EXPECT_NE(Said().find("the gateway answers only in the clear (HART-IP version 1)"),
            std::string::npos)
      << Said();
  UseKey(key, true);
  ASSERT_EQ(hart.OpenPort(1), 1) << Said();
  EXPECT_EQ(links.lastOpen().version, 1);
  EXPECT_TRUE(Get());
}

// A server that takes the key's hexadecimal text (as the reference implementation does):
// the raw key fails, the text works, and the outcome says which.
TEST_P(HartIpSecureTest, KeyAsHexTextIsTriedAfterTheRawKeyFails) {
  StartServer(kServerKey + "psk-form hex-text\n");
  UseKey(std::string("identity quillon-test\nkey ") + kKey + "\n");
  ASSERT_EQ(hart.OpenPort(1), 1) << Said();
  EXPECT_EQ(links.lastOpen().pskForm, hartip::PskForm::kHexText);
  EXPECT_TRUE(Get());
  EXPECT_NE(Trace().find("trying the key's hexadecimal text"), std::string::npos);
}

// As after a factory reset: the first session's version locks the server.
TEST_P(HartIpSecureTest, FirstSessionLocksAFactoryResetServer) {
  StartServer(kServerKey);
  EXPECT_EQ(server->LockedVersion(), 0);
  UseKey(std::string("identity quillon-test\nkey ") + kKey + "\n");
  ASSERT_EQ(hart.OpenPort(1), 1) << Said();
  hart.ClosePort();
  EXPECT_EQ(server->LockedVersion(), 2);
  UseKey("");
  EXPECT_EQ(hart.OpenPort(1), 0);
  EXPECT_EQ(links.lastOpen().error, HartIpError::kTimeOut);
}

INSTANTIATE_TEST_SUITE_P(Transports, HartIpSecureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

// Key files: only the owner may read them, and a broken line is named without quoting it.
TEST(HartIpKeyFile, RefusedUnlessTheOwnersAloneAndReadLineByLine) {
  KeyDir keys;
  hartip::Credentials c;
  std::string error;
  const std::string open = keys.Write("open.key", "identity a\nkey " + std::string(kKey) + "\n", 0644);
  EXPECT_FALSE(hartip::ReadKeyFile(open, c, error));
  EXPECT_NE(error.find(open), std::string::npos) << error;
  EXPECT_NE(error.find("mode 0644"), std::string::npos) << error;
  const std::string group = keys.Write("group.key", "identity a\nkey " + std::string(kKey) + "\n", 0640);
  EXPECT_FALSE(hartip::ReadKeyFile(group, c, error));
  EXPECT_NE(error.find("mode 0640"), std::string::npos) << error;

  const struct {
    const char* text;
    const char* error;  // empty: read
  } cases[] = {
      {"identity gw-slot-1\nkey 00112233445566778899AABBCCDDEEFF\npsk-form hex-text\n", ""},
      {"# a comment\n\nidentity x\npassword s3cret\n", ""},
      {"identity x\nkey 0011\n", "line 2: key: 16 to 64 bytes"},
      {"identity x\nkey 0011223344556677889900112233445g\n", "line 2: key: hexadecimal digits only"},
      {"identity x\nkey 001\n", "line 2: key: an even number"},
      {"key 00112233445566778899aabbccddeeff\n", "no identity line"},
      {"identity x\n", "no key or password line"},
      {"identity x\nkey 00112233445566778899aabbccddeeff\npsk-form base64\n", "line 3: psk-form"},
      {"identity x\nsecret 1234\n", "line 2: unknown word 'secret'"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    hartip::Credentials read;
    std::string why;
    const bool ok = hartip::ParseKeyFile(k.text, read, why);
    EXPECT_EQ(ok, std::string(k.error).empty()) << why;
    if (!ok) {
      EXPECT_NE(why.find(k.error), std::string::npos) << why;
      EXPECT_EQ(why.find("0011223344"), std::string::npos) << "a key quoted back";
    }
  }
  hartip::Credentials slot;
  ASSERT_TRUE(hartip::ParseKeyFile("identity s\nkey 00112233445566778899AABBCCDDEEFF\n", slot, error));
  EXPECT_EQ(slot.key.size(), 16u);
  // The hexadecimal text and its NUL byte: 33 bytes for a 16-byte key.
  const auto text = hartip::PskBytes(slot.key, hartip::PskForm::kHexText);
  EXPECT_EQ(std::string(text.begin(), text.end() - 1), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(text.size(), 33u);
  EXPECT_EQ(text.back(), 0);
}

}  // namespace
