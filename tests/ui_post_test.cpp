// Work posted for the UI thread and the wake descriptor of POSIX hosts.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

#include "platform/ui_dispatch.h"

namespace tkdrv {
namespace {

// Posted work: the poster goes on at once, the UI thread runs it in order at
// its next pump, a call already waiting is not queued twice, and the wake
// descriptor is readable exactly while work waits.
TEST(UiDispatch, PostedCallsRunInOrderAtThePumpAndTheWakeDescriptorShowsThem) {
  platform::UiDispatcher ui;
  EXPECT_EQ(ui.WakeFd(), -1) << "no UI thread yet";
  ui.BindToCurrentThread();
  const int fd = ui.WakeFd();
  ASSERT_GE(fd, 0);
  auto readable = [fd] {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  };
  EXPECT_FALSE(readable());
  struct Log {
    std::vector<int> order;
  } log;
  struct Poster {
    Log* log;
    int id;
  } a{&log, 1}, b{&log, 2};
  auto call = [](void* c) {
    auto* p = static_cast<Poster*>(c);
    p->log->order.push_back(p->id);
  };
  std::thread worker([&] {
    ui.Post(call, &b);
    ui.Post(call, &a);
    ui.Post(call, &b);  // already waiting
  });
  worker.join();  // the poster never waited for this thread
  EXPECT_TRUE(log.order.empty());
  EXPECT_TRUE(readable());
  EXPECT_EQ(ui.RunPending(), 2u);
  EXPECT_EQ(log.order, (std::vector<int>{2, 1}));
  EXPECT_FALSE(readable()) << "run: the descriptor is quiet again";
  ui.Shutdown();
  ui.Post(call, &a);
  EXPECT_EQ(ui.RunPending(), 0u) << "nothing is queued after a shutdown";
}

}  // namespace
}  // namespace tkdrv
