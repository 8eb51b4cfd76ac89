/*
 * Checks TaskLanes, which runs tasks on threads grouped by command name. Each name has its own
 * bound on running tasks, and the rest wait in call order. A name's queue does not hold up other
 * names and keeps going after a task throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/core/task_runtime.hpp"

namespace {

using namespace std::chrono_literals;

// Tasks that wait until they are let go, noting the order in which they began.
struct Gate {
  // The mutex guards open and began. done is atomic so a test can poll it without taking the lock.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> began;
  std::atomic<int> done{0};

  std::function<void()> task(std::string name) {
    return [this, name] {
      std::unique_lock lock(mu);
      began.push_back(name);
      // Waiting releases mu, so every blocked task can still record its name and let_go can take
      // the lock.
      cv.wait(lock, [this] { return open; });
      ++done;
    };
  }
  void let_go() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  std::size_t begun() {
    std::lock_guard lock(mu);
    return began.size();
  }
};

template <class F>
bool eventually(F f) {
  // Polls for about five seconds (1000 checks, 5 ms apart), then checks once more so that a
  // condition met at the deadline still counts.
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

TEST(TaskLanes, AFloodOfOneCommandRunsAFewAtATimeInOrderAndLeavesTheOthersTheirLanes) {
  Gate flood;
  host::TaskLanes lanes(3);
  for (int i = 0; i < 50; ++i) lanes.run("app_check_update", flood.task(std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return flood.begun() == 3; }));
  // The pause gives a fourth task that started too soon time to show up before the count is
  // checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(flood.begun(), 3u) << "no more than the lane's bound at once";
  EXPECT_EQ(lanes.running("app_check_update"), 3u);
  // 50 calls against a bound of 3 leave 3 running and 47 queued.
  EXPECT_EQ(lanes.waiting("app_check_update"), 47u);

  // another command is not held behind the flood
  std::atomic<bool> other{false};
  lanes.run("local_time_zone", [&] { other = true; });
  EXPECT_TRUE(eventually([&] { return other.load(); }));

  flood.let_go();
  ASSERT_TRUE(eventually([&] { return flood.done == 50; }));
  // the first three calls were the three that ran; every call ran once
  std::vector<std::string> first(flood.began.begin(), flood.began.begin() + 3);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"0", "1", "2"}));
  std::vector<std::string> all = flood.began;
  std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  for (int i = 0; i < 50; ++i) EXPECT_EQ(all.at(i), std::to_string(i));
  EXPECT_TRUE(eventually([&] { return lanes.running("app_check_update") == 0; })) << "its threads end once it is empty";
}

TEST(TaskLanes, ATaskThatThrowsLeavesItsLaneWorking) {
  // With a bound of 1, all three tasks share one lane. The third runs only if neither the
  // std::exception nor the thrown int stopped that lane's thread.
  host::TaskLanes lanes(1);
  std::atomic<int> ran{0};
  lanes.run("a", [] { throw std::runtime_error("refused"); });
  lanes.run("a", [] { throw 7; });
  lanes.run("a", [&] { ++ran; });
  EXPECT_TRUE(eventually([&] { return ran == 1; }));
}

}  // namespace
