#include "relay/beast_socket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <optional>
#include <string_view>
#include <variant>

namespace quillo {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

// Masking copies every outgoing frame through this buffer; Asio hands the socket at most this much
// per write anyway.
constexpr size_t kWriteBuffer = size_t{64} * 1024;
// A larger read buffer is not kept for the life of the socket.
constexpr size_t kKeepReadBuffer = size_t{64} * 1024;
// A goodbye that the peer does not answer is cut short after this.
constexpr auto kCloseGrace = std::chrono::seconds(5);

struct Url {
  bool tls = false;
  std::string host;  // for the name look-up, brackets removed
  std::string port;
  std::string authority;  // the Host header: host[:port] as given
  std::string target;     // path and query
};

std::optional<Url> parseUrl(std::string_view s) {
  Url u;
  if (s.starts_with("wss://")) {
    u.tls = true;
    s.remove_prefix(6);
  } else if (s.starts_with("ws://")) {
    s.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const size_t end = s.find_first_of("/?");
  std::string_view auth = s.substr(0, end);
  u.authority = std::string(auth);
  u.target = end == std::string_view::npos ? "/" : std::string(s.substr(end));
  if (u.target.front() == '?') u.target.insert(0, "/");
  std::string_view rest;
  if (auth.starts_with("[")) {
    const size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(auth.substr(1, close - 1));
    rest = auth.substr(close + 1);
  } else {
    const size_t colon = auth.rfind(':');
    u.host = std::string(auth.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : auth.substr(colon);
  }
  if (rest.empty()) {
    u.port = u.tls ? "443" : "80";
  } else {
    if (rest.front() != ':' || rest.size() < 2) return std::nullopt;
    u.port = std::string(rest.substr(1));
    for (char c : u.port)
      if (c < '0' || c > '9') return std::nullopt;
  }
  if (u.host.empty()) return std::nullopt;
  return u;
}

std::string describe(const beast::error_code& ec) {
  std::string m = ec.message();
  return m.empty() ? ec.category().name() + std::string(" error ") + std::to_string(ec.value()) : m;
}

struct Shared {
  explicit Shared(BeastOptions o) : options(std::move(o)), tls(ssl::context::tls_client) {
    tls.set_verify_mode(ssl::verify_peer);
    beast::error_code ec;
    // Without a CA store every wss dial fails verification: a normal drop, logged with its reason.
    tls.set_default_verify_paths(ec);
    if (!options.extraCA.empty()) tls.add_certificate_authority(net::buffer(options.extraCA), ec);
  }
  BeastOptions options;
  ssl::context tls;
};

class BeastSocket final : public WsSocket, public std::enable_shared_from_this<BeastSocket> {
 public:
  BeastSocket(net::io_context& io, Executor& q, std::shared_ptr<Shared> shared)
      : q_(q),
        shared_(std::move(shared)),
        strand_(net::make_strand(io)),
        resolver_(strand_),
        timer_(strand_) {}

  void connect(const std::string& url) override {
    net::post(strand_, [self = shared_from_this(), url] { self->dial(url); });
  }

  void receive(Received done) override {
    net::post(strand_, [self = shared_from_this(), done = std::move(done)]() mutable {
      if (self->cancelled_) return;
      self->reader_ = std::move(done);
      self->readNext();
    });
  }

  void send(bool binary, Bytes data, Sent done) override {
    net::post(strand_, [self = shared_from_this(), binary, data = std::move(data),
                        done = std::move(done)]() mutable {
      if (self->cancelled_) return;
      self->queue_.push_back({binary, std::move(data), std::move(done)});
      self->writeNext();
    });
  }

  void cancel(int code) override {
    net::post(strand_, [self = shared_from_this(), code] { self->stop(code); });
  }

 private:
  struct Outgoing {
    bool binary;
    Bytes data;
    Sent done;
  };

  template <class F>
  void with(F&& f) {
    if (auto* p = std::get_if<PlainWs>(&ws_))
      f(*p);
    else if (auto* t = std::get_if<TlsWs>(&ws_))
      f(*t);
  }

  void report(Task fn) { q_.post(std::move(fn)); }

  void fail(int status, const std::string& error) {
    if (cancelled_ || finished_) return;
    finished_ = true;
    timer_.cancel();
    abort();
    report([fn = onEnded, status, error] {
      if (fn) fn(status, error);
    });
  }

  void dial(const std::string& url) {
    if (cancelled_) return;
    auto u = parseUrl(url);
    if (!u) return fail(0, "bad relay address");
    url_ = std::move(*u);
    if (url_.tls) {
      ws_.emplace<TlsWs>(strand_, shared_->tls);
    } else {
      ws_.emplace<PlainWs>(strand_);
    }
    timer_.expires_after(shared_->options.dialTimeout);
    timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
      if (ec || self->open_ || self->finished_ || self->cancelled_) return;
      self->timedOut_ = true;
      self->abort();
    });
    resolver_.async_resolve(url_.host, url_.port,
                            [self = shared_from_this()](const beast::error_code& ec,
                                                        const tcp::resolver::results_type& r) {
                              self->resolved(ec, r);
                            });
  }

  // Why a dial step failed: our own deadline shows up as an aborted operation.
  std::string dialError(const beast::error_code& ec) const {
    return timedOut_ ? "timed out" : describe(ec);
  }

  void resolved(const beast::error_code& ec, const tcp::resolver::results_type& results) {
    if (cancelled_ || finished_) return;
    if (ec) return fail(0, dialError(ec));
    with([&](auto& ws) {
      beast::get_lowest_layer(ws).async_connect(
          results, [self = shared_from_this()](const beast::error_code& ec, const tcp::endpoint&) {
            self->connected(ec);
          });
    });
  }

  void connected(const beast::error_code& ec) {
    if (cancelled_ || finished_) return;
    if (ec) return fail(0, dialError(ec));
    with([](auto& ws) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    });
    if (auto* t = std::get_if<TlsWs>(&ws_)) {
      auto& tls = t->next_layer();
      beast::error_code ipEc;
      net::ip::make_address(url_.host, ipEc);
      // SNI carries names only, never address literals.
      if (ipEc && !SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str()))
        return fail(0, "TLS setup failed");
      tls.set_verify_callback(ssl::host_name_verification(url_.host));
      tls.async_handshake(ssl::stream_base::client,
                          [self = shared_from_this()](const beast::error_code& ec) {
                            if (self->cancelled_ || self->finished_) return;
                            if (ec) return self->fail(0, self->dialError(ec));
                            self->upgrade();
                          });
      return;
    }
    upgrade();
  }

  void upgrade() {
    with([&](auto& ws) {
      // The relay link supervises liveness itself; Beast only bounds the closing handshake.
      websocket::stream_base::timeout t{};
      t.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          shared_->options.dialTimeout);
      t.idle_timeout = websocket::stream_base::none();
      t.keep_alive_pings = false;
      ws.set_option(t);
      ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(http::field::user_agent, std::string("quillo/") + QUILLO_VERSION);
      }));
      ws.read_message_max(shared_->options.maxMessage);
      ws.auto_fragment(false);
      ws.write_buffer_bytes(kWriteBuffer);
      ws.async_handshake(
          response_, url_.authority, url_.target,
          [self = shared_from_this()](const beast::error_code& ec) { self->upgraded(ec); });
    });
  }

  void upgraded(const beast::error_code& ec) {
    if (cancelled_ || finished_) return;
    if (ec) {
      const int status =
          ec == websocket::error::upgrade_declined ? static_cast<int>(response_.result_int()) : 0;
      return fail(status, dialError(ec));
    }
    timer_.cancel();
    open_ = true;
    response_ = {};
    report([fn = onOpen] {
      if (fn) fn();
    });
    readNext();
    writeNext();
  }

  void readNext() {
    if (!open_ || reading_ || !reader_ || cancelled_ || finished_) return;
    reading_ = true;
    with([&](auto& ws) {
      ws.async_read(
          in_, [self = shared_from_this()](const beast::error_code& ec, size_t) { self->got(ec); });
    });
  }

  void got(const beast::error_code& ec) {
    reading_ = false;
    if (cancelled_ || finished_) return;
    if (ec == websocket::error::closed) {
      finished_ = true;
      int code = 0;
      with([&](auto& ws) { code = ws.reason().code; });
      report([fn = onClosed, code = code ? code : 1005] {
        if (fn) fn(code);
      });
      return;
    }
    Received done = std::move(reader_);
    reader_ = nullptr;
    if (ec) {
      finished_ = true;
      report([done = std::move(done), e = describe(ec)] { done({}, e); });
      return;
    }
    WsMessage msg;
    with([&](auto& ws) { msg.binary = ws.got_binary(); });
    const auto data = in_.cdata();
    const auto* p = static_cast<const uint8_t*>(data.data());
    msg.data.assign(p, p + data.size());
    in_.consume(in_.size());
    if (in_.capacity() > kKeepReadBuffer) in_.shrink_to_fit();
    report([done = std::move(done), msg = std::move(msg)]() mutable { done(std::move(msg), ""); });
  }

  void writeNext() {
    if (!open_ || writing_ || queue_.empty() || cancelled_) return;
    writing_ = true;
    Outgoing& out = queue_.front();
    with([&](auto& ws) {
      ws.binary(out.binary);
      ws.async_write(
          net::buffer(out.data),
          [self = shared_from_this()](const beast::error_code& ec, size_t) { self->wrote(ec); });
    });
  }

  void wrote(const beast::error_code& ec) {
    writing_ = false;
    Outgoing out = std::move(queue_.front());
    queue_.pop_front();
    if (cancelled_) return;
    if (out.done) {
      report([done = std::move(out.done), e = ec ? describe(ec) : std::string()] { done(e); });
    }
    if (ec) {
      // The rest cannot go either; each sender hears of it.
      for (auto& o : queue_)
        if (o.done) report([done = std::move(o.done), e = describe(ec)] { done(e); });
      queue_.clear();
      return;
    }
    writeNext();
  }

  void stop(int code) {
    if (cancelled_) return;
    cancelled_ = true;
    reader_ = nullptr;
    // The message being written must outlive its write; the rest can go now.
    if (!queue_.empty()) queue_.erase(writing_ ? queue_.begin() + 1 : queue_.begin(), queue_.end());
    resolver_.cancel();
    // A write still in flight means a busy or stuck link: that one is cut at once. Otherwise say
    // goodbye politely, but never wait long for the answer.
    if (open_ && !finished_ && !writing_) {
      timer_.expires_after(kCloseGrace);
      timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (!ec) self->abort();
      });
      with([&](auto& ws) {
        ws.async_close(websocket::close_reason(static_cast<uint16_t>(code)),
                       [self = shared_from_this()](const beast::error_code&) {
                         self->timer_.cancel();
                         self->abort();
                       });
      });
      return;
    }
    timer_.cancel();
    abort();
  }

  // Ends every operation at once: closing the TCP socket completes them all with an error.
  void abort() {
    resolver_.cancel();
    with([](auto& ws) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
  }

  Executor& q_;
  std::shared_ptr<Shared> shared_;
  Strand strand_;
  tcp::resolver resolver_;
  net::steady_timer timer_;
  std::variant<std::monostate, PlainWs, TlsWs> ws_;
  Url url_;
  websocket::response_type response_;
  beast::flat_buffer in_;
  Received reader_;
  std::deque<Outgoing> queue_;
  bool open_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool finished_ = false;  // reported its end: open failure, close or read error
  bool cancelled_ = false;
  bool timedOut_ = false;
};

}  // namespace

WsFactory beastSockets(net::io_context& io, Executor& q, BeastOptions options) {
  auto shared = std::make_shared<Shared>(std::move(options));
  return [&io, &q, shared]() -> std::shared_ptr<WsSocket> {
    return std::make_shared<BeastSocket>(io, q, shared);
  };
}

}  // namespace quillo
