// Fuzz target of the HART-IP key-file reader: any text either reads as credentials that
// hold together (an identity, a key of 16 to 64 bytes or a password) or is refused with
// a line number, and the refusal never carries a key's digits back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HartIpSecurity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hartip::Credentials c;
  std::string error;
  if (hartip::ParseKeyFile(text, c, error)) {
    if (c.identity.empty() || (c.key.empty() && c.password.empty())) std::abort();
    if (!c.key.empty() && (c.key.size() < hartip::kMinKeyBytes || c.key.size() > 64)) std::abort();
    const auto hexText = hartip::PskBytes(c.key, hartip::PskForm::kHexText);
    if (hexText.size() != 2 * c.key.size() + 1 || hexText.back() != 0) std::abort();
    return 0;
  }
  if (error.rfind("line ", 0) != 0) std::abort();
  // A run of twelve hexadecimal digits or more (a key, or most of one) is never quoted.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find_first_not_of("0123456789abcdefABCDEF", at);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    if (stop - at >= 12 && error.find(text.substr(at, 12)) != std::string::npos) std::abort();
    at = stop + 1;
  }
  return 0;
}
