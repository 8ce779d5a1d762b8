// What a history call ended with: errors are values, said in words, never thrown.
#pragma once

#include <QString>

namespace records {

// Ok, or why not.
struct Status {
  QString error;  // empty when it went well
  bool ok() const { return error.isEmpty(); }
  explicit operator bool() const { return ok(); }
  static Status Ok() { return {}; }
  static Status Fail(const QString& why) {
    return {why.isEmpty() ? QStringLiteral("failed") : why};
  }
};

// A value, or why there is none.
template <class T>
struct Result {
  T value{};
  Status status;
  bool ok() const { return status.ok(); }
  explicit operator bool() const { return ok(); }
};

}  // namespace records
