/*
 * Tests App's main-thread queries, managed state, folder lookup and command arguments.
 * ThreadPlatform stands in for a real main thread with a worker thread that drains a queue. Its
 * constructor starts the loop. post_to_main appends under the mutex and wakes the loop. The
 * destructor posts an empty function, which ends the loop, and then joins the thread. Tests that
 * need no main thread pass a null platform.
 */
#include "host/app/app.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

namespace host {
namespace {

// A main thread of its own that runs what is posted, in order.
class ThreadPlatform final : public Platform {
 public:
  // thread_ is declared last, so mutex_, wake_ and queue_ are built before loop starts using them.
  ThreadPlatform() : thread_([this] { loop(); }) {}
  ~ThreadPlatform() override {
    // The empty function marks the stop. It is queued behind earlier posts, so those still run
    // first.
    post_to_main({});
    thread_.join();
  }

  void post_to_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    wake_.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  Result<std::shared_ptr<Window>> create_window(const WindowSettings&) override {
    // This platform never creates a window.
    return unexpected(std::string("no windows here"));
  }
  void exit(int) override {}

 private:
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        // The predicate also covers functions posted before the wait began and wakeups with
        // nothing queued.
        wake_.wait(lock, [this] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // Stop marker from the destructor.
      if (!fn)
        return;
      // fn runs outside the lock, so it can post more work without blocking on mutex_.
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
};

HostContext empty_context() {
  // Only the identifier is given. There is no asset provider and no default icon.
  return HostContext{"org.example.test", {}, nullptr, std::nullopt, {{}, {}}, {}, {}};
}

TEST(App, QueriesRunOnTheMainThreadAndChangesKeepTheirOrder) {
  ThreadPlatform platform;
  App app(empty_context(), &platform);
  std::vector<int> order;  // touched only on the main thread
  for (int i = 0; i < 100; ++i)
    app.post_to_main([&order, i] { order.push_back(i); });
  // Posted after the 100 pushes, so it runs on the worker thread once they are done.
  bool on_main = app.query_on_main([&] { return platform.on_main_thread(); });
  EXPECT_TRUE(on_main);
  // The query was posted after the changes, so it sees all of them.
  EXPECT_EQ(app.query_on_main([&] { return order.size(); }), 100u);
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i)
    expected[i] = i;
  // The lambda returns order by value, so the copy is made on the main thread before the caller
  // reads it.
  EXPECT_EQ(app.query_on_main([&] { return order; }), expected);
  // On the main thread a query runs at once instead of waiting for itself.
  EXPECT_EQ(app.query_on_main([&] { return app.query_on_main([] { return 7; }); }), 7);
}

TEST(App, ManagedStateIsOnePerType) {
  // Managed state needs no platform, so null is passed.
  App app(empty_context(), nullptr);
  EXPECT_EQ(app.try_state<std::string>(), nullptr);
  EXPECT_TRUE(app.manage<std::string>("first"));
  // A second registration of the same type is refused, and "first" stays.
  EXPECT_FALSE(app.manage<std::string>("second"));
  EXPECT_EQ(*app.try_state<std::string>(), "first");
  EXPECT_TRUE(app.manage<int>(3));
  EXPECT_EQ(*app.try_state<int>(), 3);
}

// The test changes the process environment with POSIX setenv and unsetenv, and puts back only
// HOME.
TEST(PathResolver, FoldersFollowTheXdgVariables) {
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  PathResolver paths("org.example.test");
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  setenv("XDG_DATA_HOME", "/tmp/data", 1);
  EXPECT_EQ(*paths.app_config_dir(), "/tmp/cfg/org.example.test");
  EXPECT_EQ(*paths.app_local_data_dir(), "/tmp/data/org.example.test");
  // A relative value is expected to be ignored, so HOME's .config is used instead.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(*paths.app_config_dir(), "/home/ana/.config/org.example.test");
  EXPECT_EQ(*paths.app_local_data_dir(), "/home/ana/.local/share/org.example.test");
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  // With neither variable set, the config folder cannot be found. resource_dir still works because
  // it comes from the program file.
  EXPECT_FALSE(paths.app_config_dir());
  EXPECT_TRUE(paths.resource_dir());
  if (home)
    setenv("HOME", saved_home.c_str(), 1);
}

TEST(CommandArgs, ManagedStateAndWindow) {
  App app(HostContext{"org.example.test", {}, nullptr, std::nullopt, {{}, {}}, {}, {}}, nullptr);
  EXPECT_TRUE(app.manage<int>(7));
  EXPECT_FALSE(app.manage<int>(8));
  CommandCall call;
  call.app = &app;
  // The first dereference unwraps the Result and the second the pointer.
  EXPECT_EQ(**command_state_arg<int>("c", "state", call), 7);
  // double was never registered, so the rejection must name both the argument and the command.
  auto missing = command_state_arg<double>("app_status", "state", call);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().get<std::string>().find("`state`"), std::string::npos);
  EXPECT_NE(missing.error().get<std::string>().find("`app_status`"), std::string::npos);
  // The call carries no window here, and the rejection is expected to name the command.
  auto window = command_window_arg("window_pip", call);
  ASSERT_FALSE(window);
  EXPECT_NE(window.error().get<std::string>().find("window_pip"), std::string::npos);
}

}  // namespace
}  // namespace host
