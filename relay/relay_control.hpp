#pragma once
// The relay's own text messages on the computer's socket: "pong" and the phone presence notes.
// Anything else, and any field that breaks the rules below, is ignored by the caller.
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace quillo {

struct CtlIgnored {
  bool operator==(const CtlIgnored&) const = default;
};
struct CtlPong {
  bool operator==(const CtlPong&) const = default;
};
// {"t":"_phone","id":N,"on":B}: a phone joined (on) or left.
struct CtlPhone {
  uint8_t id = 0;
  bool on = false;
  bool operator==(const CtlPhone&) const = default;
};
// {"t":"_phones","ids":[...]}: every phone now in the room.
struct CtlPhones {
  std::vector<uint8_t> ids;
  bool operator==(const CtlPhones&) const = default;
};

using Control = std::variant<CtlIgnored, CtlPong, CtlPhone, CtlPhones>;

// Pure: the fuzzer and the tests call it directly.
Control parseControl(std::string_view text);

}  // namespace quillo
