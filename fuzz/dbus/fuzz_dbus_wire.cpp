// Fuzz entry for the session bus's answers: any bytes are measured as a message, too short or
// none; a whole message parses or is refused; the readers of a body never read past it. The
// unit build runs it over the corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "atspi/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plat::atspi::wire;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<size_t> length = MessageLength(bytes);
  if (!length || *length == 0) {
    if (ParseMessage(bytes)) std::abort();  // never a message where none was measured
    return 0;
  }
  if (*length > size || *length > kMaxMessage) std::abort();
  const std::optional<Message> m = ParseMessage(bytes.substr(0, *length));
  if (!m) return 0;
  if (m->body.size() > *length || m->signature.size() > *length) std::abort();
  if (m->type < kMethodCall || m->type > kSignal) std::abort();
  (void)StatusEnabled(*m);
  if (const std::optional<std::string> s = SingleString(*m); s && s->size() + 5 > m->body.size()) std::abort();
  return 0;
}
