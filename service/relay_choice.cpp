#include "service/relay_choice.hpp"

#include <mutex>

#include "state/log.hpp"
#include "state/store.hpp"

namespace quillo {

namespace {
const char* const kOwnDone = "DONE: YOUR OWN RELAY. SCAN THE NEW QR CODE WITH EACH PHONE.";
const char* const kAddressDone = "DONE. SCAN THE NEW QR CODE WITH EACH PHONE.";
const char* const kFailed = "✗ ";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

struct RelayChoice::Shared {
  explicit Shared(Deps d) : deps(std::move(d)) {}
  // Tells the user (and the caller) where the setup is.
  void show(bool isBusy, const std::string& text, const Status& status = {}) {
    deps.report.setup(isBusy, text);
    if (status) status(text);
  }
  // Ends a setup: busy is cleared before anyone hears the outcome, so they may start the next;
  // the move to a new host is under way by then.
  void finish(const std::string& text, const Done& done, const std::string& host = "") {
    busy = false;
    show(false, text);
    if (!host.empty()) deps.useRelay(host);
    if (done) done(!host.empty(), text);
  }

  Deps deps;
  std::atomic<bool> busy{false};
  RelaySetup::Cancel cancel;
};

RelayChoice::Deps RelayChoice::cloudflare(Executor& work, ServiceReport& report,
                                          std::function<void(const std::string&)> useRelay,
                                          RelaySetup::Endpoints endpoints,
                                          std::filesystem::path worker) {
  return {work, report, std::move(useRelay),
          [endpoints, worker](const std::string& token, const RelaySetup::Progress& progress,
                              const RelaySetup::Cancel& cancel) {
            RelaySetup::Deploy d{endpoints, worker};
            d.cancel = &cancel;
            return RelaySetup::deploy(d, token, progress);
          },
          [](const std::string& host, const RelaySetup::Cancel& cancel) {
            return RelaySetup::answers(host, &cancel);
          }};
}

RelayChoice::RelayChoice(Deps deps) : s_(std::make_shared<Shared>(std::move(deps))) {}

RelayChoice::~RelayChoice() { cancel(); }

void RelayChoice::cancel() { s_->cancel.cancel(); }

bool RelayChoice::busy() const { return s_->busy; }

bool RelayChoice::claim() {
  bool idle = false;
  return s_->busy.compare_exchange_strong(idle, true);
}

bool RelayChoice::makeOwnRelay(std::string token, Status status, Done done) {
  if (!claim()) return false;
  s_->show(true, "STARTING…", status);
  s_->deps.work.post([s = s_, token = std::move(token), status, done]() mutable {
    std::string host;
    try {
      host = s->deps.deploy(
          token, [&](const std::string& text) { s->show(true, text, status); }, s->cancel);
    } catch (const std::exception& e) {
      token.assign(token.size(), '\0');
      log(std::string("own relay: ") + e.what());
      return s->finish(kFailed + std::string(e.what()), done);
    }
    token.assign(token.size(), '\0');  // the key is not kept beyond the setup
    s->finish(kOwnDone, done, host);
  });
  return true;
}

bool RelayChoice::useAddress(const std::string& text, Status status, Done done) {
  const auto host = RelaySetup::cleanHost(text);
  if (!host) {
    const std::string why = std::string(kFailed) + "That isn't an address.";
    s_->show(busy(), why);
    if (done) done(false, why);
    return true;
  }
  if (!claim()) return false;
  s_->show(true, "CHECKING " + upper(*host) + "…", status);
  s_->deps.work.post([s = s_, host = *host, done] {
    if (!s->deps.answers(host, s->cancel))
      return s->finish(kFailed + ("No Quillo relay answers at " + host + "."), done);
    s->finish(kAddressDone, done, host);
  });
  return true;
}

bool RelayChoice::useShared() {
  if (busy()) return false;
  s_->deps.useRelay(kDefaultRelayHost);
  return true;
}

}  // namespace quillo
