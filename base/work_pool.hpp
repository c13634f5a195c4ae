#pragma once
// The concurrent "work" queue: file reads and image encoding that may run side by side.
#include <boost/asio/thread_pool.hpp>

#include "base/executor.hpp"

namespace quillo {

class WorkPool {
 public:
  explicit WorkPool(unsigned threads = 2) : pool_(threads) {}
  ~WorkPool() { pool_.join(); }
  void post(Task fn);

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace quillo
