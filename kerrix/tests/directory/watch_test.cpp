/*
 * Tests change watching from its parts up to a real directory: a checksum over lines, a list of
 * callbacks with handles, a watcher on meta.json, and the named thread it runs on. A callback
 * stays subscribed while its handle lives, so the tests hold handles in locals and drop them to
 * unsubscribe. Broadcasts made directly are waited for through their result. Those made by the
 * watcher arrive on another thread, so counters are atomic and expectations are polled.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "kerrix/directory/file_watcher.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/directory/watch_event_router.h"
#include "kerrix/named_thread.h"
#include "test_support/temp_dir.h"

namespace kerrix {
namespace {

using namespace std::chrono_literals;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Waits up to two seconds for `condition`.
template <typename Condition>
bool eventually(Condition&& condition) {
  // 200 pauses of 10 ms make up the two seconds. The check after the loop catches a condition that
  // turned true during the last pause.
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(CrcOfLinesTest, LineEndsAreNotPartOfTheChecksum) {
  const auto crc = crc_of_lines(bytes_of("{\n  \"a\": 1\n}\n"));
  ASSERT_TRUE(crc);
  // CRLF instead of LF and a missing final line end leave the checksum as it was.
  EXPECT_EQ(crc_of_lines(bytes_of("{\r\n  \"a\": 1\r\n}")), crc);
  EXPECT_EQ(crc_of_lines(bytes_of("{  \"a\": 1}")), crc);  // line breaks moved
  EXPECT_NE(crc_of_lines(bytes_of("{\n  \"a\": 2\n}\n")), crc);
  // The byte 0xff cannot occur in UTF-8 text; such input gives no checksum instead of an error.
  EXPECT_EQ(crc_of_lines(bytes_of("ok\n\xff\n")), std::nullopt);
}

TEST(WatchCallbackListTest, BroadcastCallsLiveCallbacksAndPrunesDeadOnes) {
  WatchCallbackList list;
  std::string calls;
  std::mutex mutex;
  const auto record = [&](char name) {
    return WatchCallback([&, name] {
      std::lock_guard lock(mutex);
      calls.push_back(name);
    });
  };
  const WatchHandle a = list.subscribe(record('A'));
  std::optional<WatchHandle> b = list.subscribe(record('B'));
  const WatchHandle c = list.subscribe(record('C'));
  std::move(list.broadcast()).wait();
  // Reading without the mutex is fine here, since wait() returns after the callbacks have run. The
  // order is that of subscription.
  EXPECT_EQ(calls, "ABC");
  // Dropping the handle unsubscribes B. The next broadcast skips it, and the list is then down to
  // two entries.
  b.reset();
  calls.clear();
  std::move(list.broadcast()).wait();
  EXPECT_EQ(calls, "AC");
  EXPECT_EQ(list.num_entries(), 2u);
}

TEST(WatchCallbackListTest, ACallbackThatThrowsStopsTheBroadcast) {
  WatchCallbackList list;
  std::atomic<int> later = 0;
  const WatchHandle failing = list.subscribe(WatchCallback([] { throw std::runtime_error("callback failed"); }));
  const WatchHandle after = list.subscribe(WatchCallback([&] { ++later; }));
  try {
    std::move(list.broadcast()).wait();
    FAIL();
  } catch (const KerrixError& error) {
    EXPECT_EQ(error.message(), "System error.'One of the callback panicked.'");
  }
  // The failing callback was subscribed first, so the one behind it is not reached.
  EXPECT_EQ(later, 0);
  WatchCallbackList empty;
  std::move(empty.broadcast()).wait();  // nothing to call: done at once
}

TEST(MetaFileWatcherTest, CallsSubscribersWhenTheMetaFileChanges) {
  test_support::TempDir dir;
  dir.write("meta.json", "{\n  \"opstamp\": 1\n}\n");
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  std::atomic<int> first = 0;
  std::atomic<int> second = 0;
  const WatchHandle first_handle = directory.watch(WatchCallback([&] { ++first; }));
  // The first read after the thread starts broadcasts once.
  EXPECT_TRUE(eventually([&] { return first == 1; }));

  // The watcher thread carries its full name; the OS keeps the first 15 bytes.
  const auto names = running_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "thread-kerrix-meta-file-watcher"), names.end());

  // Subscribing through a clone reaches the same watcher. A late subscription causes no call by
  // itself, which the zero count below confirms.
  std::optional<WatchHandle> second_handle = directory.box_clone()->watch(WatchCallback([&] { ++second; }));
  const auto rewrite = [&](std::string_view content) { directory.atomic_write("meta.json", bytes_of(content)); };
  rewrite("{\n  \"opstamp\": 1\n}\n");  // same content
  rewrite("{  \"opstamp\": 1}");        // only line breaks moved
  // That nothing happens cannot be polled for, so the test gives the watcher a fixed time in which
  // a wrong broadcast would show.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);

  rewrite("{\n  \"opstamp\": 2\n}\n");
  EXPECT_TRUE(eventually([&] { return first == 2 && second == 1; }));

  second_handle.reset();
  rewrite("{\n  \"opstamp\": 3\n}\n");
  // The first counter reaching 3 proves that the broadcast took place, so the unchanged second
  // counter means it was unsubscribed, not merely late.
  EXPECT_TRUE(eventually([&] { return first == 3; }));
  EXPECT_EQ(second, 1);
}

TEST(NamedThreadTest, FullNameInTheRegistryAndFifteenBytesForTheSystem) {
  std::string logical;
  char system_name[32] = {};
  std::thread thread = spawn_named_thread("thread-kerrix-meta-file-watcher-test", [&] {
    logical = current_thread_name();
    pthread_getname_np(pthread_self(), system_name, sizeof system_name);
  });
  thread.join();
  EXPECT_EQ(logical, "thread-kerrix-meta-file-watcher-test");
  EXPECT_STREQ(system_name, "thread-kerrix-m");
  // The test's own thread was not started by spawn_named_thread and has no registered name.
  EXPECT_EQ(current_thread_name(), "");
}

}  // namespace
}  // namespace kerrix
