#pragma once
// The local control interface of a running service: a Unix socket in the user's runtime folder
// that only the same user can open (mode 0600, peer uid checked). A client writes one request line
// and reads one JSON line back per request; a slow request may send progress lines first, JSON
// objects with a "progress" text.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillo {

class AsioExecutor;

// $XDG_RUNTIME_DIR/quillo.sock, or quillo.sock in a private folder /tmp/quillo-UID (mode 0700)
// when the runtime folder is not set. Empty with a reason when no safe place exists.
std::filesystem::path controlSocketPath(std::string& error);

class ControlSocket {
 public:
  // Answers one request line; reply (callable from any thread, once) takes the JSON answer, and
  // progress (any thread, before reply) a progress line.
  using Handler =
      std::function<void(const std::string& line, std::function<void(std::string reply)> reply,
                         std::function<void(std::string line)> progress)>;

  // Listens at path. Fails when another service answers there (the stale socket of a dead one is
  // replaced) or the socket cannot be made.
  static std::unique_ptr<ControlSocket> listen(const std::filesystem::path& path, Handler handler,
                                               std::string& error);
  ~ControlSocket();  // stops listening, closes every connection, removes the socket file

  // Limits of one connection: a request line, requests waiting, idle time.
  static constexpr size_t kMaxLine = 4096;
  static constexpr int kMaxClients = 16;
  static constexpr int kIdleSeconds = 10;

 private:
  ControlSocket() = default;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Client side: sends line and returns the JSON answer line; false with a reason when no service
// answers. Progress lines go to progress (skipped without one); timeoutMs is the longest wait for
// the next line.
bool askControlSocket(const std::filesystem::path& path, const std::string& line,
                      std::string& answer, std::string& error, int timeoutMs = 15000,
                      const std::function<void(const std::string& progress)>& progress = {});

}  // namespace quillo
