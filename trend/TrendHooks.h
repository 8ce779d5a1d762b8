// Seams between the trend controls and the application shell.
//
// The controls must not depend on app/ (which owns the command runner and the language
// state), so what they need of it is reached through replaceable functions. The defaults
// make the controls work on their own (tests, benchmarks); the application installs its
// own implementations at start-up.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace trendhooks {

// WaitPumping: wait at least `ms` milliseconds while dispatching events.
using WaitPumpingFn = std::function<void(int ms)>;
// DegreeCelsiusText: "℃" in the Chinese UI, otherwise "°C".
using DegreeTextFn = std::function<QString()>;

// Installs a replacement; an empty function restores the default.
void SetWaitPumping(WaitPumpingFn fn);
void SetDegreeCelsiusText(DegreeTextFn fn);

void WaitPumping(int ms);
QString DegreeCelsiusText();

// The default WaitPumping: QElapsedTimer plus QCoreApplication::processEvents.
void DefaultWaitPumping(int ms);

// FormatFloat: "%.*f".
QString FormatFloat(double value, int decimals);
// FormatDateTime: local time as "%d-%02d-%02d  %02d:%02d:%02d".
QString FormatDateTime(std::uint32_t secondsSince1970);

}  // namespace trendhooks
