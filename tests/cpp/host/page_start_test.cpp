/*
 * Tests the text shown when the page fails to start, the free-space probe behind it, and the watch
 * that tells when a storage process has ended. Below kMinimumFreeBytes, every failure shows the
 * disk-full text; at or above it, each failure keeps its own text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/core/page_start.hpp"

namespace {

using host::StartFailure;

TEST(StartMessage, SaysTheDiskIsFullOnlyWhenItIs) {
  struct Case {
    StartFailure what;
    std::uint64_t free;
    const char* text;
  };
  // room - 1 and room bracket the boundary: exactly the minimum counts as enough.
  const std::uint64_t room = host::kMinimumFreeBytes;
  const Case cases[] = {
      {StartFailure::StorageNotOpened, room - 1, host::kDiskFullText},
      {StartFailure::NotReported, 0, host::kDiskFullText},
      {StartFailure::StorageLost, 4096, host::kDiskFullText},
      {StartFailure::StorageNotOpened, room, host::kStorageNotOpenedText},
      {StartFailure::NotReported, room, host::kStartNotReportedText},
      {StartFailure::StorageLost, UINT64_MAX, host::kStorageLostText},
  };
  for (const auto& c : cases) EXPECT_STREQ(host::start_failed_text(c.what, c.free), c.text) << c.free;
  // Only the disk-full text may contain this word.
  for (const char* t : {host::kStorageNotOpenedText, host::kStartNotReportedText, host::kStorageLostText})
    EXPECT_EQ(std::string(t).find("القرص"), std::string::npos) << t;
}

TEST(StartMessage, FreeBytesOfAFolderThatIsNotThereAreUnknown) {
  // A folder that cannot be read gives UINT64_MAX, which the table above treats as plenty of room.
  EXPECT_EQ(host::free_bytes_of("/nonexistent/mervolant"), UINT64_MAX);
  EXPECT_GT(host::free_bytes_of("/tmp"), 0u);
}

TEST(StartStorageWatch, AStorageProcessSeenThatEndedIsALoss) {
  struct Step {
    std::vector<pid_t> living;
    bool lost;
  };
  const std::vector<Step> steps = {
      {{}, false},        // none yet: the engine starts one when the page asks
      {{100}, false},     // the first appears
      {{100}, false},
      {{100, 101}, false},  // another beside it is no loss
      {{101}, true},      // the first ended
      {{}, true},         // and the other too
  };
  host::StartStorageWatch w;
  // Once a process it has seen is gone from `living`, the watch reports a loss and keeps reporting
  // it.
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(w.lost(steps[i].living), steps[i].lost) << "step " << i;
  // reset forgets what was seen, so 102 counts as a first sighting and its absence next time is a
  // loss.
  w.reset();
  EXPECT_FALSE(w.lost({102}));
  EXPECT_TRUE(w.lost({103}));  // replaced between two looks
}

}  // namespace
