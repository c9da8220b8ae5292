/*
 * Tests the connections against real Unix-domain sockets, with a Host in a temporary directory as
 * the other end. The first tests cover connecting and the doorbell's hello; the SessionHalves
 * tests then split an accepted connection on a libuv loop and drive that loop by hand. Most run on
 * one thread, which works because the kernel holds connections and small writes until the host's
 * side takes them.
 */
#include "pipe/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace zv::pipe {
namespace {

using namespace std::chrono_literals;

// A listening socket in a fresh directory, playing the host.
class Host {
 public:
  // Only names the socket; until listen() binds it, the path does not exist. mkdtemp fills in the
  // X's in place, so the template must be a writable array.
  Host() {
    char tmpl[] = "/tmp/zvpipeXXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/host.sock";
  }
  ~Host() {
    if (listener_ >= 0) close(listener_);
    // The socket file goes first, as rmdir removes only empty directories.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  void listen() {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog, connect succeeds before accept is called, so one thread can play both ends.
    ASSERT_EQ(::listen(listener_, 8), 0);
  }
  Fd accept() { return Fd(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)); }

 private:
  std::string dir_, path_;
  int listener_ = -1;
};

std::string read_to_end(int fd) {
  std::string all;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(Connect, FailsUntilTheHostListensThenSucceedsAtOnce) {
  Host host;
  auto early = connect(host.path());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().os_code(), ENOENT);
  host.listen();
  auto connected = connect(host.path());
  ASSERT_TRUE(connected) << connected.error().describe();
  EXPECT_TRUE(fcntl(connected.value().get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(fcntl(connected.value().get(), F_GETFL) & O_NONBLOCK);
}

TEST(Connect, PathsThatCannotBeASocketAddressFail) {
  // 104 bytes is one more than fits beside the terminator. The second path gives its length, 8,
  // since a plain literal would end at the NUL.
  for (const std::string& path : {std::string(104, 'p'), std::string("/tmp/a\0b", 8)}) {
    auto connected = connect(path);
    ASSERT_FALSE(connected);
    EXPECT_FALSE(connected.error().describe().empty());
  }
  EXPECT_FALSE(connect("/nonexistent/dir/sock"));
}

TEST(Doorbell, SendsItsHelloLineAndBecomesNonBlocking) {
  Host host;
  host.listen();
  auto bell = doorbell(host.path(), R"({"doorbell":"/zv4242s2g17"})");
  ASSERT_TRUE(bell) << bell.error().describe();
  Fd peer = host.accept();
  char buf[64];
  const ssize_t n = read(peer.get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "{\"doorbell\":\"/zv4242s2g17\"}\n");
  errno = 0;
  // The host has sent nothing, so a blocking descriptor would hang here.
  EXPECT_EQ(read(bell.value().get(), buf, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(Doorbell, AHelloInterruptedBySignalsIsSentWholeAndOnce) {
  Host host;
  host.listen();
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART: writes see EINTR
  itimerval every_ms{{0, 1000}, {0, 1000}};
  const std::string hello(4 << 20, 'h');  // far more than a socket buffer
  std::string received;
  std::thread reader([&] {
    Fd peer = host.accept();
    char buf[65536];
    for (;;) {
      // Slows the reader so that the writer keeps meeting a full buffer. 4 MiB in reads of at most
      // 64 KiB takes 64 rounds, at least 12.8 ms, while the timer fires every millisecond.
      std::this_thread::sleep_for(200us);
      const ssize_t n = read(peer.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  setitimer(ITIMER_REAL, &every_ms, nullptr);
  auto bell = doorbell(host.path(), hello);
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  ASSERT_TRUE(bell) << bell.error().describe();
  // Closes the sending end; the reader leaves its loop only at the end of the stream, so join
  // would otherwise wait forever.
  bell.value().reset();
  reader.join();
  EXPECT_EQ(received.size(), hello.size() + 1);
  EXPECT_EQ(received, hello + "\n");
  signal(SIGALRM, SIG_DFL);
}

struct Loop {
  Loop() { uv_loop_init(&loop); }
  ~Loop() {
    // Runs the close callbacks, which free the streams; uv_loop_close reports busy while a handle
    // is still open.
    uv_run(&loop, UV_RUN_DEFAULT);
    EXPECT_EQ(uv_loop_close(&loop), 0);
  }
  uv_loop_t loop;
};

// The session stream of a connection to a listening host, and the host's end.
class SessionHalves : public ::testing::Test {
 protected:
  void SetUp() override {
    host.listen();
    auto connected = connect(host.path());
    ASSERT_TRUE(connected);
    peer = host.accept();
    auto session = into_session(std::move(connected.value()), &loop.loop);
    ASSERT_TRUE(session) << session.error().describe();
    s = std::move(session.value());
  }

  // The order matters: members are destroyed in reverse, so the halves start closing their handle
  // before the loop's destructor runs it to the end.
  Host host;
  Fd peer;
  Loop loop;
  Session s;
};

TEST_F(SessionHalves, ReadAndWriteAndShutDownSeparately) {
  char buf[16];
  EXPECT_EQ(s.read_half->try_read(buf, sizeof buf).kind, Io::Kind::WouldBlock);
  ASSERT_EQ(write(peer.get(), "ping\n", 5), 5);
  bool readable = false;
  s.read_half->when_readable([&] { readable = true; });
  // The data is already there, so a single turn of the loop delivers the callback.
  uv_run(&loop.loop, UV_RUN_ONCE);
  ASSERT_TRUE(readable);
  Io got = s.read_half->try_read(buf, sizeof buf);
  ASSERT_EQ(got.kind, Io::Kind::Done);
  EXPECT_EQ(std::string(buf, got.bytes), "ping\n");

  // Dropping the writing half ends the host's stream after what was written,
  // while the reading half keeps working.
  ASSERT_EQ(s.write_half->try_write("a\nb\n", 4).bytes, 4u);
  s.write_half.reset();
  EXPECT_EQ(read_to_end(peer.get()), "a\nb\n");
  ASSERT_EQ(write(peer.get(), "pong\n", 5), 5);
  s.read_half->when_readable([&] {});
  uv_run(&loop.loop, UV_RUN_ONCE);
  got = s.read_half->try_read(buf, sizeof buf);
  ASSERT_EQ(got.kind, Io::Kind::Done);
  EXPECT_EQ(std::string(buf, got.bytes), "pong\n");

  // With both halves gone the connection is closed.
  s.read_half.reset();
  // MSG_NOSIGNAL makes the broken connection show as -1 instead of ending the test with SIGPIPE.
  EXPECT_EQ(send(peer.get(), "x", 1, MSG_NOSIGNAL), -1);
}

TEST_F(SessionHalves, AWriterWaitsForRoomThenGoesOn) {
  const std::string chunk(1 << 16, 'w');
  std::size_t sent = 0;
  // Fills the socket buffer until a write would block, counting what was taken so that the drain
  // thread knows when to stop.
  for (Io io; (io = s.write_half->try_write(chunk.data(), chunk.size())).kind == Io::Kind::Done;) {
    sent += io.bytes;
  }
  bool writable = false;
  s.write_half->when_writable([&] { writable = true; });
  std::thread drain([&] {
    char buf[65536];
    std::size_t total = 0;
    while (total < sent) total += static_cast<std::size_t>(read(peer.get(), buf, sizeof buf));
  });
  while (!writable) uv_run(&loop.loop, UV_RUN_ONCE);
  drain.join();
  EXPECT_GT(sent, 0u);
}

TEST(IntoSession, AFailureClosesTheDescriptor) {
  Loop loop;
  const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);  // cannot be polled
  ASSERT_GE(fd, 0);
  auto session = into_session(Fd(fd), &loop.loop);
  ASSERT_FALSE(session);
  // The number no longer names an open descriptor, which shows that into_session consumed it
  // although it failed.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace zv::pipe
