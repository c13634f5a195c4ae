#pragma once
// The service's reports, written into the app model (on its main queue).
#include "app/app_model.hpp"
#include "service/service_report.hpp"

namespace quillo {

class ModelReport final : public ServiceReport {
 public:
  explicit ModelReport(AppModel& model) : model_(model) {}

  void event(const std::string& text) override;
  void phoneRTT(int ms) override;
  void zoomWorked(bool ok) override;
  void link(const std::string& cloud, bool keepConnected) override;
  void linkRTT(std::optional<int> ms) override;
  void phones(std::vector<std::string> names) override;
  void pending(std::vector<PendingPhone> list) override;
  void devices(std::vector<Store::Device> list) override;
  void relayHost(const std::string& host) override;
  void pairURL(const std::string& url) override;
  void output(const OutputStatus& status) override;

 private:
  AppModel& model_;
};

}  // namespace quillo
