#include "app/model_report.hpp"

namespace quillo {

void ModelReport::event(const std::string& text) { model_.event(text); }

void ModelReport::phoneRTT(int ms) {
  model_.write([ms](AppState& m) { m.rtt = ms; });
}

void ModelReport::zoomWorked(bool ok) {
  model_.write([ok](AppState& m) { m.zoomOK = ok || m.zoomOK == true; });
}

void ModelReport::link(const std::string& cloud, bool keepConnected) {
  model_.write([cloud, keepConnected](AppState& m) {
    if (keepConnected && m.cloud == "CONNECTED") return;
    m.cloud = cloud;
  });
}

void ModelReport::linkRTT(std::optional<int> ms) {
  model_.write([ms](AppState& m) { m.cloudRTT = ms; });
}

void ModelReport::phones(std::vector<std::string> names) {
  model_.write([names = std::move(names)](AppState& m) {
    m.phones = names;
    if (m.phones.empty()) m.rtt.reset();
  });
}

void ModelReport::pending(std::vector<PendingPhone> list) {
  model_.write([list = std::move(list)](AppState& m) { m.pending = list; });
}

void ModelReport::devices(std::vector<Store::Device> list) {
  model_.write([list = std::move(list)](AppState& m) { m.devices = list; });
}

void ModelReport::relayHost(const std::string& host) {
  model_.write([host](AppState& m) { m.relayHost = host; });
}

void ModelReport::pairURL(const std::string& url) {
  model_.write([url](AppState& m) { m.pairURL = url; });
}

void ModelReport::output(const OutputStatus& s) {
  model_.write([s](AppState& m) {
    m.volume = s.volume;
    m.muted = s.muted;
    m.outputName = s.outputName;
    m.brightness = s.brightness;
  });
}

}  // namespace quillo
