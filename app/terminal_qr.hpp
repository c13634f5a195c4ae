#pragma once
#include <string>

namespace quillo {

// The text drawn as a QR code for a terminal: two modules per character cell with half blocks,
// dark on light, with the quiet zone readers need. Empty if the text cannot be encoded.
std::string terminalQR(const std::string& text);

}  // namespace quillo
