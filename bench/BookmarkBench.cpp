// The cost of a sidebar bookmark: adding one disk's line (and its KDE places
// bookmark) and taking it out again, with some disks already bookmarked.
// Each edit reads the file, writes it whole beside it with fsync, reads it
// again and swaps it in; the record is written the same way before and
// after. Real files in a temporary HOME; TMPDIR picks the file system.
#include <string>

#include <benchmark/benchmark.h>

#include "BenchHome.h"
#include "platform/FileManager.h"
#include "platform/XbelPlaces.h"
#include "presentation/SidebarBookmarks.h"
#include "support/Disks.h"
#include "support/TemporaryHome.h"

namespace quorvel {
namespace {

DiskRef bookmarkDisk(int n) {
  return testkit::makeDisk(std::string("disk_mounted"), std::string("02:00:00:00:00:01"),
                           std::string("10.99.0.100"), "bench-" + std::to_string(n),
                           "Bench Disk " + std::to_string(n));
}

// Argument: disks bookmarked already; the second, 1 with a KDE places file.
void BM_BookmarkPublishAndWithdraw(benchmark::State& state) {
  bench::BenchHome home(false);
  bench::QuietStderr quiet;
  const auto places = SidebarBookmarks::kdePlacesPath();
  if (state.range(1) != 0 && places) {
    platform::FileManager::createDirectory(places->substr(0, places->rfind('/')));
    testkit::writeWholeFile(*places, platform::XbelPlaces::emptyDocument());
  }
  SidebarBookmarks bookmarks;
  const int listed = static_cast<int>(state.range(0));
  for (int i = 0; i < listed; ++i) bookmarks.publish(bookmarkDisk(i));
  int n = listed;
  for (auto _ : state) {
    DiskRef disk = bookmarkDisk(n++);
    bookmarks.publish(disk);
    bookmarks.withdraw(disk, RemovalReason::UNMOUNTED);
  }
}
BENCHMARK(BM_BookmarkPublishAndWithdraw)
    ->ArgNames({"listed", "kde"})
    ->Args({0, 0})
    ->Args({100, 0})
    ->Args({0, 1})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel
