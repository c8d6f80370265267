// Results per second from PutString through the queue to a UDP receiver on
// loopback, with the data log in daemon mode, next to a bare loop of the
// same write() and sendto() calls.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "common/format.h"
#include "common/localtime.h"
#include "logger/logger.h"
#include "sender/queue.h"
#include "sender/udp.h"

namespace {

std::string TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vostrel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// A bound UDP socket on 127.0.0.1 that nobody reads: the kernel drops what
// overflows its buffer, as a busy recipient would, without slowing senders.
struct Sink {
  Sink() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    addr = a;
    port = ntohs(a.sin_port);
  }
  ~Sink() { close(fd); }
  int fd;
  sockaddr_in addr;
  uint16_t port;
};

// Counts what reaches the UDP sender, so the benchmark can prove nothing
// was dropped on the way.
class Counting : public vostrel::sender::Sender {
 public:
  explicit Counting(std::shared_ptr<vostrel::sender::UDP> udp) : udp_(std::move(udp)) {}
  void Close() override { udp_->Close(); }
  std::string_view Name() const override { return udp_->Name(); }
  bool Send(const vostrel::sender::Measurement& r) override {
    sent.fetch_add(1, std::memory_order_relaxed);
    return udp_->Send(r);
  }
  std::atomic<int64_t> sent{0};

 private:
  std::shared_ptr<vostrel::sender::UDP> udp_;
};

constexpr int kBatch = 4096;

void BM_ResultDelivery_agent(benchmark::State& state) {
  std::string dir = TempDir();
  Sink sink;
  auto log = vostrel::logger::Logger::New(dir, true, 30, vostrel::common::SystemClock());
  auto udp = std::make_shared<vostrel::sender::UDP>("127.0.0.1", sink.port, **log, vostrel::common::SystemClock());
  auto counting = std::make_shared<Counting>(udp);
  int64_t handed = 0;
  {
    vostrel::sender::Queue q(**log, 1 << 22, {counting}, vostrel::common::SystemClock());
    for (auto _ : state) {
      for (int i = 0; i < kBatch; ++i) q.PutString("bench-host-0001", 100 + i % 50, "12.50", "load", "ms");
      handed += kBatch;
      // Timed until the batch has left through the socket, not just queued.
      while (counting->sent.load() < handed) std::this_thread::yield();
    }
    q.Close();
  }
  if (counting->sent.load() != handed) state.SkipWithError("results were dropped");
  state.SetItemsProcessed(handed);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ResultDelivery_agent)->Name("ResultDelivery/agent")->UseRealTime();

void BM_ResultDelivery_bare(benchmark::State& state) {
  std::string dir = TempDir();
  Sink sink;
  int fd = open((dir + "/tovradata.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int64_t handed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      std::string line = vostrel::common::FormatStamp(vostrel::common::LocalFields(std::chrono::system_clock::now())) +
                         " " + std::to_string(100 + i % 50) + " load 12.50 ms\r\n";
      benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
      std::string datagram = "bench-host-0001:" + std::to_string(100 + i % 50) + ":12.50";
      benchmark::DoNotOptimize(sendto(out, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&sink.addr), sizeof sink.addr));
    }
    handed += kBatch;
  }
  state.SetItemsProcessed(handed);
  close(out);
  close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ResultDelivery_bare)->Name("ResultDelivery/bare")->UseRealTime();

}  // namespace
