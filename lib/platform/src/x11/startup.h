// The desktop's startup notification (freedesktop startup-notification): the pure parts, the
// launch's time in a startup ID and the messages that report a launch complete.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace plat::x11 {

// The X time a startup ID carries after its last "_TIME" ("...launcher_TIME123456"), 0 when it
// carries none or no number that fits 32 bits.
unsigned long StartupIdTime(std::string_view id);

// `remove: ID="..."`, the message that ends a launch's startup sequence (the busy cursor), with
// the ID quoted as the protocol wants: in double quotes, with '"' and '\' escaped.
std::string StartupRemoveMessage(std::string_view id);

// A message as the 20-byte pieces of the ClientMessages that carry it, its ending nul included
// (a message of 20 bytes takes a second piece for the nul alone).
std::vector<std::array<char, 20>> StartupMessagePieces(std::string_view message);

}  // namespace plat::x11
