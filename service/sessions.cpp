#include "service/sessions.hpp"

#include <algorithm>

namespace quillo {

std::shared_ptr<Session> Sessions::open(uint8_t id, SessionHost& host) {
  auto& slot = table_[id];
  if (!slot) slot = std::make_shared<Session>(id, host);
  return slot;
}

void Sessions::erase(const Session& s) {
  if (auto it = table_.find(s.id()); it != table_.end() && it->second.get() == &s) table_.erase(it);
}

std::vector<std::shared_ptr<Session>> Sessions::all() const {
  std::vector<std::shared_ptr<Session>> out;
  out.reserve(table_.size());
  for (const auto& [id, s] : table_) out.push_back(s);
  return out;
}

std::vector<std::shared_ptr<Session>> Sessions::linked() const {
  std::vector<std::shared_ptr<Session>> out;
  for (const auto& [id, s] : table_)
    if (s->linked()) out.push_back(s);
  std::stable_sort(out.begin(), out.end(),
                   [](auto& a, auto& b) { return a->since() < b->since(); });
  return out;
}

void Sessions::endAll(const std::string& reason) {
  for (auto& s : all()) s->end(reason);
}

}  // namespace quillo
