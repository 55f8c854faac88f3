/*
 * Drives monitor::Gate, which judges HTTP Basic headers against bcrypt hashes on a worker thread.
 * A new header gets pending, the caller's waiter pointer comes back from finished() once the
 * worker is done, and asking again gives the kept verdict; settle() walks that whole path. The
 * tests cover which headers cost a bcrypt run, when verdicts are dropped, how failures are bounded
 * for each peer, and what new users, a full queue and stop() do to checks under way.
 */
#include "auth.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using monitor::Gate;
using Verdict = Gate::Verdict;
using namespace std::chrono_literals;

// A bcrypt hash of PASSWORD made now, at COST (4, the least, keeps the
// tests quick).
std::string hash_of(const std::string& password, const char* prefix = "$2b$", unsigned long cost = 4) {
  // Null random bytes with length 0 make libcrypt draw the salt itself, so two calls for the same
  // password give different hashes.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting)) throw std::runtime_error("gensalt");
  // The hash that crypt_rn returns lies inside this heap block, so the return below copies it into
  // a string before data is freed.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof *data);
  // libcrypt may report failure by a string starting with an asterisk as well as by null.
  if (!out || out[0] == '*') throw std::runtime_error("crypt");
  return out;
}

std::string base64(const std::string& in) {
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    unsigned bits = 0;
    // Missing bytes of a short last group count as zero, and the cast keeps bytes from 80h up from
    // being sign-extended over the others. "a" alone gives 610000h, sextets 24 and 16, so YQ and
    // two padding signs.
    for (std::size_t j = 0; j < 3; ++j) bits = bits << 8 | (j < n ? static_cast<unsigned char>(in[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? abc[bits >> (18 - 6 * j) & 63] : '=';
  }
  return out;
}

std::string basic(const std::string& name_password) { return "Basic " + base64(name_password); }

struct Peer {
  sockaddr_storage storage{};
  explicit Peer(const char* address) {
    if (std::strchr(address, ':')) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &in6->sin6_addr);
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      inet_pton(AF_INET, address, &in->sin_addr);
    }
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

const Peer local("127.0.0.1");

// The waiters finished() gives back within 10 s, waiting on wake_fd as the
// HTTP thread does, until WANT have come.
std::vector<void*> wait_finished(Gate& gate, std::size_t want) {
  std::vector<void*> got;
  // Real time, even where the gate runs on a test's own clock, so a check that never ends fails
  // the test instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (got.size() < want && std::chrono::steady_clock::now() < until) {
    pollfd p{gate.wake_fd(), POLLIN, 0};
    poll(&p, 1, 100);
    for (void* t : gate.finished()) got.push_back(t);
  }
  return got;
}

// The verdict of HEADER once the worker has checked it, if it must.
Verdict settle(Gate& gate, const std::string& header, const Peer& peer = local) {
  int waiter = 0;
  Verdict v = gate.check(header, peer.get(), &waiter);
  if (v != Verdict::pending) return v;
  const auto got = wait_finished(gate, 1);
  EXPECT_EQ(got, std::vector<void*>{&waiter});
  // Collects the kept verdict. The worker's failure is counted by then, and the tests rely on
  // refuse coming back even when that failure reached the bound.
  v = gate.check(header, peer.get(), &waiter);
  EXPECT_NE(v, Verdict::pending) << "checked, yet not known";
  return v;
}

class GateTest : public ::testing::Test {
 protected:
  static Gate::Users users() {
    static const Gate::Users made{{"alice", hash_of("secret")}, {"bob", hash_of("hunter2")}};
    return made;
  }
};

TEST_F(GateTest, Verdicts) {
  struct Case {
    const char* name;
    std::string header;
    Verdict want;
    bool checked;  // by bcrypt
  };
  // Rows with false must be refused from the header alone. The NUL row gives its length, 14,
  // because a plain literal would end at the NUL. The row cut to 13 characters leaves 7 of base64,
  // no multiple of 4, and in YR== the R is 17, whose low four bits should be zero.
  const Case cases[] = {
      {"good", basic("alice:secret"), Verdict::pass, true},
      {"the other user", basic("bob:hunter2"), Verdict::pass, true},
      {"scheme in any case, spaces after it", "bASIC   " + base64("alice:secret"), Verdict::pass, true},
      {"wrong password", basic("alice:secreT"), Verdict::refuse, true},
      {"another user's password", basic("bob:secret"), Verdict::refuse, true},
      {"unknown user costs a check", basic("carol:secret"), Verdict::refuse, true},
      {"name differing in case", basic("Alice:secret"), Verdict::refuse, true},
      {"empty password", basic("alice:"), Verdict::refuse, true},
      {"password with a colon", basic("alice:sec:ret"), Verdict::refuse, true},
      {"password ending early at a NUL", basic(std::string("alice:secret\0x", 14)), Verdict::refuse, false},
      {"no header", "", Verdict::refuse, false},
      {"another scheme", "Bearer " + base64("alice:secret"), Verdict::refuse, false},
      {"scheme alone", "Basic", Verdict::refuse, false},
      {"scheme and a space", "Basic ", Verdict::refuse, false},
      {"no space after the scheme", "Basic" + base64("alice:secret"), Verdict::refuse, false},
      {"no colon", basic("alicesecret"), Verdict::refuse, false},
      {"not base64", "Basic !!!!", Verdict::refuse, false},
      {"base64 cut short", basic("alice:secret").substr(0, 13), Verdict::refuse, false},
      {"padding inside", "Basic YQ==YQ==", Verdict::refuse, false},
      {"bits left over after the padding", "Basic YR==", Verdict::refuse, false},
      {"space inside the token", "Basic YWxp Y2U6c2VjcmV0", Verdict::refuse, false},
      {"over 1 KiB", basic("alice:secret" + std::string(1024, 'x')), Verdict::refuse, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate(users());
    EXPECT_EQ(settle(gate, c.header), c.want);
    // The gate is new for each row, so the count starts at 0. settle() asks twice when it had to
    // wait, yet that must cost one check.
    EXPECT_EQ(gate.checks_run(), c.checked ? 1u : 0u);
  }
}

TEST_F(GateTest, BcryptPrefixes) {
  for (const char* prefix : {"$2y$", "$2a$"}) {
    SCOPED_TRACE(prefix);
    Gate gate({{"alice", hash_of("secret", prefix)}});
    EXPECT_EQ(settle(gate, basic("alice:secret")), Verdict::pass);
    EXPECT_EQ(settle(gate, basic("alice:wrong")), Verdict::refuse);
  }
}

TEST_F(GateTest, CredentialCheckedOnceThenKept) {
  Gate gate(users());
  const std::string good = basic("alice:secret");
  const std::string bad = basic("alice:guess");
  // Two requests with the same new header wait on one check.
  int first = 0, second = 0;
  ASSERT_EQ(gate.check(good, local.get(), &first), Verdict::pending);
  ASSERT_EQ(gate.check(good, local.get(), &second), Verdict::pending);
  auto got = wait_finished(gate, 2);
  std::sort(got.begin(), got.end());
  std::vector<void*> want{&first, &second};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(settle(gate, bad), Verdict::refuse);
  EXPECT_EQ(gate.checks_run(), 2u);
  // Known headers are answered at once, so a null waiter will do. Each repeat of the bad one is
  // another failure, so the default bound must let 5 earlier failures through.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(gate.check(good, local.get(), nullptr), Verdict::pass);
    EXPECT_EQ(gate.check(bad, local.get(), nullptr), Verdict::refuse);
  }
  EXPECT_EQ(gate.checks_run(), 2u);
}

TEST_F(GateTest, KeptVerdictsBoundedOldestOut) {
  Gate::Limits limits;
  limits.verdicts = 2;
  Gate gate(users(), limits);
  for (const char* pw : {"a", "b", "c"})
    EXPECT_EQ(settle(gate, basic(std::string("alice:") + pw)), Verdict::refuse);
  ASSERT_EQ(gate.checks_run(), 3u);
  // Three verdicts went into room for two: the newest is still known, while alice:a has to be
  // checked afresh.
  EXPECT_EQ(gate.check(basic("alice:c"), local.get(), nullptr), Verdict::refuse);
  int waiter = 0;
  EXPECT_EQ(gate.check(basic("alice:a"), local.get(), &waiter), Verdict::pending) << "the oldest is out";
  wait_finished(gate, 1);
}

TEST_F(GateTest, FailuresPastTheBoundLimitedUntilTheWindowPasses) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  Gate::Limits limits;
  limits.failures_per_peer = 3;
  limits.failure_window = 10s;
  // The clock reads now by reference, so adding to now moves the gate's window without sleeping.
  Gate gate(users(), limits, [&] { return now; });
  const Peer v4("192.0.2.7"), v4_mapped("::ffff:192.0.2.7"), v4_other("192.0.2.8");
  const Peer v6("2001:db8:1:2::5"), v6_same_64("2001:db8:1:2:ffff::9"), v6_other_64("2001:db8:1:3::5");
  const std::string good = basic("alice:secret");

  // Known wrong ones count as failures as well as checked ones.
  EXPECT_EQ(settle(gate, basic("alice:one"), v4), Verdict::refuse);
  now += 4s;
  EXPECT_EQ(settle(gate, basic("alice:one"), v4), Verdict::refuse);
  // Third failure in the window, after one at 0 s and one at 4 s. It still gets refuse; the next
  // call is limited.
  EXPECT_EQ(settle(gate, basic("alice:two"), v4_mapped), Verdict::refuse);
  const auto checks = gate.checks_run();
  // Limited without a check, even for the right password.
  EXPECT_EQ(gate.check(good, v4.get(), nullptr), Verdict::limited);
  EXPECT_EQ(gate.check(basic("alice:three"), v4_mapped.get(), nullptr), Verdict::limited);
  EXPECT_EQ(gate.checks_run(), checks);
  // Another address is not held back by v4's failures. This also makes the good header a known
  // one, so later calls with it can pass a null waiter.
  EXPECT_EQ(settle(gate, good, v4_other), Verdict::pass);
  EXPECT_GE(gate.retry_after_s(), 10);

  // The window slides: 10 s after the first failure two are left in it.
  now += 6s;
  EXPECT_EQ(gate.check(good, v4.get(), nullptr), Verdict::pass);
  EXPECT_EQ(settle(gate, basic("alice:four"), v4), Verdict::refuse);
  EXPECT_EQ(gate.check(good, v4.get(), nullptr), Verdict::limited);
  // Now at 21 s, so the failures at 4 s and 10 s are both past the 10 s window.
  now += 11s;
  EXPECT_EQ(settle(gate, basic("alice:five"), v4), Verdict::refuse) << "checked again";

  // IPv6 by its /64.
  for (const char* pw : {"a", "b", "c"})
    EXPECT_EQ(settle(gate, basic(std::string("bob:") + pw), v6), Verdict::refuse);
  EXPECT_EQ(gate.check(good, v6_same_64.get(), nullptr), Verdict::limited);
  EXPECT_EQ(gate.check(good, v6_other_64.get(), nullptr), Verdict::pass);
}

// A client that goes before its check ends is counted all the same.
TEST_F(GateTest, FailureCountedWithoutTheSecondCheck) {
  Gate::Limits limits;
  limits.failures_per_peer = 3;
  Gate gate(users(), limits);
  int waiters[3] = {};
  for (int i = 0; i < 3; ++i) {
    // Each guess is a new header for the worker, and nobody asks for its verdict afterwards. Three
    // finished checks alone must reach the bound.
    ASSERT_EQ(gate.check(basic("alice:guess" + std::to_string(i)), local.get(), &waiters[i]), Verdict::pending);
    ASSERT_EQ(wait_finished(gate, 1).size(), 1u);
  }
  EXPECT_EQ(gate.check(basic("alice:guess3"), local.get(), &waiters[0]), Verdict::limited);
}

TEST_F(GateTest, PeerTableBounded) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  Gate::Limits limits;
  limits.failures_per_peer = 1;
  limits.peers = 2;
  Gate gate(users(), limits, [&] { return now; });
  const std::string bad = basic("alice:nope");
  const Peer a("192.0.2.1"), b("192.0.2.2"), c("192.0.2.3");
  EXPECT_EQ(settle(gate, bad, a), Verdict::refuse);
  // Distinct times make it certain which peer is the oldest when the table of 2 overflows.
  now += 1s;
  EXPECT_EQ(gate.check(bad, b.get(), nullptr), Verdict::refuse);
  now += 1s;
  EXPECT_EQ(gate.check(bad, c.get(), nullptr), Verdict::refuse);  // A, the oldest, goes
  EXPECT_EQ(gate.check(bad, b.get(), nullptr), Verdict::limited);
  EXPECT_EQ(gate.check(bad, c.get(), nullptr), Verdict::limited);
  // Forgotten along with its failure, A is refused rather than limited, although that failure is
  // just 2 s old.
  EXPECT_EQ(gate.check(bad, a.get(), nullptr), Verdict::refuse);
}

TEST_F(GateTest, SetUsersDropsKeptVerdicts) {
  Gate gate(users());
  EXPECT_EQ(settle(gate, basic("alice:secret")), Verdict::pass);
  EXPECT_EQ(settle(gate, basic("bob:hunter2")), Verdict::pass);
  gate.set_users({{"alice", hash_of("changed")}});
  EXPECT_EQ(settle(gate, basic("alice:secret")), Verdict::refuse) << "old password";
  EXPECT_EQ(settle(gate, basic("alice:changed")), Verdict::pass);
  EXPECT_EQ(settle(gate, basic("bob:hunter2")), Verdict::refuse) << "user removed";
  // Two checks before the change and three after: no kept pass outlives the old users, and the
  // removed bob still costs a check.
  EXPECT_EQ(gate.checks_run(), 5u);
}

TEST_F(GateTest, SetUsersWhileACheckWaitsKeepsNoStaleVerdict) {
  Gate gate(users());
  int waiter = 0;
  ASSERT_EQ(gate.check(basic("alice:secret"), local.get(), &waiter), Verdict::pending);
  // The check was asked for while secret was still right. Its waiter must come back, but a pass
  // from it must not be kept.
  gate.set_users({{"alice", hash_of("changed")}});
  ASSERT_EQ(wait_finished(gate, 1).size(), 1u);
  EXPECT_EQ(settle(gate, basic("alice:secret")), Verdict::refuse);
}

// Checks at cost 12 (some 200 ms each) so the queue stays full while it is
// filled: one check runs, the queue's 2 wait, and the rest are limited.
TEST_F(GateTest, QueueFullLimitedAndStopGivesBackWaitingWaiters) {
  Gate::Limits limits;
  limits.queue = 2;
  Gate gate({{"alice", hash_of("secret", "$2b$", 12)}}, limits);
  int waiters[6] = {};
  std::vector<void*> want;
  int limited = 0;
  for (int i = 0; i < 5; ++i) {
    const Verdict v = gate.check(basic("alice:" + std::to_string(i)), local.get(), &waiters[i]);
    // The queue holds two even if the worker has not yet taken the first, so these are sure to be
    // pending. The third may go either way.
    if (i < 2) {
      EXPECT_EQ(v, Verdict::pending);
    }
    if (v == Verdict::pending) want.push_back(&waiters[i]);
    limited += v == Verdict::limited;
  }
  EXPECT_GE(limited, 2);
  // The same header as one waiting joins it, whatever the queue.
  EXPECT_EQ(gate.check(basic("alice:1"), local.get(), &waiters[5]), Verdict::pending);
  want.push_back(&waiters[5]);

  gate.stop();
  // want holds the joined waiter too, so its size less one is the number of different headers
  // accepted, 3 or 2.
  EXPECT_LT(gate.checks_run(), want.size() - 1) << "the ones still queued are not checked";
  auto got = gate.finished();
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(gate.check(basic("alice:secret"), local.get(), nullptr), Verdict::limited) << "stopped";
}

}  // namespace
