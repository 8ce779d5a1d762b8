// Fuzz target of the history database's address as the technician types it (a file,
// sqlite:///path, postgresql://user@host:port/db?options): any text is read or refused
// (Parse words the refusal); an address read has a path or a server, a port in range,
// and the text the settings keep for it (Text) reads back to the same address.
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "DatabaseLocator.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                         static_cast<qsizetype>(size));
  const auto read = records::DatabaseLocator::Parse(text);
  if (!read.ok()) return 0;
  const records::DatabaseLocator& a = read.value;
  Check(a.kind != records::DatabaseLocator::Kind::kSqlite || !a.path.isEmpty(), "a file without a path");
  Check(a.port == -1 || (a.port >= 1 && a.port <= 65535), "a port out of 1..65535");
  const QString kept = a.Text();
  const auto again = records::DatabaseLocator::Parse(kept);
  Check(again.ok(), "the address kept does not read back");
  const records::DatabaseLocator& b = again.value;
  Check(a.kind == b.kind && a.path == b.path && a.host == b.host && a.port == b.port &&
            a.database == b.database && a.user == b.user && a.options == b.options,
        "the address kept reads back to another");
  return 0;
}
