// auth: the password gate (see auth.h). The HTTP thread owns the kept
// verdicts, the failure counts and the requests waiting; the worker sees only
// its queue and hands back what it found through `done_`, both under one
// mutex held for a push or a swap.
#include "auth.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace monitor {
namespace {

// The worker's nice: below the HTTP thread's (10) and never above it.
constexpr int worker_nice = 15;
// The cost of the hash of no user when no user's hash tells one.
constexpr int default_cost = 10;

using Digest = std::array<unsigned char, 32>;

// The digests are keyed, so their first bytes are a hash no client can aim.
struct DigestHash {
  std::size_t operator()(const Digest& d) const noexcept {
    std::size_t h = 0;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64: whole groups of four, '=' only as the last one or two,
// the bits the padding leaves over zero. A NUL is added after the bytes
// (counted in size()), for the password's sake.
std::optional<Secret> decode_base64(std::string_view in) {
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (in.back() == '=') pad = in[in.size() - 2] == '=' ? 2 : 1;
  Secret out(in.size() / 4 * 3 - pad + 1);
  std::size_t o = 0;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    const std::size_t group_pad = last ? pad : 0;
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int v = 0;
      if (j < 4 - group_pad) {
        v = base64_value(static_cast<unsigned char>(in[i + j]));
        if (v < 0) return std::nullopt;
      }
      bits = bits << 6 | static_cast<std::uint32_t>(v);
    }
    if ((group_pad == 1 && (bits & 0xff) != 0) || (group_pad == 2 && (bits & 0xffff) != 0)) return std::nullopt;
    out.data()[o++] = static_cast<char>(bits >> 16);
    if (group_pad < 2) out.data()[o++] = static_cast<char>(bits >> 8 & 0xff);
    if (group_pad < 1) out.data()[o++] = static_cast<char>(bits & 0xff);
  }
  out.data()[o] = '\0';
  return out;
}

// "Basic TOKEN": the scheme in any case, then one or more spaces and the
// base64 of "name:password", decoded (with its NUL; the text is size() - 1).
std::optional<Secret> basic_credential(std::string_view header) {
  constexpr std::string_view scheme = "basic";
  if (header.size() > auth_limits::header || header.size() <= scheme.size()) return std::nullopt;
  if (strncasecmp(header.data(), scheme.data(), scheme.size()) != 0 || header[scheme.size()] != ' ')
    return std::nullopt;
  std::string_view token = header.substr(scheme.size());
  token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
  return decode_base64(token);
}

}  // namespace

std::optional<BasicCredential> parse_basic(std::string_view header) {
  auto credential = basic_credential(header);
  if (!credential) return std::nullopt;
  const std::string_view text(credential->data(), credential->size() - 1);
  const std::size_t colon = text.find(':');
  // A NUL would end the password early for the hash.
  if (colon == std::string_view::npos || text.find('\0') != std::string_view::npos) return std::nullopt;
  BasicCredential out;
  out.text = std::move(*credential);
  out.colon = colon;
  return out;
}

namespace {

// Failures are counted by address: IPv4 whole (a v4-mapped IPv6 as IPv4),
// IPv6 by its /64, which one host is usually given whole. An address of
// another family (none here) is counted as one.
struct PeerKey {
  std::array<unsigned char, 9> bytes{};
  auto operator<=>(const PeerKey&) const = default;
};

PeerKey peer_key(const sockaddr* peer) {
  PeerKey key;
  if (peer == nullptr) return key;
  if (peer->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(peer);
    key.bytes[0] = 4;
    std::memcpy(&key.bytes[1], &in->sin_addr, 4);
  } else if (peer->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      key.bytes[0] = 4;
      std::memcpy(&key.bytes[1], &in6->sin6_addr.s6_addr[12], 4);
    } else {
      key.bytes[0] = 6;
      std::memcpy(&key.bytes[1], &in6->sin6_addr.s6_addr[0], 8);
    }
  }
  return key;
}

// The cost of a "$2?$NN$..." hash, or 0.
int bcrypt_cost(const std::string& hash) {
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return 0;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return 0;
  return (hash[4] - '0') * 10 + (hash[5] - '0');
}

}  // namespace

struct Gate::Impl {
  using TimePoint = std::chrono::steady_clock::time_point;

  // The users as the checks see them: each name by its keyed digest, so
  // every comparison is of 32 bytes, and the hash an unknown name is
  // checked against, of the users' cost.
  struct UserList {
    std::vector<Digest> names;
    std::vector<std::string> hashes;
    std::string absent_hash;
    std::uint64_t generation = 0;
  };

  struct Job {
    Digest key;
    Secret password;  // with its NUL
    std::string hash;
    bool known = false;
    std::uint64_t generation = 0;
  };

  struct Done {
    Digest key;
    std::optional<bool> good;  // none: not checked (stopped)
    std::uint64_t generation = 0;
  };

  // The times of a peer's last failures_per_peer failures, a ring.
  struct Failures {
    std::vector<TimePoint> at;
    std::size_t next = 0;
    TimePoint last;
  };

  Impl(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    if (gnutls_rnd(GNUTLS_RND_KEY, key_.data(), key_.size()) < 0)
      throw std::runtime_error("no random key for the password gate");
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }

  ~Impl() {
    stop();
    explicit_bzero(key_.data(), key_.size());
    close(wake_);
  }

  bool digest(const void* text, std::size_t size, Digest& out) const {
    return gnutls_hmac_fast(GNUTLS_MAC_SHA256, key_.data(), key_.size(), text, size, out.data()) >= 0;
  }

  void set_users(Users users) {
    auto list = std::make_shared<UserList>();
    int cost = 0;
    for (auto& [name, hash] : users) {
      Digest d{};
      if (!digest(name.data(), name.size(), d)) throw std::runtime_error("password gate: no digest");
      list->names.push_back(d);
      cost = std::max(cost, bcrypt_cost(hash));
      list->hashes.push_back(std::move(hash));
    }
    if (cost < 4 || cost > 31) cost = default_cost;
    // A hash no password gives (its digest part is all zero bits): only its
    // salt and cost are read, so checking against it costs what a user's does.
    list->absent_hash = "$2b$" + std::to_string(100 + cost).substr(1) + "$" + std::string(53, '.');
    list->generation = ++generations_;
    users_.store(std::shared_ptr<const UserList>(std::move(list)));
  }

  // The users reloaded since the verdicts were kept: drop them.
  std::shared_ptr<const UserList> users() {
    auto list = users_.load();
    if (list->generation != kept_generation_) {
      verdicts_.clear();
      verdict_order_.clear();
      kept_generation_ = list->generation;
    }
    return list;
  }

  bool peer_limited(const PeerKey& peer, TimePoint now) const {
    auto it = failures_.find(peer);
    if (it == failures_.end() || limits_.failures_per_peer == 0) return false;
    const Failures& f = it->second;
    return f.at.size() == limits_.failures_per_peer && f.at[f.next] > now - limits_.failure_window;
  }

  void count_failure(const PeerKey& peer, TimePoint now) {
    if (limits_.failures_per_peer == 0 || limits_.peers == 0) return;
    auto it = failures_.find(peer);
    if (it == failures_.end()) {
      if (failures_.size() >= limits_.peers) make_room(now);
      it = failures_.emplace(peer, Failures{}).first;
    }
    Failures& f = it->second;
    if (f.at.size() < limits_.failures_per_peer) {
      f.at.push_back(now);
    } else {
      f.at[f.next] = now;
      f.next = (f.next + 1) % f.at.size();
    }
    f.last = now;
  }

  // The table full: the peers whose last failure is out of the window go;
  // if none has, the one that failed longest ago.
  void make_room(TimePoint now) {
    std::erase_if(failures_, [&](const auto& e) { return e.second.last <= now - limits_.failure_window; });
    if (failures_.size() < limits_.peers) return;
    auto oldest = std::min_element(failures_.begin(), failures_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    failures_.erase(oldest);
  }

  void keep(const Digest& key, bool good) {
    if (limits_.verdicts == 0 || verdicts_.contains(key)) return;
    if (verdicts_.size() >= limits_.verdicts) {
      verdicts_.erase(verdict_order_.front());
      verdict_order_.pop_front();
    }
    verdicts_.emplace(key, good);
    verdict_order_.push_back(key);
  }

  Verdict check(std::string_view header, const sockaddr* peer, void* waiter) {
    const TimePoint now = clock_();
    const PeerKey from = peer_key(peer);
    // A request back from the worker with a wrong credential was counted as
    // its check ended: it hears its 401 even if that failure was the one
    // past the bound.
    const bool counted = waiter != nullptr && counted_.erase(waiter) > 0;
    if (!counted && peer_limited(from, now)) return Verdict::limited;
    if (header.empty() || header.size() > auth_limits::header) return Verdict::refuse;
    auto list = users();
    Digest key{};
    if (!digest(header.data(), header.size(), key)) return Verdict::refuse;
    if (auto it = verdicts_.find(key); it != verdicts_.end()) {
      if (!it->second) {
        if (!counted) count_failure(from, now);
        return Verdict::refuse;
      }
      return counted && peer_limited(from, now) ? Verdict::limited : Verdict::pass;
    }
    if (counted && peer_limited(from, now)) return Verdict::limited;
    const auto credential = parse_basic(header);
    if (!credential) return Verdict::refuse;
    const std::string_view text(credential->text.data(), credential->text.size() - 1);
    const std::size_t colon = credential->colon;
    if (auto w = waiting_.find(key); w != waiting_.end()) {
      w->second.push_back({waiter, from});
      return Verdict::pending;
    }
    if (stopped_) return Verdict::limited;

    Digest name{};
    if (!digest(text.data(), colon, name)) return Verdict::refuse;
    // Every name compared, whole, and the match picked without a branch.
    std::size_t index = 0;
    std::size_t found = 0;
    for (std::size_t i = 0; i < list->names.size(); ++i) {
      const std::size_t same = gnutls_memcmp(list->names[i].data(), name.data(), name.size()) == 0;
      const std::size_t take = -(same & ~found & 1);
      index = (index & ~take) | (i & take);
      found |= same;
    }
    Job job;
    job.key = key;
    job.password = Secret(text.size() - colon);
    std::memcpy(job.password.data(), text.data() + colon + 1, text.size() - colon - 1);
    job.password.data()[text.size() - colon - 1] = '\0';
    job.known = found != 0;
    job.hash = found ? list->hashes[index] : list->absent_hash;
    job.generation = list->generation;

    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return Verdict::limited;
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= limits_.queue) return Verdict::limited;
      queue_.push_back(std::move(job));
    }
    wake_worker_.notify_one();
    waiting_[key].push_back({waiter, from});
    return Verdict::pending;
  }

  std::vector<void*> finished() {
    std::deque<Done> done;
    {
      std::lock_guard lock(mutex_);
      done.swap(done_);
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = read(wake_, &count, sizeof count);
    }
    std::vector<void*> waiters;
    if (done.empty()) return waiters;
    const auto list = users();
    const TimePoint now = clock_();
    // Waiters whose second check never came (their connection closed) are
    // not kept for long.
    if (counted_.size() > limits_.queue * 64) counted_.clear();
    for (const Done& d : done) {
      const bool kept = d.good && d.generation == list->generation;
      if (kept) keep(d.key, *d.good);
      auto w = waiting_.find(d.key);
      if (w == waiting_.end()) continue;
      for (const auto& [waiter, from] : w->second) {
        waiters.push_back(waiter);
        // A wrong credential is counted as its check ends, whether or not
        // the client is still there to hear it.
        if (kept && !*d.good) {
          count_failure(from, now);
          if (waiter != nullptr) counted_.insert(waiter);
        }
      }
      waiting_.erase(w);
    }
    return waiters;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_worker_.notify_one();
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mutex_);
    for (const Job& job : queue_) done_.push_back(Done{job.key, std::nullopt, job.generation});
    queue_.clear();
    signal();
    stopped_ = true;
  }

  // Under mutex_: wake_ readable, as done_ has something.
  void signal() {
    if (done_.empty()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

  void run() {
    // Inherited from the HTTP thread; lowered further, as a check is the
    // one thing here that can wait.
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, tid);
    setpriority(PRIO_PROCESS, tid, std::min(19, std::max(worker_nice, errno == 0 ? nice_now + 1 : worker_nice)));
    auto data = std::make_unique<crypt_data>();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_worker_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      Done done;
      {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        done = Done{job.key, verify(job, *data), job.generation};
      }
      checks_run_.fetch_add(1, std::memory_order_relaxed);
      lock.lock();
      done_.push_back(done);
      signal();
    }
  }

  static bool verify(const Job& job, crypt_data& data) {
    std::memset(&data, 0, sizeof data);
    const char* out = crypt_rn(job.password.data(), job.hash.c_str(), &data, sizeof data);
    const bool same = out != nullptr && out[0] != '*' && std::strlen(out) == job.hash.size() &&
                      gnutls_memcmp(out, job.hash.data(), job.hash.size()) == 0;
    explicit_bzero(&data, sizeof data);
    return job.known && same;
  }

  int retry_after_s() const {
    const auto s = std::chrono::ceil<std::chrono::seconds>(limits_.failure_window).count();
    return static_cast<int>(std::max<std::chrono::seconds::rep>(1, s));
  }
  int wake_fd() const { return wake_; }
  std::size_t checks_run() const { return checks_run_.load(std::memory_order_relaxed); }

 private:
  const Limits limits_;
  Clock clock_;
  std::array<unsigned char, 32> key_{};
  int wake_ = -1;
  std::atomic<std::shared_ptr<const UserList>> users_;
  std::atomic<std::uint64_t> generations_{0};
  std::atomic<std::size_t> checks_run_{0};

  // The HTTP thread's.
  std::uint64_t kept_generation_ = 0;
  std::unordered_map<Digest, bool, DigestHash> verdicts_;
  std::deque<Digest> verdict_order_;
  std::map<PeerKey, Failures> failures_;
  std::unordered_map<Digest, std::vector<std::pair<void*, PeerKey>>, DigestHash> waiting_;
  std::unordered_set<void*> counted_;  // finished, refused, their failure counted
  bool stopped_ = false;
  std::thread worker_;

  // Shared with the worker.
  std::mutex mutex_;
  std::condition_variable wake_worker_;
  std::deque<Job> queue_;
  std::deque<Done> done_;
  bool stopping_ = false;
};

Gate::Gate(Users users, Limits limits, Clock clock) : impl_(std::make_unique<Impl>(limits, std::move(clock))) {
  impl_->set_users(std::move(users));
}

Gate::~Gate() = default;

void Gate::set_users(Users users) { impl_->set_users(std::move(users)); }

Gate::Verdict Gate::check(std::string_view authorization, const sockaddr* peer, void* waiter) {
  return impl_->check(authorization, peer, waiter);
}

int Gate::retry_after_s() const { return impl_->retry_after_s(); }

std::vector<void*> Gate::finished() { return impl_->finished(); }

int Gate::wake_fd() const { return impl_->wake_fd(); }

void Gate::stop() { impl_->stop(); }

std::size_t Gate::checks_run() const { return impl_->checks_run(); }

}  // namespace monitor
