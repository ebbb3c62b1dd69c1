#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"
#include "platform/FileManager.h"
#include "platform/RunLoop.h"
#include "presentation/LauncherPublisherTestPeer.h"
#include "support/Disks.h"
#include "support/LauncherWay.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace quorvel::testkit {

// A controller without its event-processing thread in a temporary HOME,
// for the launcher operations. The system version and the clock are the
// test's: version_ picks the removal branch, clock_ stamps publications.
class LauncherTest : public TempHome {
 public:
  // A record of a "disk_mounted" event.
  static DiskRef makeDisk(const std::string& label, const std::string& uuid = "uuid-1",
                          const std::string& ip = "10.0.0.5") {
    return testkit::makeDisk(std::string("disk_mounted"), std::string("00:11:22:33:44:55"), ip,
                             uuid, label);
  }

 protected:
  void SetUp() override {
    TempHome::SetUp();
    Controller::Options options;
    options.startEventThread = false;
    options.clock = [this] { return clock_(); };
    publisher_ = addLauncherWay(options, openerProgram(), [this] { return version_.load(); });
    controller_ = Controller::create(options);
    ASSERT_NE(controller_, nullptr);
  }

  std::string launcher(const std::string& launcherName) const {
    return desktop() + "/" + launcherName + ".desktop";
  }

  // The program the fixture's launchers run: where a FakeOpener made in
  // root()/tools puts its recorder.
  std::string openerProgram() const { return root() + "/tools/bin/quorvel-open"; }

  // The Exec line of a launcher that opens the URL, given as its quoted
  // Exec argument.
  std::string openCommand(const std::string& quotedUrl) const {
    return "\"" + openerProgram() + "\" " + quotedUrl;
  }

  // The launcher file as publication writes it.
  static std::string launcherText(const std::string& name, const std::string& exec,
                                  const std::string& uuid,
                                  const std::optional<std::string>& icon = std::nullopt) {
    std::string text = "[Desktop Entry]\nVersion=1.0\nType=Application\nName=" + name +
                       "\nExec=" + exec + "\n";
    if (icon) text += "Icon=" + *icon + "\n";
    return text + "X-Quorvel-Disk=" + uuid + "\n";
  }

  // desktop-file-validate's complaints about the file; empty when clean.
  static std::string validatorComplaints(const std::string& path) {
    std::string output;
    FILE* pipe = popen(("desktop-file-validate " + shellQuote(path) + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "cannot run desktop-file-validate";
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    int status = pclose(pipe);
    if (status != 0 && output.empty()) output = "desktop-file-validate failed";
    return output;
  }


  // Why the trust marks cannot be read back through gvfs here; empty when
  // they can.
  static std::string whyNoMetadataService() {
    if (!onPath("dbus-run-session")) return "dbus-run-session is not installed";
    if (!onPath("gio")) return "gio is not installed";
    if (access("/usr/libexec/gvfsd-metadata", X_OK) != 0 &&
        access("/usr/lib/gvfs/gvfsd-metadata", X_OK) != 0) {
      return "gvfsd-metadata is not installed (package gvfs-daemons)";
    }
    return "";
  }

  // This test program, to run again as a helper.
  static std::string selfProgram() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : "";
  }

  // Copies a file of tests/fixtures/icons/ to a path, making its folder.
  static void installFixture(const std::string& fixture, const std::string& path) {
    ASSERT_TRUE(platform::FileManager::createDirectory(path.substr(0, path.rfind('/'))));
    writeFile(path, readFile(std::string(QUORVEL_FIXTURES_DIR) + "/icons/" + fixture));
  }

  // Starts work on a thread with a run loop of its own, as the daemon's
  // event-processing thread has.
  static std::thread startSecondThread(std::function<void()> work, std::atomic<bool>& done) {
    return std::thread([work = std::move(work), &done] {
      auto loop = platform::RunLoop::createForCurrentThread();
      work();
      done = true;
    });
  }

  // Runs work on such a thread while this, the main thread, serves its run
  // loop, as the daemon's main thread does for the event-processing thread.
  static void runOnSecondThread(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread thread = startSecondThread(work, done);
    if (!waitFor([&] { return done.load(); })) {
      ADD_FAILURE() << "the second thread did not finish in time";
      waitFor([&] { return done.load(); }, std::chrono::hours(1));  // the test timeout ends it
    }
    thread.join();
  }

  static bool isExecutableFile(const std::string& path) {
    struct stat info{};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
  }

  // The private steps of the controller and of its launcher publisher.
  ControllerTestPeer peer() { return ControllerTestPeer(controller_); }
  LauncherPublisherTestPeer publisherPeer() { return LauncherPublisherTestPeer(*publisher_); }

  std::shared_ptr<LauncherPublisher> publisher_;
  std::shared_ptr<Controller> controller_;
  std::atomic<int32_t> version_{0x1060};
  std::function<Date()> clock_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace quorvel::testkit
