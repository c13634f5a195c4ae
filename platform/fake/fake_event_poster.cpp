#include "platform/fake/fake_event_poster.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace quillo {
namespace {

std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%" PRIx64, v);
  return b;
}

std::string signedInt(int64_t v) { return (v >= 0 ? "+" : "") + std::to_string(v); }

}  // namespace

FakeEventPoster::FakeEventPoster(const Executor* clock) : clock_(clock) {
  if (clock_) start_ = clock_->now();
}

FakeEventPoster::~FakeEventPoster() {
  if (held_.empty()) return;
  std::string what;
  for (const auto& h : held_) what += (what.empty() ? "" : ", ") + h;
  const std::string msg = "left held down: " + what;
  if (onLeftHeld) {
    onLeftHeld(msg);
    return;
  }
  std::fprintf(stderr, "FakeEventPoster: %s\n", msg.c_str());
  std::abort();
}

void FakeEventPoster::record(std::string line) {
  events.push_back(std::move(line));
  if (clock_)
    times.push_back(std::chrono::duration<double, std::milli>(clock_->now() - start_).count());
}

std::vector<std::string> FakeEventPoster::take() {
  times.clear();
  return std::exchange(events, {});
}

std::optional<Point> FakeEventPoster::pointer() {
  ++pointerReads;
  return at;
}

std::vector<Rect> FakeEventPoster::displays() {
  ++displayReads;
  return screens;
}

void FakeEventPoster::move(Point to, int64_t dx, int64_t dy, MoveKind kind) {
  const char* name = kind == MoveKind::moved         ? "move"
                     : kind == MoveKind::leftDragged ? "ldrag"
                                                     : "rdrag";
  record(std::string(name) + " " + fmt(to.x) + "," + fmt(to.y) + " " + signedInt(dx) + "," +
         signedInt(dy));
  at = to;
}

void FakeEventPoster::button(Button b, bool down, Point p, int clicks) {
  const std::string name = b == Button::left ? "left" : "right";
  record(std::string(down ? "down " : "up ") + name + " " + fmt(p.x) + "," + fmt(p.y) +
         " n=" + std::to_string(clicks));
  if (down)
    held_.insert("button " + name);
  else
    held_.erase("button " + name);
}

void FakeEventPoster::scroll(int32_t vertical, int32_t horizontal) {
  record("scroll v=" + std::to_string(vertical) + " h=" + std::to_string(horizontal));
}

void FakeEventPoster::key(uint16_t code, bool down, uint64_t flags) {
  record("key " + std::to_string(code) + (down ? " down " : " up ") + hex(flags));
  if (down)
    held_.insert("key " + std::to_string(code));
  else
    held_.erase("key " + std::to_string(code));
}

void FakeEventPoster::text(uint16_t code, uint64_t flags, std::string_view character) {
  record("text " + std::to_string(code) + " " + hex(flags) + " " + std::string(character));
}

void FakeEventPoster::media(int type, bool down) {
  record("media " + std::to_string(type) + (down ? " down" : " up"));
  if (down)
    held_.insert("media " + std::to_string(type));
  else
    held_.erase("media " + std::to_string(type));
}

}  // namespace quillo
