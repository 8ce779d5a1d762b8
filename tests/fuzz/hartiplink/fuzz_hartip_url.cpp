// Fuzz target of the HART-IP address as the technician types it ("hartip://HOST[:PORT]",
// "hartip+tcp://[IPv6]:PORT"): any text is read or refused with a reason; an address
// read has a host without '/' and a port from 1 to 65535, and the text the settings
// keep for it (HartIpUrl) reads back to the same host, port and transport.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HartIpLink.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  HartIpTarget target;
  std::string error;
  const bool read = ParseHartIpUrl(text, target, error);
  Check(!read || IsHartIpUrl(text), "read without the scheme");
  if (!read) {
    Check(!error.empty(), "refused without a reason");
    return 0;
  }
  Check(!target.host.empty() && target.host.find('/') == std::string::npos, "a host with '/'");
  Check(target.port >= 1, "port 0");
  const std::string kept = HartIpUrl(target);
  HartIpTarget again;
  Check(ParseHartIpUrl(kept, again, error), "the address kept does not read back");
  Check(again.host == target.host && again.port == target.port && again.tcp == target.tcp,
        "the address kept reads back to another");
  return 0;
}
