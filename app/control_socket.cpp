#include "app/control_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <nlohmann/json.hpp>
#include <set>

#include "base/asio_executor.hpp"
#include "base/unique_fd.hpp"
#include "service/control.hpp"

namespace quillo {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

fs::path controlSocketPath(std::string& error) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && *run && fs::path(run).is_absolute()) return fs::path(run) / "quillo.sock";
  // No runtime folder: a private one of our own in /tmp, refused if someone else made it.
  const fs::path dir = "/tmp/quillo-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + dir.string() + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0777) != 0700) {
    error = dir.string() + " is not a private folder of this user";
    return {};
  }
  return dir / "quillo.sock";
}

namespace {
bool fitsSocketPath(const fs::path& p) { return p.native().size() < sizeof(sockaddr_un::sun_path); }

bool samePeerUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}
}  // namespace

struct ControlSocket::Impl : std::enable_shared_from_this<ControlSocket::Impl> {
  struct Conn;
  explicit Impl(Handler h) : handler(std::move(h)) {}
  void accept();

  AsioExecutor ex{"ql.ctl"};
  Local::acceptor acceptor{ex.context()};
  Handler handler;
  fs::path path;
  std::set<std::shared_ptr<Conn>> conns;
};

// One client: reads a line, waits for its answer, writes it, then reads on. Nothing is read while
// an answer is outstanding, so a client cannot make us buffer more than one line.
struct ControlSocket::Impl::Conn : std::enable_shared_from_this<Conn> {
  Conn(Impl& owner, Local::socket s) : owner(owner), sock(std::move(s)), idle(owner.ex.context()) {}

  void next() {
    if (auto line = lines.next()) return ask(*line);
    idle.expires_after(std::chrono::seconds(kIdleSeconds));
    idle.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->close();
    });
    sock.async_read_some(asio::buffer(buf), [self = shared_from_this()](
                                                const boost::system::error_code& ec, size_t n) {
      self->idle.cancel();
      if (ec) return self->close();
      if (!self->lines.push(std::string_view(self->buf.data(), n))) {
        return self->write(R"({"ok":false,"error":"request too long"})", Line::last);
      }
      self->next();
    });
  }

  // What a written line ends: nothing (progress), the request (answer), or the connection.
  enum class Line { progress, answer, last };

  void ask(const std::string& line) {
    std::weak_ptr<Conn> w = weak_from_this();
    std::weak_ptr<Impl> o = owner.weak_from_this();
    auto send = [w, o](std::string text, Line kind) {
      auto impl = o.lock();
      if (!impl) return;
      impl->ex.post([w, text = std::move(text), kind] {
        if (auto self = w.lock()) self->write(text, kind);
      });
    };
    owner.handler(
        line, [send](std::string answer) { send(std::move(answer), Line::answer); },
        [send](std::string progress) { send(std::move(progress), Line::progress); });
  }

  // Lines go out one write at a time, in the order given.
  void write(std::string text, Line kind) {
    out.push_back({std::move(text) + "\n", kind});
    if (out.size() == 1) writeFront();
  }

  void writeFront() {
    asio::async_write(sock, asio::buffer(out.front().first),
                      [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                        const Line kind = self->out.front().second;
                        self->out.pop_front();
                        if (ec || kind == Line::last) return self->close();
                        if (!self->out.empty()) return self->writeFront();
                        if (kind == Line::answer) self->next();
                      });
  }

  void close() {
    boost::system::error_code ec;
    sock.close(ec);
    idle.cancel();
    owner.conns.erase(shared_from_this());
  }

  Impl& owner;
  Local::socket sock;
  asio::steady_timer idle;
  LineBuffer lines{kMaxLine};
  std::array<char, 1024> buf{};
  std::deque<std::pair<std::string, Line>> out;
};

void ControlSocket::Impl::accept() {
  // Weak: a pending accept must not keep alive the io_context that holds it.
  acceptor.async_accept(
      [w = weak_from_this()](const boost::system::error_code& ec, Local::socket s) {
        auto self = w.lock();
        if (!self || ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
        if (!ec) {
          if (samePeerUser(s.native_handle()) &&
              self->conns.size() < static_cast<size_t>(kMaxClients)) {
            auto c = std::make_shared<Conn>(*self, std::move(s));
            self->conns.insert(c);
            c->next();
          }
          // Anything else is closed as it goes out of scope.
        }
        self->accept();
      });
}

std::unique_ptr<ControlSocket> ControlSocket::listen(const fs::path& path, Handler handler,
                                                     std::string& error) {
  if (!fitsSocketPath(path)) {
    error = "the socket path is too long: " + path.string();
    return nullptr;
  }
  std::error_code fec;
  if (fs::exists(fs::symlink_status(path, fec))) {
    std::string answer, askError;
    if (askControlSocket(path, "phones", answer, askError, 2000)) {
      error = "another quillo is already running (it answers at " + path.string() + ")";
      return nullptr;
    }
    if (!fs::is_socket(fs::symlink_status(path, fec))) {
      error = path.string() + " exists and is not a socket";
      return nullptr;
    }
    fs::remove(path, fec);  // the socket of a service that is gone
  }

  std::unique_ptr<ControlSocket> cs(new ControlSocket());
  cs->impl_ = std::make_shared<Impl>(std::move(handler));
  Impl& impl = *cs->impl_;
  impl.path = path;
  boost::system::error_code ec;
  const mode_t old = ::umask(0177);  // the socket is made 0600, never briefly wider
  impl.acceptor.open(Local(), ec);
  if (!ec) impl.acceptor.bind(Local::endpoint(path.string()), ec);
  ::umask(old);
  if (!ec) ::chmod(path.c_str(), 0600);
  if (!ec) impl.acceptor.listen(kMaxClients, ec);
  if (ec) {
    error = "cannot listen at " + path.string() + ": " + ec.message();
    impl.ex.stop();
    return nullptr;
  }
  impl.ex.post([w = std::weak_ptr<Impl>(cs->impl_)] {
    if (auto i = w.lock()) i->accept();
  });
  return cs;
}

ControlSocket::~ControlSocket() {
  if (!impl_) return;
  impl_->ex.sync([i = impl_.get()] {
    boost::system::error_code ec;
    i->acceptor.close(ec);
    auto conns = i->conns;
    for (auto& c : conns) c->close();
  });
  impl_->ex.stop();
  std::error_code ec;
  fs::remove(impl_->path, ec);
}

bool askControlSocket(const fs::path& path, const std::string& line, std::string& answer,
                      std::string& error, int timeoutMs,
                      const std::function<void(const std::string&)>& progress) {
  if (!fitsSocketPath(path)) {
    error = "the socket path is too long";
    return false;
  }
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = sock.get();
  if (!sock) {
    error = std::strerror(errno);
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  auto fail = [&](std::string why) {
    error = std::move(why);
    return false;
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail(std::strerror(errno));
  const std::string req = line + "\n";
  for (size_t done = 0; done < req.size();) {
    ssize_t n = ::send(fd, req.data() + done, req.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return fail(std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  answer.clear();
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r == 0) return fail("no answer");
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("the service closed the connection");
    answer.append(buf, static_cast<size_t>(n));
    for (auto nl = answer.find('\n'); nl != std::string::npos; nl = answer.find('\n')) {
      std::string got = answer.substr(0, nl);
      answer.erase(0, nl + 1);
      const auto j = nlohmann::json::parse(got, nullptr, false);
      if (j.is_object() && j.contains("progress") && !j.contains("ok")) {
        if (progress && j["progress"].is_string()) progress(j["progress"].get<std::string>());
        continue;
      }
      answer = std::move(got);
      return true;
    }
    if (answer.size() > (1u << 24)) return fail("answer too long");
  }
}

}  // namespace quillo
