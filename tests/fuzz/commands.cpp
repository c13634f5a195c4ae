// An admitted phone's commands reach dispatch as whatever JSON the phone sent: one object, or an
// array of objects played in order a few ms apart. Nothing may crash, and nothing may be left
// held down (the recording poster aborts otherwise).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/app_model.hpp"
#include "app/model_report.hpp"
#include "base/fake/manual_executor.hpp"
#include "control/dispatch.hpp"
#include "control/fake/fake_session_port.hpp"
#include "control/poster_input.hpp"
#include "platform/fake/fake_audio_output.hpp"
#include "platform/fake/fake_event_poster.hpp"
#include "platform/fake/no_login_item.hpp"

namespace {
using namespace quillo;
using json = nlohmann::json;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // "diag" writes to the log: keep it away from the user's own.
  char t[] = "/tmp/quillo-fuzz-home-XXXXXX";
  if (const char* root = mkdtemp(t)) {
    setenv("XDG_CONFIG_HOME", (std::string(root) + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (std::string(root) + "/state").c_str(), 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const json in = json::parse(data, data + size, nullptr, false);
  if (in.is_discarded()) return 0;
  ManualExecutor q, main;
  NoLoginItem login;
  AppModel model(main, login);
  ModelReport report(model);
  FakeEventPoster poster(&q);
  poster.screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
  poster.layout = {{0, "a"}, {16, "z"}, {6, "y"}};
  {
    PosterInput input(q, poster);
    FakeAudioOutput out;
    Audio audio(out, [&input](const std::string& key) { input.media(key); });
    Controls controls{q, q, input, report, &audio};
    auto phone = std::make_shared<FakeSessionPort>(q, input);
    auto run = [&](const json& msg) {
      if (!msg.is_object()) return;
      auto t = msg.find("t");
      dispatch(*phone, controls, t != msg.end() && t->is_string() ? t->get<std::string>() : "",
               msg);
      q.advance(0.005);
    };
    if (in.is_array()) {
      for (const auto& m : in) run(m);
    } else {
      run(in);
    }
    q.advance(2.0);  // let the smoother play everything out and stop
    main.drain();
    phone->lane->stop();
    q.drain();
  }
  return 0;
}
