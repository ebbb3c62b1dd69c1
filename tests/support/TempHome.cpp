#include "support/TempHome.h"

namespace quorvel::testkit {

void TempHome::SetUp() {
  home_ = std::make_unique<TemporaryHome>();
  ASSERT_TRUE(home_->ready()) << home_->whyNot();
}

void TempHome::TearDown() { home_.reset(); }

void writeFile(const std::string& path, const std::string& contents) {
  ASSERT_TRUE(writeWholeFile(path, contents)) << "cannot write " << path;
}

}  // namespace quorvel::testkit
