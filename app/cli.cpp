#include "app/cli.hpp"

#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/control_socket.hpp"
#include "app/terminal_qr.hpp"
#include "base/fields.hpp"
#include "service/control.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {
constexpr const char* kCommands[] = {"allow", "block", "forget", "phones", "new-key", "pair"};

std::string text(const json& j, const char* key) { return str(field(j, key)).value_or(""); }

double number(const json& j, const char* key) { return real(field(j, key)).value_or(0); }

std::string localTime(double unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// "PIXEL (device id abc...)" or just the id for a device nobody named.
std::string who(const json& r) {
  const std::string name = text(r, "name"), id = text(r, "id");
  return name.empty() ? "device " + id : name + " (device id " + id + ")";
}

void showPairing(const std::string& url) {
  std::cout << terminalQR(url) << "\nPairing address: " << url << "\n";
}

void showPhones(const json& r, const std::string& self) {
  const double now = number(r, "now");
  std::cout << "Allowed phones:\n";
  if (r.value("allowed", json::array()).empty()) std::cout << "  (none)\n";
  for (const auto& d : r.value("allowed", json::array()))
    std::cout << "  " << text(d, "name") << "  " << text(d, "id") << "  (allowed "
              << localTime(number(d, "added")) << ")\n";
  std::cout << "Waiting to be allowed:\n";
  if (r.value("pending", json::array()).empty()) std::cout << "  (none)\n";
  for (const auto& p : r.value("pending", json::array())) {
    const auto waited = static_cast<long>(now - number(p, "since"));
    std::cout << "  " << text(p, "name") << "  code " << text(p, "code") << "  " << text(p, "id")
              << "  (asked " << waited << " s ago; allow: " << self << " allow " << text(p, "code")
              << ")\n";
  }
  std::cout << "Linked now:\n";
  if (r.value("linked", json::array()).empty()) std::cout << "  (none)\n";
  for (const auto& l : r.value("linked", json::array()))
    std::cout << "  " << text(l, "name") << "  #" << integer(field(l, "phone")).value_or(0) << "  "
              << text(l, "id") << "\n";
}

int usage(const std::string& why) {
  std::cerr << "quillo: " << why << "\nTry 'quillo --help'.\n";
  return 2;
}
}  // namespace

bool isCliCommand(const std::string& name) {
  for (const char* c : kCommands)
    if (name == c) return true;
  return false;
}

int runCli(const std::vector<std::string>& args, const std::string& self) {
  if (args.empty() || !isCliCommand(args[0])) return usage("unknown command");
  if (args.size() > 2) return usage("too many arguments for '" + args[0] + "'");
  const std::string line = args.size() == 2 ? args[0] + " " + args[1] : args[0];
  std::string error;
  auto request = parseControlLine(line, error);
  if (!request) return usage(args[0] + ": " + error);

  const auto path = controlSocketPath(error);
  if (path.empty()) {
    std::cerr << "quillo: " << error << "\n";
    return 1;
  }
  std::string answer;
  if (!askControlSocket(path, line, answer, error)) {
    std::cerr << "quillo: no quillo service is running (nothing answers at " << path.string()
              << ": " << error << "). Start it with '" << self << " --headless'.\n";
    return 1;
  }
  const json r = json::parse(answer, nullptr, false);
  if (!r.is_object()) {
    std::cerr << "quillo: the service gave an answer that cannot be read\n";
    return 1;
  }
  if (field(r, "ok") != true) {
    std::cerr << "quillo: " << (text(r, "error").empty() ? "failed" : text(r, "error")) << "\n";
    return 1;
  }
  using Verb = ControlRequest::Verb;
  switch (request->verb) {
    case Verb::allow:
      std::cout << "Allowed " << who(r) << ". It is linked now and can control this computer.\n";
      break;
    case Verb::block:
      std::cout << "Blocked " << who(r) << " for ten minutes.\n";
      break;
    case Verb::forget:
      std::cout << "Removed " << who(r)
                << ". It has to be allowed again to control this computer.\n";
      break;
    case Verb::phones:
      showPhones(r, self);
      break;
    case Verb::newKey:
      std::cout
          << "New pairing key made: every phone was disconnected and has to scan the new code.\n\n";
      showPairing(text(r, "url"));
      break;
    case Verb::pair:
      std::cout << "Scan this with your phone's camera to pair it:\n\n";
      showPairing(text(r, "url"));
      break;
  }
  return 0;
}

}  // namespace quillo
