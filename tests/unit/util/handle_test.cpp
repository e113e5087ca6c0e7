#include "util/handle.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace vindle {
namespace {

struct Thing {
  int* releases;
};

void release_thing(Thing* t) { ++*t->releases; }

TEST(Handle, ReleasesOnceWhateverPathTheOwnerTakes) {
  int releases = 0;
  Thing a{&releases}, b{&releases};
  {
    Handle<Thing, release_thing> first(&a);
    Handle<Thing, release_thing> moved = std::move(first);
    EXPECT_EQ(first, nullptr);
    moved.reset(&b);  // the old object goes at once
    EXPECT_EQ(releases, 1);
    Handle<Thing, release_thing> empty;  // a null handle releases nothing
  }
  EXPECT_EQ(releases, 2);
}

}  // namespace
}  // namespace vindle
