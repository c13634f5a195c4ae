#include "service/server.hpp"

#include <algorithm>

#include "base/atomic_file.hpp"
#include "relay/relay_url.hpp"
#include "service/session.hpp"
#include "state/log.hpp"
#include "state/paths.hpp"

namespace quillo {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
constexpr Duration kByeGrace = seconds(0.4);
constexpr Duration kMoveGrace = seconds(0.8);

std::string computerName(ComputerName& source) {
  std::string name = source.name();
  return name.empty() ? "Mac" : name;
}

std::string statusText(NetworkPath::Status s) {
  switch (s) {
    case NetworkPath::Status::satisfied:
      return "satisfied";
    case NetworkPath::Status::unsatisfied:
      return "unsatisfied";
    case NetworkPath::Status::requiresConnection:
      return "requiresConnection";
  }
  return "unknown";
}
}  // namespace

std::shared_ptr<Server> Server::create(Deps deps) {
  auto s = std::shared_ptr<Server>(new Server(std::move(deps)));
  if (s->makeRelayChoice_)
    s->relays_ = s->makeRelayChoice_([w = std::weak_ptr<Server>(s)](const std::string& host) {
      if (auto server = w.lock()) server->useRelay(host);
    });
  return s;
}

Server::Server(Deps deps)
    : q_(deps.q),
      report_(deps.report),
      store_(deps.store),
      input_(deps.input),
      platform_(deps.platform),
      makeRelay_(std::move(deps.relay)),
      page_(std::move(deps.page)),
      devDir_(std::move(deps.devDir)),
      makeRelayChoice_(std::move(deps.relayChoice)),
      audio_(deps.platform.audio,
             [&q = deps.inputQ, &in = deps.input](const std::string& key) {
               q.post([&in, key] { in.media(key); });
             }),
      controls_{deps.q, deps.inputQ, deps.input, deps.report, &audio_, deps.desk},
      shotCommands_{deps.q, deps.platform.shots, deps.report},
      macName_(computerName(deps.platform.name)),
      admission_({deps.q, deps.main, deps.store, deps.report, deps.platform.attention, sessions_}),
      status_({deps.q, sessions_, admission_, deps.report, audio_, deps.platform.brightness}),
      requests_({deps.q, deps.store, admission_, sessions_, [this] { return pairURL(); },
                 [this](std::function<void()> done) { newKeyOnQ(std::move(done)); },
                 [this] { return relays_.get(); }, [this] { return cloud_; }}),
      meter_({deps.q, sessions_, deps.platform.audio}) {}

Server::~Server() {
  if (relays_) relays_->cancel();
}

void Server::start() {
  onQ([](Server& s) { s.startOnQ(); });
}

void Server::startOnQ() {
  relay_ = makeRelay_();
  auto self = shared_from_this();
  relay_->onPhone = weakly(self, [](Server& s, uint8_t id, bool up) {
    if (up) return;  // a session starts with the phone's first message
    if (auto it = s.sessions().find(id); it != s.sessions().end()) {
      auto session = it->second;
      session->end("left the relay");
    }
  });
  relay_->onPhones = weakly(self, [](Server& s, const std::vector<uint8_t>& ids) {
    for (auto& session : s.sessions_.all())
      if (std::find(ids.begin(), ids.end(), session->id()) == ids.end()) session->end("gone");
  });
  relay_->onMessage =
      weakly(self, [](Server& s, uint8_t id, const Bytes& payload) { s.route(id, payload); });
  relay_->onCloud = weakly(self, [](Server& s, const std::string& cloud, bool keep) {
    if (!(keep && s.cloud_ == "CONNECTED")) s.cloud_ = cloud;
    s.report_.link(cloud, keep);
  });
  relay_->onCloudRTT = [&report = report_](std::optional<int> ms) { report.linkRTT(ms); };
  relay_->onState = weakly(self, [](Server& s, bool up) {
    if (!up) s.sessions_.endAll("relay link down");
  });
  relay_->start();

  platform_.shots.onListChange = [w = weak_from_this()](std::vector<std::string> items,
                                                        int hidden) {
    if (auto s = w.lock())
      s->broadcast({{"t", "shots"}, {"items", std::move(items)}, {"hidden", hidden}});
  };
  admission_.publishDevices();
  poll_ = q_.every(seconds(1.0), seconds(1.0), weakly(self, [](Server& s) { s.status_.tick(); }));
  meterTimer_ = q_.every(LevelMeter::kPeriod, LevelMeter::kPeriod,
                         weakly(self, [](Server& s) { s.meter_.tick(); }));
  platform_.path.start([w = weak_from_this()](const NetworkPath& path) {
    if (auto s = w.lock()) s->onQ([path](Server& s) { s.pathChanged(path); });
  });
  platform_.wake.start([w = weak_from_this()] {
    log("mac woke up");
    if (auto s = w.lock())
      s->onQ([](Server& s) {
        if (s.relay_) s.relay_->redial("wake");
      });
  });
  writeDevPair();
}

void Server::route(uint8_t id, const Bytes& payload) {
  if (payload.empty() || payload[0] != 0x00) return;
  json msg = json::parse(payload.begin() + 1, payload.end(), nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object()) return;
  auto session = sessions_.open(id, *this);  // held: message() may end it and empty the slot
  session->message(msg);
}

void Server::ended(const Session& s) {
  sessions_.erase(s);
  linkedChanged();
}

void Server::deliver(uint8_t id, const Bytes& payload) {
  if (relay_) relay_->send(id, payload);
}

void Server::replayed() {
  if (relay_) relay_->replayed();
}

void Server::linkedChanged() {
  std::vector<std::string> names;
  for (const auto& s : sessions_.linked()) names.push_back(s->name());
  report_.phones(std::move(names));
}

json Server::info() {
  const std::string dir = store_.snapshot().shotsDir;
  return {{"t", "info"},
          {"name", macName_},
          {"shotsDir", prettyPath(paths::expandTilde(dir))},
          {"perms",
           {{"accessibility", input_.trusted()},
            {"docs", platform_.shots.access() == "OK"},
            {"screen", true}}}};
}

std::vector<json> Server::status() { return {audio_.state(), platform_.brightness.state()}; }

void Server::shots(std::function<void(json)> done) {
  // The list answers on the screenshot queue; the answer hops back to q.
  platform_.shots.list(
      [&q = q_, done = std::move(done)](std::vector<std::string> items, int hidden) {
        q.post([done, items = std::move(items), hidden] {
          done({{"t", "shots"}, {"items", items}, {"hidden", hidden}});
        });
      });
}

void Server::broadcast(json msg) {
  onQ([msg = std::move(msg)](Server& s) {
    for (auto& session : s.sessions_.all())
      if (session->linked()) session->send(msg);
  });
}

void Server::useRelay(const std::string& host) {
  onQ([host](Server& s) { s.useRelayOnQ(host); });
}

void Server::useRelayOnQ(const std::string& host) {
  if (!isValidHost(host)) {
    log("relay: not a relay host, kept the current one");
    return;
  }
  const Store::State st = store_.snapshot();
  const json moved = {{"t", "moved"}, {"url", quillo::pairURL(host, st.room, st.token)}};
  for (auto& session : sessions_.all())
    if (session->linked()) session->send(moved);
  q_.later(kMoveGrace, weakly(shared_from_this(), [host](Server& s) {
             s.store_.update([&](Store::State& st) { st.relayHost = host; });
             log("relay is now " + host);
             s.sessions_.endAll("relay moved");
             if (s.relay_) s.relay_->redial("relay moved");
             s.writeDevPair();
             s.report_.relayHost(host);
             s.refreshPairURL();
           }));
}

void Server::refreshPairURL() { report_.pairURL(pairURL()); }

void Server::roomChanged() {
  writeDevPair();
  refreshPairURL();
  report_.event("new room on the relay: phones need the new QR code");
}

void Server::allow(const std::string& dev) {
  onQ([dev](Server& s) { s.admission_.allow(dev); });
}

void Server::block(const std::string& dev) {
  onQ([dev](Server& s) { s.admission_.block(dev); });
}

void Server::forget(const std::string& dev) {
  onQ([dev](Server& s) { s.admission_.forget(dev); });
}

void Server::control(ControlRequest request, std::function<void(json)> reply,
                     std::function<void(json)> progress) {
  onQ([request = std::move(request), reply = std::move(reply), progress = std::move(progress)](
          Server& s) { s.requests_.answer(request, reply, progress); });
}

void Server::newKey(std::function<void()> done) {
  onQ([done = std::move(done)](Server& s) mutable { s.newKeyOnQ(std::move(done)); });
}

void Server::newKeyOnQ(std::function<void()> done) {
  for (auto& session : sessions_.all())
    if (!session->closed()) session->send({{"t", "bye"}, {"why", "key"}});
  q_.later(kByeGrace, weakly(shared_from_this(), [done = std::move(done)](Server& s) {
             s.store_.update([](Store::State& st) { st.token = Store::newToken(); });
             if (s.relay_) s.relay_->rekey();
             s.sessions_.endAll("new key");
             s.writeDevPair();
             s.refreshPairURL();
             log("new pairing key");
             if (done) done();
           }));
}

std::string Server::pairURL() const {
  const Store::State st = store_.snapshot();
  return quillo::pairURL(st.relayHost, st.room, st.token);
}

void Server::writeDevPair() const {
  if (devDir_.empty()) return;
  // The address holds the pairing key: 0600, like everything else we keep.
  writeFileAtomically(devDir_ / "pair.txt", pairURL() + "\n");
}

void Server::pathChanged(const NetworkPath& path) {
  std::string names;
  for (const auto& n : path.interfaces) names += (names.empty() ? "" : ",") + n;
  const std::string key = statusText(path.status) + "|" + names;
  if (key == lastPathKey_) return;
  const bool first = lastPathKey_.empty();
  lastPathKey_ = key;
  log("network: " + key);
  if (first) return;
  if (path.status == NetworkPath::Status::satisfied && relay_) relay_->redial("network change");
}

}  // namespace quillo
