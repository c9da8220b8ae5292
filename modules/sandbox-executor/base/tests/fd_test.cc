#include "zv/base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zv::base {
namespace {

using namespace std::chrono_literals;

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Both ends of a fresh socket pair or pipe: [0] reads, [1] writes.
struct Channel {
  const char* what;
  Fd read_end, write_end;
};

Channel socket_channel() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {"socket", Fd(fds[0]), Fd(fds[1])};
}

Channel pipe_channel() {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  return {"pipe", Fd(fds[0]), Fd(fds[1])};
}

TEST(Fd, ClosesExactlyTheDescriptorItOwns) {
  Channel c = pipe_channel();
  const int a = c.read_end.get(), b = c.write_end.get();
  {
    Fd moved(std::move(c.read_end));
    EXPECT_FALSE(c.read_end);
    EXPECT_EQ(moved.get(), a);
  }
  EXPECT_FALSE(is_open(a));  // the new owner closed it; the old one had nothing

  Fd target(dup(b));
  const int replaced = target.get();
  target = std::move(c.write_end);  // closes what the target held
  EXPECT_FALSE(is_open(replaced));
  EXPECT_EQ(target.get(), b);

  const int kept = target.release();
  EXPECT_FALSE(target);
  target.reset();
  EXPECT_TRUE(is_open(kept));
  close(kept);
}

TEST(WriteAll, InterruptedAndShortWritesStillWriteEverythingOnce) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART: blocked writes see EINTR
  const std::string bytes(4 << 20, 'w');  // far more than a socket or pipe buffer
  for (Channel (*make)() : {socket_channel, pipe_channel}) {
    Channel c = make();
    std::string received;
    std::thread reader([&] {
      char buf[65536];
      for (;;) {
        std::this_thread::sleep_for(200us);
        const ssize_t n = read(c.read_end.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
      }
    });
    itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
    const Status written = write_all(c.write_end.get(), bytes);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_TRUE(written) << c.what << ": " << written.error().describe();
    c.write_end.reset();
    reader.join();
    EXPECT_EQ(received.size(), bytes.size()) << c.what;
    EXPECT_TRUE(received == bytes) << c.what;
  }
  signal(SIGALRM, SIG_DFL);
}

TEST(WriteAll, FailuresAreSystemErrors) {
  // A socket whose peer is gone fails with EPIPE; without MSG_NOSIGNAL the
  // test process would die of SIGPIPE here.
  Channel gone = socket_channel();
  gone.read_end.reset();
  const Status to_gone = write_all(gone.write_end.get(), "x");
  ASSERT_FALSE(to_gone);
  EXPECT_EQ(to_gone.error().os_code(), EPIPE);

  Channel c = pipe_channel();
  const int closed = c.write_end.release();
  close(closed);
  const Status to_closed = write_all(closed, "x");
  ASSERT_FALSE(to_closed);
  EXPECT_EQ(to_closed.error().os_code(), EBADF);

  // Nothing to write never touches the descriptor.
  EXPECT_TRUE(write_all(closed, ""));
}

}  // namespace
}  // namespace zv::base
