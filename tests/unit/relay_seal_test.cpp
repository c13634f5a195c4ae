#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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

// Shared with the JavaScript tests: both ends must agree byte for byte.
const nlohmann::json& vector() {
  static const nlohmann::json v = [] {
    const auto path = std::filesystem::path(QUILLO_TEST_VECTORS) / "seal.json";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  }();
  return v;
}
std::string str(const char* field) { return vector().value(field, std::string()); }
const char* kPairingKey = "abcdefghijkmnopqrstuvw";
}  // namespace

TEST(Seal, MatchesTheSharedTestVector) {
  ASSERT_TRUE(vector().is_object());
  EXPECT_EQ(str("salt"), kSealSalt);
  EXPECT_EQ(str("info"), kSealInfo);
  EXPECT_EQ(str("joinInfo"), kJoinInfo);
  EXPECT_EQ(str("oldKeyMark"), kOldKeyMark);
  EXPECT_EQ(vector().value("frameHeaderBytes", 0u), kFrameHeader);
  EXPECT_EQ(vector().value("tagBytes", 0u), kTagLen);

  const std::string pairingKey = str("pairingKey");
  Key key = deriveKey(pairingKey);
  EXPECT_EQ(toHex(key.data(), key.size()), str("keyHex"));
  const Key token = joinToken(pairingKey);
  EXPECT_EQ(base64url(token.data(), token.size()), str("joinToken"));
  EXPECT_EQ(joinVerifier(pairingKey), str("joinVerifier"));

  Sealer s(key);
  const auto id = static_cast<uint8_t>(vector().value("id", 0));
  Bytes plain = hex(str("plaintextHex"));
  Bytes nonce = hex(str("nonceHex"));
  auto frame = s.sealWithNonce(id, nonce.data(), plain.data(), plain.size());
  ASSERT_TRUE(frame);
  EXPECT_EQ(toHex(frame->data(), frame->size()), str("frameHex"));
  auto opened = s.open(hex(str("frameHex")));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
  EXPECT_EQ(oldKeyNotice(id), hex(str("oldKeyNoticeHex")));
}

TEST(Seal, Base64UrlHasNoPaddingAtAnyLength) {
  const uint8_t in[] = {0xfb, 0xff, 0xbf, 0x00};
  const char* want[] = {"", "-w", "-_8", "-_-_", "-_-_AA"};
  for (size_t n = 0; n <= 4; ++n) EXPECT_EQ(base64url(in, n), want[n]) << n;
}

TEST(Seal, WrongKeyTamperingAndTruncationDoNotOpen) {
  Sealer right(deriveKey(kPairingKey));
  Sealer other(deriveKey("bcdefghijkmnopqrstuvwx"));
  Bytes frame = hex(str("frameHex"));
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
