#include "relay/relay_url.hpp"

#include <gtest/gtest.h>

using namespace quillo;

TEST(RelayURL, OneStrictHostCheck) {
  for (const char* good : {"relay.quillo.app", "a.b-c.d:443", "127.0.0.1:8787", "[::1]:9",
                           "[2001:db8::1]", "x", "quillo.sub-domain.workers.dev"})
    EXPECT_TRUE(isValidHost(good)) << good;
  for (const char* bad : {"",
                          ":443",
                          "relay.quillo.app:",
                          "relay.quillo.app:0",
                          "relay.quillo.app:65536",
                          "host:80:80",
                          "-a.com",
                          "a-.com",
                          "a..com",
                          ".a.com",
                          "a.com.",
                          "a com",
                          "a/b",
                          "a?b",
                          "a#b",
                          "user@a.com",
                          "a.com\\b",
                          "a;script-src *",
                          "a\"b",
                          "a'b",
                          "[::1",
                          "[::1]x",
                          "[zz::1]",
                          "[]:80",
                          "a\tb",
                          "h\xc3\xa9.com"})
    EXPECT_FALSE(isValidHost(bad)) << bad;
}

TEST(RelayURL, LoopbackHostsAreSpokenToWithoutTLS) {
  struct Case {
    const char* host;
    bool loopback;
  };
  for (auto c : {Case{"127.0.0.1:8787", true}, Case{"localhost:8787", true}, Case{"[::1]:9", true},
                 Case{"127.1.2.3:80", true}, Case{"127.0.0.1", false}, Case{"localhost", false},
                 Case{"localhost:", false}, Case{"relay.example.com:8787", false},
                 Case{"127.0.0.1.evil.com:80", false}, Case{"128.0.0.1:80", false},
                 Case{"localhost:87a", false}})
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;

  EXPECT_EQ(macURL("relay.quillo.app", "ROOM", "SECRET"),
            "wss://relay.quillo.app/ws/mac?r=ROOM&m=SECRET");
  EXPECT_EQ(macURL("127.0.0.1:8787", "R", "S"), "ws://127.0.0.1:8787/ws/mac?r=R&m=S");
  EXPECT_EQ(macURL("h", "a b&c", "x"), "wss://h/ws/mac?r=a%20b%26c&m=x");
  EXPECT_EQ(pairURL("relay.quillo.app", "ROOM", "KEY"), "https://relay.quillo.app/?r=ROOM#k=KEY");
  EXPECT_EQ(pairURL("localhost:8787", "R", "K"), "http://localhost:8787/?r=R#k=K");
}
