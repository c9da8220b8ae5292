// The session hello and the region name.
#include <gtest/gtest.h>
#include <unistd.h>

#include "session.h"
#include "session_transport.h"

namespace zv::executor {
namespace {

TEST(SessionHello, KeysInOrderWithBootMsInItsShortestForm) {
  EXPECT_EQ(session_hello("w1", 0, 1, zv::runtime::Mode::safe, 41.27, region_name(4242, 0, 1), 4, 1048576),
            "{\"proc\":\"w1\",\"slot\":0,\"gen\":1,\"mode\":\"safe\",\"bootMs\":41.27,"
            "\"ring\":\"/zv4242s0g1\",\"rings\":4,\"ringBytes\":1048576}\n");
  EXPECT_EQ(session_hello("a\"b\n", 2, 17, zv::runtime::Mode::developer, 12, region_name(4242, 2, 17), 1, 1024),
            "{\"proc\":\"a\\\"b\\n\",\"slot\":2,\"gen\":17,\"mode\":\"developer\",\"bootMs\":12.0,"
            "\"ring\":\"/zv4242s2g17\",\"rings\":1,\"ringBytes\":1024}\n");
}

TEST(SessionHello, BootMsIsRoundedHalfAwayFromZeroAndPrintedShortest) {
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {nanoseconds(8'125'000), "8.13"},       {nanoseconds(1'234'567'890), "1234.57"},
      {nanoseconds(5'000), "0.01"},           {nanoseconds(999), "0.0"},
      {nanoseconds(12'000'000), "12.0"},      {nanoseconds(2'000'000'000), "2000.0"},
      {nanoseconds(41'270'000), "41.27"},
      // Never an exponent, however long the boot took.
      {nanoseconds(100'000'000'000), "100000.0"}, {nanoseconds(123'456'780'000), "123456.78"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_boot_ms(round_boot_ms(c.elapsed)), c.text) << c.elapsed.count();
  }
}

TEST(OwnRegion, ANameLeftByADeadProcessWithThisIdIsMadeAfresh) {
  const std::string name = region_name(static_cast<std::uint64_t>(getpid()), 99, 1);
  // What a process that had this id left behind: one small ring, never opened.
  auto stale = ring::Region::create(name, 1, 1024);
  ASSERT_TRUE(stale);
  auto created = create_own_region(name, 2, 4096);
  ASSERT_TRUE(created) << created.error().describe();
  // The name now leads to the new region, which the stale one is too small to be.
  auto opened = ring::Region::open_and_unlink(name, 2, 4096);
  EXPECT_TRUE(opened) << opened.error().describe();
}

}  // namespace
}  // namespace zv::executor
