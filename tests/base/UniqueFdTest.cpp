#include "base/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int openNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Exactly one owner closes a descriptor, once, whichever way it leaves.
TEST(UniqueFd, TheOwnerClosesItsDescriptorOnce) {
  int raw = openNull();
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  // Taking another closes the one held; release hands it over unclosed.
  int a = openNull();
  int b = openNull();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd held(a);
    held.reset(b);
    EXPECT_FALSE(isOpen(a));
    EXPECT_EQ(held.release(), b);
    EXPECT_FALSE(held.valid());
  }
  EXPECT_TRUE(isOpen(b));
  UniqueFd closing(b);
  EXPECT_TRUE(closing.close());
  EXPECT_FALSE(isOpen(b));
  EXPECT_TRUE(closing.close());  // nothing left to close
}

}  // namespace
}  // namespace quorvel
