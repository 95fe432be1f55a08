#include "model/uuid.h"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace harbinet {
namespace {

// Fills `buf` from the kernel's random source. getrandom(2) without flags
// blocks only until the pool is first seeded, so after early boot it never
// waits; interrupted or short reads are simply continued. A kernel without
// getrandom falls back to /dev/urandom. Should neither be usable, there is no
// unpredictable source left and carrying on would hand out guessable ids, so
// the process stops.
void fill_random(void* buf, std::size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(out + done, len - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (done == len) return;

  if (std::FILE* f = std::fopen("/dev/urandom", "rb")) {
    while (done < len) {
      std::size_t n = std::fread(out + done, 1, len - done, f);
      if (n == 0) break;
      done += n;
    }
    std::fclose(f);
  }
  if (done != len) std::abort();
}

// Random bytes taken from the kernel a block at a time and handed out in
// order, so that an id costs no system call of its own. Each thread has its
// block; a forked child throws away the one it inherited (the parent hands
// out the same bytes), and bytes once handed out are wiped.
class RandomPool {
 public:
  void take(void* buf, std::size_t len) {
    auto* out = static_cast<unsigned char*>(buf);
    if (len > kBlock) {
      fill_random(out, len);
      return;
    }
    const unsigned generation = g_forks.load(std::memory_order_acquire);
    if (generation != generation_) {
      left_ = 0;
      generation_ = generation;
    }
    if (left_ < len) {
      fill_random(block_.data(), kBlock);
      left_ = kBlock;
    }
    unsigned char* from = block_.data() + (kBlock - left_);
    std::memcpy(out, from, len);
    std::memset(from, 0, len);
    left_ -= len;
  }

  static void watch_forks() {
    static const int registered = ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); });
    (void)registered;
  }

 private:
  static constexpr std::size_t kBlock = 512;
  static inline std::atomic<unsigned> g_forks{0};
  std::array<unsigned char, kBlock> block_{};
  std::size_t left_ = 0;
  unsigned generation_ = 0;
};

void take_random(void* buf, std::size_t len) {
  RandomPool::watch_forks();
  thread_local RandomPool pool;
  pool.take(buf, len);
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

UuidBytes random_uuid_bytes() {
  UuidBytes b{};
  take_random(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>(0x40 | (b[6] & 0x0F));
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));
  return b;
}

std::string uuid_text(const UuidBytes& bytes) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string new_uuid_v4() { return uuid_text(random_uuid_bytes()); }

std::uint32_t random_u32() {
  std::uint32_t v = 0;
  take_random(&v, sizeof v);
  return v;
}

}  // namespace harbinet
