#include "platform/linux/computer_name.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quillo {
namespace {
constexpr int kDbusTimeoutMs = 500;

std::string fromHostnamed() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!bus) return "";
  std::string out;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.hostname1", "PrettyHostname"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kDbusTimeoutMs, nullptr, nullptr);
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      out = g_variant_get_string(value, nullptr);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return out;
}

std::string fromMachineInfo() {
  std::ifstream in("/etc/machine-info");
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  return LinuxComputerName::prettyFromMachineInfo(text.str());
}

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}
}  // namespace

std::string LinuxComputerName::prettyFromMachineInfo(const std::string& text) {
  std::istringstream lines(text);
  std::string line, value;
  while (std::getline(lines, line)) {
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    std::string raw = line.substr(16);
    value.clear();
    char quote = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (quote) {
        if (c == quote)
          quote = 0;
        else if (c == '\\' && quote == '"' && i + 1 < raw.size())
          value += raw[++i];
        else
          value += c;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '\\' && i + 1 < raw.size()) {
        value += raw[++i];
      } else {
        value += c;
      }
    }
  }
  return value;
}

std::string LinuxComputerName::name() {
  for (auto source : {fromHostnamed, fromMachineInfo, hostName}) {
    std::string n = source();
    if (!n.empty()) return n;
  }
  return "";
}

}  // namespace quillo
