// The parts of an own relay's setup that need no network: typed addresses, the upload's bytes,
// the token checks that come before any request, new subdomain names.
#include "relay/relay_setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/unit/temp_dir.hpp"

using namespace quillo;
using namespace quillo::RelaySetup;

TEST(RelaySetup, CleanHostKeepsTheHostOfWhatWasTyped) {
  struct Case {
    const char* typed;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"relay.example.com", "relay.example.com"},
      {"  HTTPS://Relay.Example.COM/some/path?x=1 \n", "relay.example.com"},
      {"wss://relay.example.com?r=abc", "relay.example.com"},
      {"quillo.ql-ab3.workers.dev", "quillo.ql-ab3.workers.dev"},
      {"127.0.0.1:8787", "127.0.0.1:8787"},  // the local relay
      {"http://LOCALHOST:8787/", "localhost:8787"},
      {"localhost", std::nullopt},  // no dot, no port
      {"relay", std::nullopt},
      {"my_relay.example.com", std::nullopt},
      {"relay.example.com:8443", std::nullopt},
      {"user@relay.example.com", std::nullopt},
      {"relay .example.com", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanHost(c.typed), c.host) << c.typed;
}

TEST(RelaySetup, UploadBodyIsByteForByteTheTwoParts) {
  const auto m = multipart(metadata(false), "export default {};\n", "ql-B");
  EXPECT_EQ(m.type, "multipart/form-data; boundary=ql-B");
  EXPECT_EQ(m.body,
            "--ql-B\r\n"
            "Content-Disposition: form-data; name=\"metadata\"; filename=\"metadata.json\"\r\n"
            "Content-Type: application/json\r\n"
            "\r\n"
            R"({"main_module":"worker.js","compatibility_date":"2026-05-01","bindings":[{"type":)"
            R"("durable_object_namespace","name":"ROOMS","class_name":"Room"}],"migrations":)"
            R"({"new_tag":"v1","new_sqlite_classes":["Room"]}})"
            "\r\n"
            "--ql-B\r\n"
            "Content-Disposition: form-data; name=\"worker.js\"; filename=\"worker.js\"\r\n"
            "Content-Type: application/javascript+module\r\n"
            "\r\n"
            "export default {};\n"
            "\r\n"
            "--ql-B--\r\n");
  EXPECT_FALSE(metadata(true).contains("migrations")) << "a script that exists keeps its class";

  // A fresh upper-case UUID behind "ql-" for every upload.
  const std::regex boundary(
      "multipart/form-data; boundary=ql-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
      "[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const auto a = multipart(metadata(true), "x"), b = multipart(metadata(true), "x");
  EXPECT_TRUE(std::regex_match(a.type, boundary)) << a.type;
  EXPECT_NE(a.type, b.type);
}

TEST(RelaySetup, TokenIsCheckedBeforeAnything) {
  // No worker file and an API nobody answers: a token that passes gets as far as the worker.
  Deploy d;
  d.endpoints.apiBase = "http://127.0.0.1:1";
  const std::string shortKey = "That doesn't look like a Cloudflare key. Copy all of it.";
  const std::string noWorker = "The relay is missing from this copy of the app.";
  struct Case {
    std::string token;
    const std::string& error;
  };
  const Case cases[] = {
      {"", shortKey},
      {"12345678901234567890", shortKey},
      {"  12345678901234567890 \r\n", shortKey},  // 20 once trimmed
      {"123456789012345678901", noWorker},
      {"\t 123456789012345678901\n", noWorker},
      {"1234567890\r\nX-Evil: 1234567890", shortKey},  // would split the header it goes into
      {"1234567890 12345678901234", shortKey},
  };
  for (const auto& c : cases) {
    std::vector<std::string> shown;
    try {
      deploy(d, c.token, [&](const std::string& s) { shown.push_back(s); });
      ADD_FAILURE() << "deployed with " << c.token;
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), c.error) << c.token;
    }
    EXPECT_TRUE(shown.empty()) << "no request was made with " << c.token;
  }
}

TEST(RelaySetup, NoAnswerFromTheApiEndsWithTheTransportError) {
  test::TempDir dir("quillo-setup");
  Deploy d;
  d.worker = dir.path / "worker.js";
  std::ofstream(d.worker) << "export default {};\n";
  d.endpoints.apiBase = "http://127.0.0.1:1";  // nothing listens there
  std::vector<std::string> shown;
  try {
    deploy(d, "123456789012345678901", [&](const std::string& s) { shown.push_back(s); });
    ADD_FAILURE() << "deployed without an API";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("127.0.0.1"), std::string::npos) << f.what();
  }
  EXPECT_EQ(shown, std::vector<std::string>{"CHECKING THE KEY…"});
  EXPECT_FALSE(answers("127.0.0.1:1"));
}

TEST(RelaySetup, NewSubdomainNamesAvoidLookAlikes) {
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    const std::string n = newSubdomainName();
    EXPECT_TRUE(std::regex_match(n, std::regex("ql-[abcdefghijkmnpqrstuvwxyz23456789]{8}"))) << n;
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 200u);
}

TEST(RelaySetup, WorkerHostIsOnTheWorkersDomainOrTheLocalRuntime) {
  Endpoints e;
  EXPECT_EQ(e.workerHost("ql-abc"), "quillo.ql-abc.workers.dev");
  e.workersDomain = "127.0.0.1:9000";
  EXPECT_EQ(e.workerHost("ql-abc"), "127.0.0.1:9000");
}
