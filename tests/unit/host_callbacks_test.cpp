// The host object's COM rules and reference count. Its eighteen callbacks are checked where their
// calling conventions are real, under Wine: the stand-in aac.dll calls each one with its argument
// words through an assembly thunk and checks the answer byte and the stack clean-up
// (standins/aac/host_check.c, run by tests/e2e/plugin_run_test.cpp). Natively the conventions are
// empty, and such a check would only say again what host_callbacks.h says.
#include "plugin/host_callbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace pw {
namespace {

constexpr Guid kOther = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(HostCallbacksTest, QueryInterfaceFollowsTheComRules) {
  HostCallbacks host;
  for (IUnknownLike* via :
       {static_cast<IUnknownLike*>(host.Events()), static_cast<IUnknownLike*>(host.Identity())}) {
    std::int32_t before = host.RefCount();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(via->QueryInterface(kIidUnknown, &out), kSOk);
    EXPECT_EQ(out, host.Events());
    EXPECT_EQ(via->QueryInterface(kIidHostEvents, &out), kSOk);
    EXPECT_EQ(out, host.Events());
    EXPECT_EQ(via->QueryInterface(kIidHostIdentity, &out), kSOk);
    EXPECT_EQ(out, host.Identity());
    EXPECT_NE(static_cast<void*>(host.Identity()), static_cast<void*>(host.Events()));
    EXPECT_EQ(host.RefCount(), before + 3);
    EXPECT_EQ(via->QueryInterface(kOther, &out), kENoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(via->QueryInterface(kIidHostEvents, nullptr), kEInvalidArg);
    EXPECT_EQ(host.RefCount(), before + 3);
  }
}

TEST(HostCallbacksTest, CountIsSharedAndMayGoBelowZero) {
  HostCallbacks host;
  EXPECT_EQ(host.Events()->Release(), static_cast<std::uint32_t>(-1));
  EXPECT_EQ(host.Identity()->Release(), static_cast<std::uint32_t>(-2));
  EXPECT_EQ(host.Identity()->AddRef(), static_cast<std::uint32_t>(-1));
  EXPECT_EQ(host.RefCount(), -1);
  EXPECT_TRUE(host.Events()->Event4()) << "still usable";
}

// At the ends of the range the count wraps around, through both interfaces, without an overflow
// (UBSan would stop the test on one).
TEST(HostCallbacksTest, CountWrapsAtTheEndsOfItsRange) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  HostCallbacks high(kMax);
  EXPECT_EQ(high.Events()->AddRef(), 0x80000000u);
  EXPECT_EQ(high.RefCount(), kMin);
  EXPECT_EQ(high.Identity()->Release(), 0x7FFFFFFFu);
  EXPECT_EQ(high.RefCount(), kMax);

  HostCallbacks low(kMin);
  EXPECT_EQ(low.Identity()->Release(), 0x7FFFFFFFu);
  EXPECT_EQ(low.RefCount(), kMax);
  EXPECT_EQ(low.Events()->AddRef(), 0x80000000u);
  void* out = nullptr;
  EXPECT_EQ(low.Events()->QueryInterface(kIidHostIdentity, &out), kSOk);
  EXPECT_EQ(low.RefCount(), kMin + 1);
}

TEST(HostCallbacksTest, CountSurvivesConcurrentCallers) {
  HostCallbacks host;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&host, t] {
      for (int i = 0; i < 20000; ++i) {
        if (t % 2) {
          host.Events()->AddRef();
        } else {
          host.Identity()->Release();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(host.RefCount(), 0);
}

TEST(HostCallbacksTest, IdentificationTextsAreTwoDistinctSevenLetterWords) {
  HostCallbacks host;
  const char* name = host.Identity()->HostName();
  const char* variant = host.Identity()->HostVariant();
  for (const char* text : {name, variant}) {
    ASSERT_EQ(std::strlen(text), 7u);
    for (int k = 0; k < 7; ++k) {
      EXPECT_TRUE((text[k] >= 'A' && text[k] <= 'Z') || (text[k] >= 'a' && text[k] <= 'z'));
    }
  }
  EXPECT_STRNE(name, variant);
  EXPECT_EQ(host.Identity()->HostName(), name);
  EXPECT_EQ(host.Identity()->HostVariant(), variant);
}

}  // namespace
}  // namespace pw
