// The pseudo-terminal that stands in for the serial line between the master's HART
// modem and the transmitter.
#pragma once

#include <string>

namespace quillonsim {

struct PtyLine {
  int master = -1;         // our end, non-blocking
  std::string devicePath;  // the end a master opens as its serial port
};

// Makes a pseudo-terminal whose device side is raw at 1200 baud, 8 data bits, odd
// parity, one stop bit, so a master that opens it needs no settings of its own.
// Linux keeps the speed and the odd-parity flag but clears parity enable: a
// pseudo-terminal carries bytes, not bits, so there is no parity to check anyway.
// False with a message in `error` when the system refuses.
bool OpenPtyLine(PtyLine& out, std::string& error);
void ClosePtyLine(PtyLine& line);

// Points the symbolic link `link` at `target`, replacing an older link of that name
// but never a file that is not a link.
bool MakeLink(const std::string& link, const std::string& target, std::string& error);
// Removes `link` if it still points at `target`.
void RemoveLink(const std::string& link, const std::string& target);

}  // namespace quillonsim
