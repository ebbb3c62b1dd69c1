#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/TemporaryHome.h"

namespace quorvel::testkit {

// A test fixture with a fresh TemporaryHome for each test, made in SetUp and
// gone in TearDown.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return home_->root(); }
  const std::string& home() const { return home_->home(); }
  const std::string& desktop() const { return home_->desktop(); }
  std::string userSupport() const { return home_->userSupport(); }
  std::string localSupport() const { return home_->localSupport(); }
  std::string trashFiles() const { return home_->trashFiles(); }
  std::string runtime() const { return home_->runtime(); }

 private:
  std::unique_ptr<TemporaryHome> home_;
};

// Writes the file whole; a failure fails the test.
void writeFile(const std::string& path, const std::string& contents);

}  // namespace quorvel::testkit
