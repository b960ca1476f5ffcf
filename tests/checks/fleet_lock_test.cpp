#include "checks/fleet_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/http_server.h"

namespace hostprep {
namespace {

using ::hostprep::testing::HttpReply;
using ::hostprep::testing::HttpServer;
using ::hostprep::testing::QuietPort;
using ::hostprep::testing::SavedEnvironment;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The derivation is fixed for good: a host that derived another ID after an upgrade would never
// give back the slot it holds. The expected IDs were computed apart from this code, by
// HMAC-SHA256 over the application ID, the first 16 bytes marked as a version 4 UUID.
TEST(FleetLockTest, TheHostsIdIsAKeyedHashOfItsMachineId) {
  const struct {
    std::string machine_id;
    std::string id;  // "": refused
  } cases[] = {
      {"11111111111111111111111111111111\n", "b6fd6f4bef1a40f6b82713c24e0330ff"},
      {"22222222222222222222222222222222", "ad4538bfcfc54d928859ff26342b2730"},
      {"0123456789abcdef0123456789abcdef\n", "a060a00a69f44a7386bc332b7a55d4c9"},
      {"0123456789ABCDEF0123456789ABCDEF\n", "a060a00a69f44a7386bc332b7a55d4c9"},
      {"", ""},
      {"uninitialized\n", ""},
      {"0123456789abcdef0123456789abcde\n", ""},
      {"0123456789abcdef0123456789abcdefa", ""},
      {"0123456789abcdef0123456789abcdeg", ""},
      {"0123456789abcdef0123456789abcdef\n\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine_id);
    Result<std::string> id = hostLockId(c.machine_id);
    if (c.id.empty()) {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error().text, "the machine ID is not 32 hex digits");
    } else {
      ASSERT_TRUE(id.ok()) << id.error().text;
      EXPECT_EQ(*id, c.id);
    }
  }
}

TEST(FleetLockTest, TheServersReasonIsReadFromItsErrorDocument) {
  const struct {
    std::string body;
    std::string reason;
  } cases[] = {
      {R"({"kind":"failed_lock","value":"semaphore is full"})", "failed_lock: semaphore is full"},
      {R"({"kind":"failed_lock"})", "failed_lock"},
      {R"({"value":"no"})", "no"},
      {R"({"kind":"x","value":"line\nbreak"})", "x: line break"},
      {R"({"kind":7})", ""},
      {"<html>Bad Gateway</html>", ""},
      {"", ""},
      {R"(["failed_lock"])", ""},
      {R"({"kind":")" + std::string(300, 'k') + R"("})", std::string(200, 'k') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(fleetLockReason(c.body), c.reason);
  }
}

// The request as the protocol describes it, pinned against what a server receives: POST to the
// operation's path under the given address, the protocol header, the JSON body.
TEST(FleetLockTest, AnExchangeIsOnePostTheProtocolsWay) {
  SavedEnvironment saved({"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"});
  HttpServer server([](const testing::HttpRequest&) { return HttpReply{}; });
  for (const std::string& base : {server.url("/"), server.url("/locks/"), server.url("/locks")}) {
    SCOPED_TRACE(base);
    const std::string prefix = base == server.url("/") ? "" : "/locks";
    const size_t before = server.requests().size();
    Result<FleetLockAnswer> answer = postFleetLock(
        {.server = base, .operation = kFleetLockTake, .id = "a060a00a", .group = "web"}, 5s);
    ASSERT_TRUE(answer.ok()) << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    ASSERT_EQ(server.requests().size(), before + 1);
    const testing::HttpRequest request = server.requests().back();
    EXPECT_EQ(request.request_line, "POST " + prefix + "/v1/pre-reboot HTTP/1.1");
    EXPECT_THAT(request.header_lines, Contains("fleet-lock-protocol: true"));
    EXPECT_EQ(request.body, R"({"client_params":{"id":"a060a00a","group":"web"}})");
  }
  Result<FleetLockAnswer> released = postFleetLock(
      {.server = server.url("/"), .operation = kFleetLockRelease, .id = "a0", .group = "g"}, 5s);
  ASSERT_TRUE(released.ok());
  EXPECT_EQ(server.requests().back().request_line, "POST /v1/steady-state HTTP/1.1");
}

// Only a 200 is a yes: a redirect is not followed (the body would be dropped or sent elsewhere),
// and an answer too large to be the protocol's is no answer. A server that is down, hangs or
// cuts the connection gives none; the password of the address stays out of what is said.
TEST(FleetLockTest, WhatAServerAnswers) {
  SavedEnvironment saved({"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"});
  struct Case {
    const char* why;
    HttpReply reply;
    int status;          // 0: no answer
    std::string reason;  // or what the error holds
  };
  HttpReply refused;
  refused.status = 409;
  refused.body = R"({"kind":"failed_lock","value":"semaphore is full"})";
  HttpReply huge;
  huge.body = std::string(100 * 1024, 'x');
  const Case cases[] = {
      {"granted", HttpReply{}, 200, ""},
      {"refused", refused, 409, "failed_lock: semaphore is full"},
      {"a redirect", HttpReply::redirect(307, "/elsewhere"), 307, ""},
      {"too long", huge, 0, "the answer is longer than 65536 bytes"},
      {"cut off", HttpReply::closeAtOnce(), 0, ""},
      {"not HTTP", HttpReply::garbage(), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HttpServer server([&](const testing::HttpRequest&) { return c.reply; });
    const std::string base = "http://hp:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/";
    Result<FleetLockAnswer> answer =
        postFleetLock({.server = base, .operation = kFleetLockTake, .id = "a", .group = "g"}, 5s);
    EXPECT_EQ(server.requests().size(), 1u);
    if (c.status == 0) {
      ASSERT_FALSE(answer.ok());
      EXPECT_THAT(answer.error().text, HasSubstr(c.reason));
      EXPECT_THAT(answer.error().text, Not(HasSubstr("s3cret")));
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error().text;
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->reason, c.reason);
  }

  const QuietPort down(false);
  Result<FleetLockAnswer> none = postFleetLock({.server = "http://" + down.address() + "/",
                                                .operation = kFleetLockTake,
                                                .id = "a",
                                                .group = "g"},
                                               5s);
  EXPECT_FALSE(none.ok());

  const QuietPort hangs(true);
  const auto started = std::chrono::steady_clock::now();
  Result<FleetLockAnswer> late = postFleetLock({.server = "http://" + hangs.address() + "/",
                                                .operation = kFleetLockTake,
                                                .id = "a",
                                                .group = "g"},
                                               1s);
  EXPECT_FALSE(late.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace hostprep
