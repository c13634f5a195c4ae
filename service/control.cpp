#include "service/control.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "service/phone_text.hpp"

namespace quillo {
using json = nlohmann::json;
using Verb = ControlRequest::Verb;

bool isPairingCode(std::string_view s) {
  return s.size() == 4 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {
// "relay", "relay deploy TOKEN", "relay use ADDRESS", "relay shared".
std::optional<ControlRequest> parseRelayLine(std::string_view rest, std::string& error) {
  const auto space = rest.find(' ');
  const std::string_view sub = rest.substr(0, space);
  const std::string_view arg = space == std::string_view::npos ? "" : rest.substr(space + 1);
  if (sub.empty() && arg.empty()) return ControlRequest{Verb::relay, ""};
  if (sub == "shared" && arg.empty()) return ControlRequest{Verb::relayShared, ""};
  // The token is checked by the setup itself, so that both ways in give the same answers.
  if (sub == "deploy") return ControlRequest{Verb::relayDeploy, std::string(arg)};
  if (sub == "use" && !arg.empty()) return ControlRequest{Verb::relayUse, std::string(arg)};
  error = sub == "use" ? "give the relay's address" : "unknown relay request";
  return std::nullopt;
}
}  // namespace

std::optional<ControlRequest> parseControlLine(std::string_view line, std::string& error) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  const std::string_view arg = space == std::string_view::npos ? "" : line.substr(space + 1);
  static const std::pair<std::string_view, Verb> kVerbs[] = {
      {"allow", Verb::allow},   {"block", Verb::block},    {"forget", Verb::forget},
      {"phones", Verb::phones}, {"new-key", Verb::newKey}, {"pair", Verb::pair},
      {"relay", Verb::relay}};
  auto it =
      std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](auto& v) { return v.first == verb; });
  if (it == std::end(kVerbs)) {
    error = "unknown request";
    return std::nullopt;
  }
  const Verb v = it->second;
  if (v == Verb::relay) return parseRelayLine(arg, error);
  const bool takesArg = v == Verb::allow || v == Verb::block || v == Verb::forget;
  if (!takesArg) {
    if (!arg.empty()) {
      error = "this request takes no argument";
      return std::nullopt;
    }
    return ControlRequest{v, ""};
  }
  if (arg.empty()) {
    error = v == Verb::forget ? "give the phone's device id" : "give the phone's code or device id";
    return std::nullopt;
  }
  const bool code = isPairingCode(arg);
  if (!validDeviceId(arg) && (v == Verb::forget || !code)) {
    error = v == Verb::forget ? "not a device id (16 to 64 letters or digits)"
                              : "not a four-digit code or a device id (16 to 64 letters or digits)";
    return std::nullopt;
  }
  return ControlRequest{v, std::string(arg)};
}

bool LineBuffer::push(std::string_view bytes) {
  if (over_) return false;
  for (char c : bytes) {
    cur_ = c == '\n' ? 0 : cur_ + 1;
    if (cur_ > max_) {
      over_ = true;
      buf_.clear();
      return false;
    }
  }
  buf_.append(bytes);
  return true;
}

std::optional<std::string> LineBuffer::next() {
  const auto nl = buf_.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string line = buf_.substr(0, nl);
  buf_.erase(0, nl + 1);
  return line;
}

namespace {
json failure(std::string text) { return {{"ok", false}, {"error", std::move(text)}}; }

double unixSeconds(WallTime t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

json pendingJson(const PendingPhone& p) {
  return {{"id", p.id}, {"name", p.name}, {"code", p.code}, {"since", unixSeconds(p.since)}};
}
}  // namespace

void ControlRequests::answerRelay(const ControlRequest& request, std::function<void(json)> reply,
                                  std::function<void(json)> progress) {
  RelayChoice* relays = d_.relays();
  if (request.verb == Verb::relay) {
    const std::string host = d_.store.snapshot().relayHost;
    return reply({{"ok", true},
                  {"host", host},
                  {"shared", host == kDefaultRelayHost},
                  {"link", d_.link()},
                  {"busy", relays && relays->busy()}});
  }
  if (!relays) return reply(failure("this service cannot change its relay"));
  const bool started = [&] {
    switch (request.verb) {
      case Verb::relayShared:
        if (!relays->useShared()) return false;
        reply({{"ok", true}, {"host", kDefaultRelayHost}});
        return true;
      default: {
        auto status = [progress](const std::string& text) {
          if (progress) progress({{"progress", text}});
        };
        // The status texts carry the user's mark for a failure; the answer has the reason alone.
        auto done = [reply](bool ok, const std::string& text) {
          static const std::string kMark = "✗ ";
          if (ok) return reply({{"ok", true}, {"status", text}});
          reply(failure(text.rfind(kMark, 0) == 0 ? text.substr(kMark.size()) : text));
        };
        return request.verb == Verb::relayDeploy ? relays->makeOwnRelay(request.arg, status, done)
                                                 : relays->useAddress(request.arg, status, done);
      }
    }
  }();
  if (!started) reply(failure("a relay setup is already running"));
}

void ControlRequests::answer(const ControlRequest& request, std::function<void(json)> reply,
                             std::function<void(json)> progress) {
  // The phones waiting with this code or device id.
  auto waiting = [&](const std::string& arg) {
    std::vector<PendingPhone> found;
    for (const auto& [dev, p] : d_.admission.pending())
      if (dev == arg || (isPairingCode(arg) && p.code == arg)) found.push_back(p);
    return found;
  };
  auto allowed = [&](const std::string& dev) {
    const auto devices = d_.store.snapshot().devices;
    auto it = std::find_if(devices.begin(), devices.end(), [&](auto& d) { return d.id == dev; });
    return it == devices.end() ? std::optional<Store::Device>() : *it;
  };

  switch (request.verb) {
    case Verb::allow:
    case Verb::block: {
      const bool allow = request.verb == Verb::allow;
      auto found = waiting(request.arg);
      if (found.size() > 1)
        return reply(
            failure("more than one phone shows code " + request.arg + ": use its device id"));
      if (found.empty() && (allow || isPairingCode(request.arg)))
        return reply(
            failure(isPairingCode(request.arg)
                        ? "no phone is waiting with code " + request.arg
                        : "no phone with device id " + request.arg + " is waiting to be allowed"));
      const std::string dev = found.empty() ? request.arg : found[0].id;
      if (!allow && allowed(dev))
        return reply(
            failure("that phone is allowed: remove it first with 'quillo forget " + dev + "'"));
      std::string name = found.empty() ? "" : found[0].name;
      if (allow)
        d_.admission.allow(dev);
      else
        d_.admission.block(dev);
      return reply({{"ok", true}, {"id", dev}, {"name", name}});
    }
    case Verb::forget: {
      auto d = allowed(request.arg);
      if (!d) return reply(failure("no allowed phone has device id " + request.arg));
      d_.admission.forget(request.arg);
      return reply({{"ok", true}, {"id", d->id}, {"name", d->name}});
    }
    case Verb::phones: {
      json allowedList = json::array(), pendingList = json::array(), linked = json::array();
      for (const auto& d : d_.store.snapshot().devices)
        allowedList.push_back(
            {{"id", d.id}, {"name", d.name}, {"added", d.added + kReferenceEpoch}});
      for (const auto& p : d_.admission.pendingList()) pendingList.push_back(pendingJson(p));
      for (const auto& session : d_.sessions.linked())
        linked.push_back({{"phone", session->id()},
                          {"name", session->name()},
                          {"id", session->dev().value_or("")}});
      return reply({{"ok", true},
                    {"allowed", allowedList},
                    {"pending", pendingList},
                    {"linked", linked},
                    {"now", unixSeconds(d_.q.wallNow())}});
    }
    case Verb::newKey:
      d_.newKey([pairURL = d_.pairURL, reply]() { reply({{"ok", true}, {"url", pairURL()}}); });
      return;
    case Verb::pair:
      return reply({{"ok", true}, {"url", d_.pairURL()}});
    case Verb::relay:
    case Verb::relayDeploy:
    case Verb::relayUse:
    case Verb::relayShared:
      return answerRelay(request, std::move(reply), std::move(progress));
  }
}

}  // namespace quillo
