#include "shots/commands.hpp"

#include "base/fields.hpp"

namespace quillo {
using json = nlohmann::json;

namespace {

// Wraps a reply so that it runs on q and only while the session is there.
template <class F>
auto backTo(Executor& q, const std::shared_ptr<SessionPort>& session, F send) {
  return [&q, w = std::weak_ptr<SessionPort>(session), send = std::move(send)](auto... args) {
    q.post([w, send, args...]() mutable {
      if (auto s = w.lock()) send(*s, std::move(args)...);
    });
  };
}

}  // namespace

bool shotCommand(const std::shared_ptr<SessionPort>& session, ShotCommands& c, const std::string& t,
                 const json& msg) {
  if (t == "shot") {
    c.report.event("SNAP from " + session->name());
    c.shots.take(backTo(
        c.q, session,
        [](SessionPort& s, std::optional<std::vector<std::string>> files, std::string error) {
          if (files)
            s.send({{"t", "shot"}, {"ok", true}, {"files", *files}});
          else
            s.send(
                {{"t", "shot"}, {"ok", false}, {"error", error.empty() ? "no idea why" : error}});
        }));
  } else if (t == "list") {
    c.shots.list(
        backTo(c.q, session, [](SessionPort& s, std::vector<std::string> items, int hidden) {
          s.send({{"t", "shots"}, {"items", items}, {"hidden", hidden}});
        }));
  } else if (t == "get") {
    const int64_t rid = integer(field(msg, "rid")).value_or(0);
    std::string kind = str(field(msg, "kind")).value_or("thumb");
    if (kind != "thumb" && kind != "view" && kind != "shot") kind = "thumb";
    const std::string name = str(field(msg, "name")).value_or("");
    c.shots.file(
        kind, name,
        backTo(c.q, session,
               [rid](SessionPort& s, std::optional<ShotsSource::Bytes> data, std::string mime) {
                 s.sendBlob(rid, data ? &*data : nullptr, mime, json::object());
               }));
  } else if (t == "hide") {
    auto name = str(field(msg, "name"));
    if (name) c.shots.hide({*name});
  } else if (t == "hideall") {
    c.shots.hideAll();
  } else if (t == "unhide") {
    c.shots.unhideAll();
  } else if (t == "reveal") {
    c.shots.reveal();
  } else if (t == "del") {
    const std::string name = str(field(msg, "name")).value_or("");
    c.shots.trash(name, backTo(c.q, session, [name](SessionPort& s, bool ok) {
                    s.send({{"t", "deleted"}, {"name", name}, {"ok", ok}});
                  }));
  } else {
    return false;
  }
  return true;
}

}  // namespace quillo
