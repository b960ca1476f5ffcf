// Endpoints that never give a usable answer: the probe says false, and within its limit.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "checks/connectivity.h"
#include "support/http_server.h"

namespace hostprep::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The redirect loops need this as a limit on the whole chain, not on one request.
constexpr auto kLimit = 1500ms;
// Scheduling and the server's own work, on a loaded machine.
constexpr auto kSlack = 1500ms;

TEST(ProbeFaultTest, GivesFalseWithinItsLimit) {
  static const struct {
    const char* name;
    HttpServer::Handler handler;
  } kCases[] = {
      {"AcceptsAndNeverAnswers", [](const HttpRequest&) { return HttpReply::hang(); }},
      {"HeadersNeverEnd",
       [](const HttpRequest&) {
         HttpReply reply;
         // The bytes stop after one header, without the blank line that closes a header block, so
         // the client can't take the headers as complete.
         reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
         reply.hold = true;
         return reply;
       }},
      {"RedirectsForever", [](const HttpRequest&) { return HttpReply::redirect(302, "/again"); }},
      {"RedirectsForeverSlowly",
       [](const HttpRequest&) {
         // Each hop is far below the limit on its own, but four take 4 x 400 = 1600 ms, which is
         // over 1500 ms.
         std::this_thread::sleep_for(400ms);
         return HttpReply::redirect(307, "/again");
       }},
      {"AnswersWithGarbage", [](const HttpRequest&) { return HttpReply::garbage(); }},
      {"ClosesAtOnce", [](const HttpRequest&) { return HttpReply::closeAtOnce(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpServer server(c.handler);
    // The clock starts once the server exists, so its construction doesn't count towards the 3000
    // ms allowed below.
    const auto started = Clock::now();
    EXPECT_FALSE(probeUrl(server.url("/"), kLimit));
    EXPECT_LT(Clock::now() - started, kLimit + kSlack);
  }
}

}  // namespace
}  // namespace hostprep::testing
