// The relay link over real sockets on loopback: a small scriptable relay (stalls, refuses,
// closes with 4000, goes silent, sends garbage), and TLS with a test authority. The link runs on
// a clock ten times faster than the wall, so its 14 s and 15 s rules take about a second and a
// half; the test thread only waits for log lines, it never sleeps.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "app/app_model.hpp"
#include "app/model_report.hpp"
#include "base/asio_executor.hpp"
#include "platform/fake/no_login_item.hpp"
#include "relay/beast_socket.hpp"
#include "relay/relay.hpp"
#include "state/log.hpp"
#include "state/store.hpp"
#include "tests/unit/temp_dir.hpp"

namespace quillo {
namespace {
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr size_t kMiB = 1024 * 1024;

// Time on this queue runs k times faster than the wall; everything else is the real queue.
class FastClock final : public Executor {
 public:
  FastClock(AsioExecutor& base, int k) : base_(base), k_(k), start_(base.now()) {}
  void post(Task fn) override { base_.post(std::move(fn)); }
  SteadyTime now() const override { return start_ + (base_.now() - start_) * k_; }
  WallTime wallNow() const override { return base_.wallNow(); }
  TimerPtr after(Duration d, Task fn) override { return base_.after(d / k_, std::move(fn)); }
  TimerPtr every(Duration f, Duration p, Task fn) override {
    return base_.every(f / k_, p / k_, std::move(fn));
  }
  bool isCurrent() const override { return base_.isCurrent(); }
  void pause(Duration d) override { base_.pause(d / k_); }

 private:
  AsioExecutor& base_;
  int k_;
  SteadyTime start_;
};

// Collects what several threads report and lets the test wait for it.
template <class T>
class Mailbox {
 public:
  void push(T v) {
    std::lock_guard lk(m_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // Waits until pred holds for the whole collection.
  template <class P>
  bool until(P pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return pred(items_); });
  }
  // Waits for an item for which pred holds; returns it.
  template <class P>
  std::optional<T> await(P pred, std::chrono::milliseconds limit = 10s) {
    std::optional<T> hit;
    until(
        [&](const std::deque<T>& items) {
          for (auto& i : items)
            if (pred(i)) return hit = i, true;
          return false;
        },
        limit);
    return hit;
  }
  std::vector<T> all() {
    std::lock_guard lk(m_);
    return {items_.begin(), items_.end()};
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

// A relay on 127.0.0.1 that does, per connection, what the test scripted.
class TestRelay {
 public:
  enum class Mode { Stall, Refuse, Close4000, Silent, Answer };
  struct Frame {
    bool binary;
    std::string data;
  };

  TestRelay() : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~TestRelay() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    {
      std::lock_guard lk(m_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
    for (auto& t : conns_) t.join();
  }

  std::string host() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  // Modes for the next connections, in order; later ones get Answer.
  void script(std::vector<Mode> modes) {
    std::lock_guard lk(m_);
    modes_.assign(modes.begin(), modes.end());
  }
  // Sent to every answered connection right after the upgrade.
  void greet(std::vector<Frame> frames) {
    std::lock_guard lk(m_);
    greeting_ = std::move(frames);
  }

  Mailbox<std::string> targets;  // request targets, one per upgrade request
  Mailbox<Frame> received;

 private:
  void acceptLoop() {
    for (;;) {
      tcp::socket s(io_);
      beast::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      std::lock_guard lk(m_);
      Mode mode = Mode::Answer;
      if (!modes_.empty()) {
        mode = modes_.front();
        modes_.pop_front();
      }
      fds_.push_back(s.native_handle());
      conns_.emplace_back([this, s = std::move(s), mode, greeting = greeting_]() mutable {
        serve(std::move(s), mode, greeting);
      });
    }
  }

  void serve(tcp::socket s, Mode mode, const std::vector<Frame>& greeting) {
    beast::error_code ec;
    if (mode == Mode::Stall) {  // takes the connection and never says a word
      char sink[512];
      while (!ec) s.read_some(net::buffer(sink), ec);
      return;
    }
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(s, buf, req, ec);
    if (ec) return;
    targets.push(std::string(req.target()));
    if (mode == Mode::Refuse) {
      http::response<http::string_body> res{http::status::forbidden, req.version()};
      res.body() = "This room belongs to another computer.\n";
      res.prepare_payload();
      http::write(s, res, ec);
      return;
    }
    websocket::stream<tcp::socket> ws(std::move(s));
    ws.read_message_max(16 * kMiB);
    ws.accept(req, ec);
    if (ec) return;
    if (mode == Mode::Close4000) {
      ws.close(websocket::close_reason(4000), ec);
      beast::flat_buffer drain;
      while (!ec) ws.read(drain, ec);  // until the client's close answer
      return;
    }
    if (mode == Mode::Answer) {
      for (const auto& f : greeting) {
        ws.binary(f.binary);
        ws.write(net::buffer(f.data), ec);
        if (ec) return;
      }
    }
    for (;;) {
      beast::flat_buffer in;
      ws.read(in, ec);
      if (ec) return;
      Frame f{ws.got_binary(), beast::buffers_to_string(in.data())};
      if (mode == Mode::Answer && !f.binary && f.data == "ping") {
        ws.text(true);
        ws.write(net::buffer(std::string("pong")), ec);
        if (ec) return;
      }
      received.push(std::move(f));
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::deque<Mode> modes_;
  std::vector<Frame> greeting_;
  std::vector<int> fds_;
  std::vector<std::thread> conns_;
  std::thread thread_;
};

using test::TempDir;

class RelayLoopbackTest : public testing::Test {
 protected:
  void SetUp() override {
    setLogTap([this](const std::string& m) {
      if (m.rfind("relay: ", 0) == 0) logs.push(m);
    });
    store.update([&](Store::State& s) { s.relayHost = server.host(); });
  }
  void TearDown() override {
    base.sync([&] { relay.reset(); });
    setLogTap(nullptr);
  }

  void startRelay() {
    relay = Relay::create(q, store, beastSockets(base.context(), q));
    relay->onCloud = [this](const std::string& c, bool keep) { report.link(c, keep); };
    relay->onCloudRTT = [this](std::optional<int> ms) { report.linkRTT(ms); };
    relay->onMessage = [this](uint8_t id, const Bytes&) { opened.push(id); };
    relay->onPhones = [this](const std::vector<uint8_t>& ids) { lists.push(ids); };
    relay->start();
  }
  bool logged(const std::string& line) {
    return logs.await([&](const std::string& l) { return l == line; }).has_value();
  }
  bool loggedPrefix(const std::string& start) {
    return logs.await([&](const std::string& l) { return l.rfind(start, 0) == 0; }).has_value();
  }
  size_t count(const std::string& start) {
    size_t n = 0;
    for (const auto& l : logs.all()) n += l.rfind(start, 0) == 0;
    return n;
  }

  TestRelay server;
  AsioExecutor base{"ql.net.test"};
  FastClock q{base, 10};
  TempDir dir;
  Store store{dir.path};
  NoLoginItem login;
  AppModel model{q, login};
  ModelReport report{model};
  std::shared_ptr<Relay> relay;
  Mailbox<std::string> logs;
  Mailbox<uint8_t> opened;
  Mailbox<std::vector<uint8_t>> lists;
};

TEST_F(RelayLoopbackTest, AStalledRelayIsGivenUpAndDialledAgain) {
  server.script({TestRelay::Mode::Stall});
  startRelay();
  EXPECT_TRUE(logged("relay: link down (no answer), dialing again in 1.0s"));
  EXPECT_TRUE(loggedPrefix("relay: linked after ")) << "the second connection is answered";
}

TEST_F(RelayLoopbackTest, ARefusedRoomIsReplacedAndTheNewOneDialled) {
  const std::string oldRoom = store.snapshot().room;
  server.script({TestRelay::Mode::Refuse});
  startRelay();
  ASSERT_TRUE(logged("relay: room refused (403), making a new one"));
  ASSERT_TRUE(loggedPrefix("relay: linked after "));
  const Store::State s = store.snapshot();
  EXPECT_NE(s.room, oldRoom);
  auto t = server.targets.all();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0].rfind("/ws/mac?r=" + oldRoom + "&m=", 0), 0u) << t[0];
  EXPECT_EQ(t[1], "/ws/mac?r=" + s.room + "&m=" + s.macSecret);
}

TEST_F(RelayLoopbackTest, CloseCode4000KeepsUsAwayFiveSeconds) {
  server.script({TestRelay::Mode::Close4000});
  startRelay();
  EXPECT_TRUE(logged("relay: link down (closed 4000), dialing again in 5.0s"));
}

TEST_F(RelayLoopbackTest, ASilentRelayIsDroppedAndAnAnsweringOneKept) {
  server.script({TestRelay::Mode::Silent});
  startRelay();
  ASSERT_TRUE(logged("relay: link down (silent 14s), dialing again in 1.0s"));
  // The next relay answers its pings: it outlives several silence windows (14 s = 1.4 s here).
  // Three pings reached the silent relay; five more on the answering one span 20 s of link time.
  ASSERT_TRUE(server.received.until([](const auto& frames) {
    return std::count_if(frames.begin(), frames.end(),
                         [](const auto& f) { return f.data == "ping"; }) >= 8;
  }));
  EXPECT_EQ(count("relay: link down"), 1u);
  int rtt = -1;
  base.sync([&] { rtt = model.state().cloudRTT.value_or(-1); });
  EXPECT_GE(rtt, 0);
}

TEST_F(RelayLoopbackTest, GarbageFromTheRelayIsShrugged) {
  std::vector<TestRelay::Frame> greeting = {
      {false, "{\"t\":\"_phones\",\"ids\":[3,0,300,9]}"},
      {false, "\x7f{not json"},
      {false, "[1,2"},
      {true, std::string("\x05\x01\x02", 3)},  // too short to be a frame
  };
  std::mt19937 rng(7);
  for (size_t n : {29u, 100u, 5000u}) {
    std::string junk(n, '\0');
    for (auto& c : junk) c = static_cast<char>(rng());
    junk[0] = 42;
    greeting.push_back({true, junk});
  }
  greeting.push_back({true, std::string(8 * kMiB, '\x07')});  // exactly the limit passes
  server.greet(greeting);
  startRelay();
  EXPECT_TRUE(lists.await([](const auto& ids) {
                     return ids == std::vector<uint8_t>{3, 9};
                   })
                  .has_value());
  EXPECT_TRUE(logged("relay: phone 7 has an old key"));
  auto notice = server.received.await([](const auto& f) { return f.binary; });
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->data, std::string("\x2a\xff"
                                      "QLKEY",
                                      7));
  EXPECT_EQ(count("relay: phone 42 has an old key"), 1u) << "throttled";
  EXPECT_EQ(count("relay: link down"), 0u);
  EXPECT_TRUE(opened.all().empty());
}

TEST_F(RelayLoopbackTest, AMessageOverEightMiBEndsTheSocket) {
  server.greet({{true, std::string(8 * kMiB + 1, '\x07')}});
  server.script({TestRelay::Mode::Answer, TestRelay::Mode::Silent});
  startRelay();
  EXPECT_TRUE(loggedPrefix("relay: link down (read: "));
  EXPECT_EQ(count("relay: phone 7 has an old key"), 0u);
}

// --- TLS -----------------------------------------------------------------------------------

// A self-signed certificate for "localhost" that the test trusts as its own authority.
struct TestCert {
  std::string certPem, keyPem;
  TestCert() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"},
                              {NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(x, key, EVP_sha256());
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    certPem = drain(b);
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    keyPem = drain(b);
    BIO_free(b);
    X509_free(x);
    EVP_PKEY_free(key);
  }
  static std::string drain(BIO* b) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    (void)BIO_reset(b);
    return s;
  }
};

// One TLS WebSocket server connection at a time; says "hello" to whoever completes the upgrade.
class TlsServer {
 public:
  explicit TlsServer(const TestCert& cert)
      : tls_(ssl::context::tls_server), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain(net::buffer(cert.certPem));
    tls_.use_private_key(net::buffer(cert.keyPem), ssl::context::pem);
    SSL_CTX_set_tlsext_servername_callback(
        tls_.native_handle(), +[](SSL* s, int*, void* arg) {
          const char* sni = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
          static_cast<TlsServer*>(arg)->sni.push(sni ? sni : "");
          return SSL_TLSEXT_ERR_OK;
        });
    SSL_CTX_set_tlsext_servername_arg(tls_.native_handle(), this);
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        beast::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stopping_) return;
        fd_ = s.native_handle();
        websocket::stream<ssl::stream<tcp::socket>> ws(std::move(s), tls_);
        ws.next_layer().handshake(ssl::stream_base::server, ec);
        if (!ec) ws.accept(ec);
        if (!ec) ws.write(net::buffer(std::string("hello")), ec);
        beast::flat_buffer b;
        while (!ec) ws.read(b, ec);
      }
    });
  }
  ~TlsServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  Mailbox<std::string> sni;

 private:
  net::io_context io_;
  ssl::context tls_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> fd_{-1};
  std::thread thread_;
};

// Dials url once and reports the first thing that happens: "open: <first message>" or
// "ended <status>: <error>".
std::string dialOnce(AsioExecutor& q, WsFactory factory, const std::string& url) {
  auto result = std::make_shared<std::promise<std::string>>();
  auto done = std::make_shared<bool>(false);  // touched on q only
  auto report = [result, done](std::string what) {
    if (!std::exchange(*done, true)) result->set_value(std::move(what));
  };
  std::shared_ptr<WsSocket> s;
  q.sync([&] {
    s = factory();
    s->onOpen = [] {};
    s->onEnded = [report](int status, const std::string& e) {
      report("ended " + std::to_string(status) + ": " + e);
    };
    s->connect(url);
    s->receive([report](WsMessage m, const std::string& e) {
      report(e.empty() ? "open: " + std::string(m.data.begin(), m.data.end()) : "read: " + e);
    });
  });
  auto f = result->get_future();
  std::string out = f.wait_for(10s) == std::future_status::ready ? f.get() : "nothing";
  q.sync([&] { s->cancel(1001); });
  return out;
}

TEST(RelayTls, VerifiesTheRelayAgainstTrustedAuthoritiesAndItsName) {
  TestCert cert;
  TlsServer server(cert);
  AsioExecutor q("ql.net.tls");
  const std::string port = std::to_string(server.port());

  // The system's store does not know our authority: a normal failure with its reason.
  EXPECT_EQ(dialOnce(q, beastSockets(q.context(), q), "wss://localhost:" + port + "/ws/mac?r=a&m=b")
                .rfind("ended 0: certificate verify failed", 0),
            0u);
  BeastOptions trusting;
  trusting.extraCA = cert.certPem;
  EXPECT_EQ(dialOnce(q, beastSockets(q.context(), q, trusting),
                     "wss://localhost:" + port + "/ws/mac?r=a&m=b"),
            "open: hello");
  EXPECT_TRUE(server.sni.await([](const std::string& n) { return n == "localhost"; }));
  // Trusted, but issued for another name than the one dialled.
  EXPECT_EQ(dialOnce(q, beastSockets(q.context(), q, trusting),
                     "wss://127.0.0.1:" + port + "/ws/mac?r=a&m=b")
                .rfind("ended 0: certificate verify failed", 0),
            0u);
  q.stop();
}

TEST(RelayTls, DialFailuresAreReportedNotThrown) {
  AsioExecutor q("ql.net.tls");
  // A port nobody listens on.
  tcp::acceptor probe(q.context(), {net::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(probe.local_endpoint().port());
  probe.close();
  EXPECT_EQ(dialOnce(q, beastSockets(q.context(), q), "ws://127.0.0.1:" + port + "/ws/mac"),
            "ended 0: Connection refused");
  EXPECT_EQ(dialOnce(q, beastSockets(q.context(), q), "http://127.0.0.1/"),
            "ended 0: bad relay address");

  // Accepted but never answered: the socket's own dial deadline.
  TestRelay stalling;
  stalling.script({TestRelay::Mode::Stall});
  BeastOptions quick;
  quick.dialTimeout = seconds(0.3);
  EXPECT_EQ(dialOnce(q, beastSockets(q.context(), q, quick), "ws://" + stalling.host() + "/ws/mac"),
            "ended 0: timed out");
  q.stop();
}

}  // namespace
}  // namespace quillo
