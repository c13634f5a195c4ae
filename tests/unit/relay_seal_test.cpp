#include <gtest/gtest.h>

#include <string>

#include "relay/seal.hpp"

using namespace quillo;

namespace {
Bytes hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}
std::string toHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
const char* kPairingKey = "abcdefghijkmnopqrstuvw";
const char* kFrame =
    "07000102030405060708090a0b7b44cc1ab03a4225ee5120ba6ed54b91803e151157aa295bafcdb5c6af";
}  // namespace

// Computed with WebCrypto on the phone side: both ends must agree byte for byte.
TEST(Seal, MatchesThePhoneTestVector) {
  Key key = deriveKey(kPairingKey);
  EXPECT_EQ(toHex(key.data(), key.size()),
            "8b5c84e975af02a8b40643442ad2106539446c90dd1bb901be83204f2b33140a");

  Sealer s(key);
  Bytes plain = hex("007b2274223a2270696e67227d");
  Bytes nonce = hex("000102030405060708090a0b");
  auto frame = s.sealWithNonce(7, nonce.data(), plain.data(), plain.size());
  ASSERT_TRUE(frame);
  EXPECT_EQ(toHex(frame->data(), frame->size()), kFrame);

  auto opened = s.open(hex(kFrame));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
}

TEST(Seal, WrongKeyTamperingAndTruncationDoNotOpen) {
  Sealer right(deriveKey(kPairingKey));
  Sealer other(deriveKey("bcdefghijkmnopqrstuvwx"));
  Bytes frame = hex(kFrame);
  EXPECT_FALSE(other.open(frame));
  for (size_t i = 1; i < frame.size(); ++i) {
    Bytes bad = frame;
    bad[i] ^= 0x01;
    EXPECT_FALSE(right.open(bad)) << "flipped byte " << i;
  }
  // The id byte is not authenticated: it is the relay's routing byte.
  Bytes rerouted = frame;
  rerouted[0] = 9;
  EXPECT_TRUE(right.open(rerouted));
  EXPECT_FALSE(right.open(frame.data(), kMinFrame - 1));
  EXPECT_EQ(oldKeyNotice(7), hex("07ff514c4b4559"));
}

TEST(Seal, FreshNonceEveryFrameAndEmptyPlaintext) {
  Sealer s(deriveKey(kPairingKey));
  Bytes msg = {0, '{', '}'};
  auto a = s.seal(3, msg), b = s.seal(3, msg);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*s.open(*a), msg);
  EXPECT_EQ(*s.open(*b), msg);

  auto empty = s.seal(1, Bytes{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), kMinFrame);
  auto opened = s.open(*empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Seal, RekeyChangesWhatOpens) {
  Sealer s(deriveKey(kPairingKey));
  auto old = s.seal(2, Bytes{1, 2, 3});
  s.rekey(deriveKey("newnewnewnewnewnewnewn"));
  EXPECT_FALSE(s.open(*old));
  EXPECT_TRUE(s.open(*s.seal(2, Bytes{1, 2, 3})));
}

TEST(Seal, OldKeyNoticeThrottlePerPhone) {
  KeyNotices n;
  const SteadyTime t0{};
  EXPECT_TRUE(n.due(7, t0));
  EXPECT_FALSE(n.due(7, t0 + seconds(1)));
  EXPECT_TRUE(n.due(8, t0 + seconds(1)));     // another phone has its own throttle
  EXPECT_FALSE(n.due(7, t0 + seconds(3.0)));  // "more than 3 seconds"
  EXPECT_TRUE(n.due(7, t0 + seconds(3.001)));
  n.reset();
  EXPECT_TRUE(n.due(7, t0 + seconds(3.002)));
}
