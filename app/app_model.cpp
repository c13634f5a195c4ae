#include "app/app_model.hpp"

#include "control/text.hpp"
#include "state/log.hpp"

namespace quillo {

AppModel::AppModel(Executor& main, LoginItem& login) : main_(main), login_(login) {}

void AppModel::write(std::function<void(AppState&)> change) {
  if (main_.isCurrent()) return apply(change);
  main_.post([this, change = std::move(change)] { apply(change); });
}

void AppModel::apply(const std::function<void(AppState&)>& change) {
  AppState before = state_;
  change(state_);
  if (before == state_) return;
  // Copy: an observer may add or remove observers.
  auto observers = observers_;
  for (auto& [id, fn] : observers) fn(before, state_);
}

int AppModel::observe(Observer fn) {
  observers_.emplace_back(nextId_, std::move(fn));
  return nextId_++;
}

void AppModel::unobserve(int id) {
  std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

void AppModel::event(const std::string& text) {
  write([t = upper(text)](AppState& s) { s.lastEvent = t; });
}

void AppModel::setLogin(bool on) {
  std::string error;
  if (!login_.set(on, error)) log("login item: " + error);
  write([enabled = login_.enabled()](AppState& s) { s.startAtLogin = enabled; });
}

}  // namespace quillo
