#include "service/server.hpp"

#include <algorithm>

#include "relay/relay_url.hpp"
#include "service/session.hpp"
#include "state/log.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {
std::string computerName(ComputerName& source) {
  std::string name = source.name();
  return name.empty() ? "Mac" : name;
}
}  // namespace

std::shared_ptr<Server> Server::create(Deps deps) {
  return std::shared_ptr<Server>(new Server(std::move(deps)));
}

Server::Server(Deps deps)
    : q_(deps.q),
      main_(deps.main),
      report_(deps.report),
      store_(deps.store),
      input_(deps.input),
      platform_(deps.platform),
      makeRelay_(std::move(deps.relay)),
      page_(std::move(deps.page)),
      devDir_(std::move(deps.devDir)),
      controls_{deps.q, deps.input, deps.report},
      macName_(computerName(deps.platform.name)) {}

Server::~Server() = default;

void Server::start() {
  onQ([](Server& s) { s.startOnQ(); });
}

void Server::startOnQ() {
  relay_ = makeRelay_();
  auto self = shared_from_this();
  relay_->onPhone = weakly(self, [](Server& s, uint8_t id, bool up) {
    if (up) return;  // a session starts with the phone's first message
    if (auto it = s.sessions_.find(id); it != s.sessions_.end()) {
      auto session = it->second;
      session->end("left the relay");
    }
  });
  relay_->onPhones = weakly(self, [](Server& s, const std::vector<uint8_t>& ids) {
    auto all = s.sessions_;
    for (auto& [id, session] : all)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) session->end("gone");
  });
  relay_->onMessage = weakly(self, [](Server& s, uint8_t id, const Bytes& payload) { s.route(id, payload); });
  relay_->onCloud = [&report = report_](const std::string& cloud, bool keep) { report.link(cloud, keep); };
  relay_->onCloudRTT = [&report = report_](std::optional<int> ms) { report.linkRTT(ms); };
  relay_->onState = weakly(self, [](Server& s, bool up) {
    if (!up) s.endAll("relay link down");
  });
  relay_->start();

  platform_.shots.onListChange = [w = weak_from_this()](std::vector<std::string> items, int hidden) {
    if (auto s = w.lock()) s->broadcast({{"t", "shots"}, {"items", std::move(items)}, {"hidden", hidden}});
  };
  publishDevices();
  poll_ = q_.every(seconds(1.0), seconds(1.0), weakly(self, [](Server& s) { s.tick(); }));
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
  auto& slot = sessions_[id];
  if (!slot) slot = std::make_shared<Session>(id, *this);
  auto session = slot;  // message() may end it and empty the slot
  session->message(msg);
}

void Server::ended(const Session& s) {
  if (auto it = sessions_.find(s.id); it != sessions_.end() && it->second.get() == &s) sessions_.erase(it);
  refreshLinked();
}

void Server::endAll(const std::string& reason) {
  auto all = sessions_;
  for (auto& [id, session] : all) session->end(reason);
}

void Server::broadcast(json msg) {
  onQ([msg = std::move(msg)](Server& s) {
    for (auto& [id, session] : s.sessions_)
      if (session->greeted && !session->closed) session->send(msg);
  });
}

void Server::useRelay(const std::string& host) {
  onQ([host](Server& s) { s.useRelayOnQ(host); });
}

void Server::useRelayOnQ(const std::string& host) {
  const Store::State st = store_.snapshot();
  const json moved = {{"t", "moved"}, {"url", quillo::pairURL(host, st.room, st.token)}};
  for (auto& [id, session] : sessions_)
    if (session->greeted && !session->closed) session->send(moved);
  q_.later(seconds(0.8), weakly(shared_from_this(), [host](Server& s) {
    s.store_.update([&](Store::State& st) { st.relayHost = host; });
    log("relay is now " + host);
    s.endAll("relay moved");
    if (s.relay_) s.relay_->redial("relay moved");
    s.writeDevPair();
    s.report_.relayHost(host);
    s.refreshPairURL();
  }));
}

void Server::refreshPairURL() {
  report_.pairURL(pairURL());
}

}  // namespace quillo
