#include "app/cli.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/control_socket.hpp"
#include "app/terminal_qr.hpp"
#include "base/fields.hpp"
#include "service/control.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {
constexpr const char* kCommands[] = {"allow",   "block", "forget", "phones",
                                     "new-key", "pair",  "relay"};
// A deployment waits for Cloudflare and then up to 40 probes; a check of an address for one probe.
constexpr int kDeployLineMs = 10 * 60 * 1000;
constexpr int kUseLineMs = 30 * 1000;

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

// The terminal as it was before echo went off, put back even when the user interrupts the prompt.
termios savedTerminal{};
void restoreTerminal(int sig) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The API token: typed without echo on a terminal, else the first line of standard input. It goes
// only to the service's private socket, never into a command line or a file.
std::optional<std::string> readToken() {
  std::string token;
  if (::isatty(STDIN_FILENO)) {
    std::cerr << "Paste your Cloudflare API token (it is not shown) and press Enter: "
              << std::flush;
    const bool quiet = ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
    if (quiet) {
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, restoreTerminal);
      termios hidden = savedTerminal;
      hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    }
    std::getline(std::cin, token);
    if (quiet) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::cerr << "\n";
  } else {
    std::getline(std::cin, token);
  }
  if (!token.empty() && token.back() == '\r') token.pop_back();
  if (token.size() >= ControlSocket::kMaxLine - 32) return std::nullopt;
  return token;
}

// Sends one relay request, printing its status lines as they come.
std::optional<json> askRelay(const std::string& line, int lineMs, const std::string& self) {
  std::string error;
  const auto path = controlSocketPath(error);
  if (path.empty()) {
    std::cerr << "quillo: " << error << "\n";
    return std::nullopt;
  }
  std::string answer;
  auto show = [](const std::string& status) { std::cout << status << "\n" << std::flush; };
  if (!askControlSocket(path, line, answer, error, lineMs, show)) {
    std::cerr << "quillo: no quillo service is running (nothing answers at " << path.string()
              << ": " << error << "). Start it with '" << self << " --headless'.\n";
    return std::nullopt;
  }
  json r = json::parse(answer, nullptr, false);
  if (!r.is_object()) {
    std::cerr << "quillo: the service gave an answer that cannot be read\n";
    return std::nullopt;
  }
  if (field(r, "ok") != true) {
    std::cerr << "quillo: " << (text(r, "error").empty() ? "failed" : text(r, "error")) << "\n";
    return std::nullopt;
  }
  return r;
}

int runRelay(const std::vector<std::string>& args, const std::string& self) {
  const std::string sub = args.size() > 1 ? args[1] : "";
  const size_t want = sub == "use" ? 3 : 2;
  if (sub == "deploy" && args.size() > want)
    return usage(
        "relay deploy reads the API token from standard input, not from its arguments (other users "
        "of this computer can see those)");
  if (args.size() > want && !sub.empty())
    return usage("too many arguments for 'relay " + sub + "'");
  if (sub.empty()) {
    auto r = askRelay("relay", 15000, self);
    if (!r) return 1;
    std::cout << "Relay: " << text(*r, "host")
              << (field(*r, "shared") == true ? " (shared)" : " (own)")
              << "\nLink: " << text(*r, "link") << "\n";
    if (field(*r, "busy") == true) std::cout << "A relay setup is running.\n";
    return 0;
  }
  if (sub == "shared") {
    auto r = askRelay("relay shared", 15000, self);
    if (!r) return 1;
    std::cout << "The service moves to the shared relay " << text(*r, "host")
              << ". Scan the new QR code with each phone ('" << self << " pair').\n";
    return 0;
  }
  if (sub == "use") {
    if (args.size() < 3) return usage("relay use: give the relay's address");
    if (args[2].find('\n') != std::string::npos || args[2].size() > 1000)
      return usage("relay use: that isn't an address");
    auto r = askRelay("relay use " + args[2], kUseLineMs, self);
    if (!r) return 1;
    std::cout << text(*r, "status") << "\n";
    return 0;
  }
  if (sub == "deploy") {
    auto token = readToken();
    if (!token) {
      std::cerr << "quillo: that token is far too long\n";
      return 1;
    }
    auto r = askRelay("relay deploy " + *token, kDeployLineMs, self);
    token->assign(token->size(), '\0');
    if (!r) return 1;
    std::cout << text(*r, "status") << "\nShow the new code with '" << self << " pair'.\n";
    return 0;
  }
  return usage("unknown relay command '" + sub + "'");
}
}  // namespace

bool isCliCommand(const std::string& name) {
  for (const char* c : kCommands)
    if (name == c) return true;
  return false;
}

int runCli(const std::vector<std::string>& args, const std::string& self) {
  if (args.empty() || !isCliCommand(args[0])) return usage("unknown command");
  if (args[0] == "relay") return runRelay(args, self);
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
    default:  // the relay requests are answered above
      break;
  }
  return 0;
}

}  // namespace quillo
