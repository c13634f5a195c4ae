// Placeholders until pointer, motion and dispatch land; they keep the service linkable.
#include "control/dispatch.hpp"
#include "control/motion.hpp"

namespace quillo {
Motion::Motion(Executor& q, Input& input) : q_(q), input_(input) {}
Motion::~Motion() = default;
void Motion::add(double, double, std::optional<double>, bool) {}
void Motion::flush() {}
void Motion::reset() {}
void dispatch(SessionPort&, Controls&, const std::string&, const nlohmann::json&) {}
}  // namespace quillo
