// The few D-Bus messages the launcher writes and reads itself, in the bus's wire format: enough
// to ask the session bus whether accessibility is on, and where its bus is, without loading
// libdbus (and the libraries it pulls in) on a desktop where nobody listens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::atspi::wire {

// Larger messages are refused: the answers asked for here take a few hundred bytes.
constexpr size_t kMaxMessage = 64 * 1024;

enum MessageType : uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };

// A method call in little-endian order whose arguments are all strings.
std::string MethodCall(uint32_t serial, std::string_view destination, std::string_view path,
                       std::string_view interface, std::string_view member,
                       const std::vector<std::string_view>& string_args, bool no_auto_start);

// The length of the message that `bytes` starts with: 0 while the bytes do not yet tell, or
// hold less than all of it; nullopt when they are no message (a wrong byte-order mark, version
// or padding, or larger than kMaxMessage).
std::optional<size_t> MessageLength(std::string_view bytes);

// What the launcher reads of a message from the bus.
struct Message {
  uint8_t type = 0;
  uint32_t reply_serial = 0;  // 0 when the message answers nothing
  std::string signature;      // of the body
  std::string body;
  bool big_endian = false;
};

// One whole message (MessageLength's bytes); nullopt when its header is malformed or holds a
// field of a type that no header field has.
std::optional<Message> ParseMessage(std::string_view bytes);

// org.a11y.Status's properties as GetAll answers them ("a{sv}"): whether IsEnabled or
// ScreenReaderEnabled is a true boolean. Entries are read up to the first whose value is of a
// type no such property has; nullopt when the body is no such array.
std::optional<bool> StatusEnabled(const Message& m);
// A body of one string ("s"): the string; nullopt for anything else, or one that holds a NUL.
std::optional<std::string> SingleString(const Message& m);

}  // namespace plat::atspi::wire
