#pragma once
// The phone connections by phone id. Lives on the server queue only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/session.hpp"

namespace quillo {

class Sessions {
 public:
  using Table = std::map<uint8_t, std::shared_ptr<Session>>;

  // The session of phone id, made on first use.
  std::shared_ptr<Session> open(uint8_t id, SessionHost& host);
  // Forgets s, if it is still the session of its phone id.
  void erase(const Session& s);
  // A copy, safe to walk while sessions end and leave the table.
  std::vector<std::shared_ptr<Session>> all() const;
  // The linked sessions, oldest first.
  std::vector<std::shared_ptr<Session>> linked() const;
  void endAll(const std::string& reason);

  const Table& table() const { return table_; }

 private:
  Table table_;
};

}  // namespace quillo
