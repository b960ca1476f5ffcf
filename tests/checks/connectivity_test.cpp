#include "checks/connectivity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "checks/proxy.h"
#include "support/environment.h"
#include "support/http_server.h"

namespace hostprep {
namespace {

using ::hostprep::testing::HttpReply;
using ::hostprep::testing::HttpRequest;
using ::hostprep::testing::HttpServer;
using ::hostprep::testing::QuietPort;
using ::hostprep::testing::SavedEnvironment;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;
using Variables = std::map<std::string, std::string>;

// One row: the variables that are set, the URL asked for and the proxy expected. An empty proxy
// means a direct connection.
struct ProxyCase {
  const char* name;
  Variables variables;
  const char* url;
  const char* proxy;
};

TEST(ProxyForUrlTest, ChoosesFromTheVariables) {
  const Variables http{{"HTTP_PROXY", "http://proxy:3128"}};
  // Adds the common HTTP_PROXY to a row's own variables. Without it a NO_PROXY row would expect an
  // empty proxy and get one whatever the matching did. map::insert leaves existing keys alone, so
  // a value given by the row would win.
  auto with = [&](Variables more) {
    more.insert(http.begin(), http.end());
    return more;
  };
  const ProxyCase cases[] = {
      {"NothingSet", {}, "http://example.com/", ""},
      {"HttpProxy", http, "http://example.com/", "http://proxy:3128"},
      {"LowerCaseWhenUpperUnset",
       {{"http_proxy", "http://low:1"}},
       "http://example.com",
       "http://low:1"},
      {"UpperCaseWins",
       {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
       "http://example.com",
       "http://up:1"},
      {"EmptyUpperCaseCountsAsUnset",
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://low:1"}},
       "http://example.com",
       "http://low:1"},
      {"SchemeDefaultsToHttp",
       {{"HTTP_PROXY", "proxy:3128"}},
       "http://example.com",
       "http://proxy:3128"},
      {"OtherSchemeKept",
       {{"HTTP_PROXY", "socks5://proxy:1080"}},
       "http://example.com",
       "socks5://proxy:1080"},
      {"HttpsUsesItsOwnVariable", http, "https://example.com/", ""},
      {"HttpsProxy", with({{"HTTPS_PROXY", "https://secure:443"}}), "https://example.com/",
       "https://secure:443"},
      {"HttpsLowerCase",
       {{"https_proxy", "secure:8443"}},
       "https://example.com/",
       "http://secure:8443"},
      {"HttpIgnoresHttpsProxy", {{"HTTPS_PROXY", "http://secure:1"}}, "http://example.com/", ""},
      {"OtherSchemesGoDirect", with({{"HTTPS_PROXY", "http://secure:1"}}), "ftp://example.com/",
       ""},
      {"UnparsableUrl", http, "http://exa mple.com/", ""},
      {"Localhost", http, "http://localhost:8080/", ""},
      {"LocalhostAnyCase", http, "http://LocalHost/", ""},
      {"LoopbackAddress", http, "http://127.0.0.1:9/", ""},
      {"WholeLoopbackBlock", http, "http://127.3.2.1/", ""},
      {"Ipv6Loopback", http, "http://[::1]:8080/", ""},
      {"NameResolvingToLoopbackIsNotSpecial", http, "http://localhost.example/",
       "http://proxy:3128"},
      {"NoProxyStar", with({{"NO_PROXY", "*"}}), "http://example.com/", ""},
      {"NoProxyHost", with({{"NO_PROXY", "example.com"}}), "http://example.com/", ""},
      {"NoProxySubdomain", with({{"NO_PROXY", "example.com"}}), "http://a.b.example.com/", ""},
      {"NoProxyIsNotASuffixMatch", with({{"NO_PROXY", "example.com"}}), "http://notexample.com/",
       "http://proxy:3128"},
      {"NoProxyLeadingDotMatchesTheHost", with({{"NO_PROXY", ".example.com"}}),
       "http://example.com/", ""},
      {"NoProxyLeadingDotMatchesSubdomains", with({{"NO_PROXY", ".example.com"}}),
       "http://www.example.com/", ""},
      {"NoProxyIgnoresCase", with({{"NO_PROXY", "Example.COM"}}), "http://EXAMPLE.com/", ""},
      {"NoProxyListWithBlanks", with({{"NO_PROXY", "a.test, example.com ,,b.test"}}),
       "http://example.com/", ""},
      {"NoProxyOtherHosts", with({{"NO_PROXY", "a.test,b.test"}}), "http://example.com/",
       "http://proxy:3128"},
      {"NoProxyLowerCase", with({{"no_proxy", "example.com"}}), "http://example.com/", ""},
      {"NoProxyUpperCaseWins", with({{"NO_PROXY", "other.test"}, {"no_proxy", "example.com"}}),
       "http://example.com/", "http://proxy:3128"},
      {"NoProxyPortMatches", with({{"NO_PROXY", "example.com:8080"}}), "http://example.com:8080/",
       ""},
      {"NoProxyPortDiffers", with({{"NO_PROXY", "example.com:8080"}}), "http://example.com/",
       "http://proxy:3128"},
      {"NoProxyDefaultPort", with({{"NO_PROXY", "example.com:80"}}), "http://example.com/", ""},
      {"NoProxyAddress", with({{"NO_PROXY", "10.1.2.3"}}), "http://10.1.2.3/", ""},
      {"NoProxyOtherAddress", with({{"NO_PROXY", "10.1.2.3"}}), "http://10.1.2.4/",
       "http://proxy:3128"},
      {"NoProxyAddressDoesNotMatchNames", with({{"NO_PROXY", "93.184.216.34"}}),
       "http://example.com/", "http://proxy:3128"},
      {"NoProxyCidr", with({{"NO_PROXY", "10.0.0.0/8"}}), "http://10.200.3.4/", ""},
      {"NoProxyCidrOutside", with({{"NO_PROXY", "10.0.0.0/8"}}), "http://11.0.0.1/",
       "http://proxy:3128"},
      {"NoProxyCidrOddPrefix", with({{"NO_PROXY", "192.168.4.0/22"}}), "http://192.168.7.255/", ""},
      {"NoProxyCidrOddPrefixOutside", with({{"NO_PROXY", "192.168.4.0/22"}}), "http://192.168.8.0/",
       "http://proxy:3128"},
      {"NoProxyIpv6", with({{"NO_PROXY", "fd00::5"}}), "http://[fd00::5]/", ""},
      {"NoProxyIpv6Cidr", with({{"NO_PROXY", "fd00::/8"}}), "http://[fd12::1]:8080/", ""},
      {"NoProxyIpv6WithPort", with({{"NO_PROXY", "[fd00::5]:8080"}}), "http://[fd00::5]:8080/", ""},
      {"NoProxyIpv6OtherPort", with({{"NO_PROXY", "[fd00::5]:8080"}}), "http://[fd00::5]/",
       "http://proxy:3128"},
      {"NoProxyForHttps",
       {{"HTTPS_PROXY", "http://secure:1"}, {"NO_PROXY", "example.com"}},
       "https://example.com/",
       ""},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers like getenv: nullptr for a variable that is not set, so that a missing one stays
    // distinct from an empty one. The pointer leads into the row's own map and stays valid while
    // the row exists.
    auto lookup = [&](const char* name) -> const char* {
      auto found = c.variables.find(name);
      return found == c.variables.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(proxyForUrl(c.url, lookup), c.proxy);
  }
}

// The proxy variables are process-wide: each test starts without any and leaves them as found.
class ProxyVariablesTest : public ::testing::Test {
 protected:
  // The single list behind SetUp, setVariables and saved_. A test that sets a variable not named
  // here would leave it set for the tests that follow.
  static constexpr const char* kVariables[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                               "https_proxy", "NO_PROXY",   "no_proxy"};

  void SetUp() override {
    for (const char* name : kVariables) unsetenv(name);
  }

  // Replaces the whole set instead of adding to it, so a loop can call it for each row and nothing
  // carries over from the row before.
  static void setVariables(const Variables& variables) {
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
  }

  // Built with the fixture, before SetUp clears the variables, and destroyed after the test has
  // ended. That order is what lets it hold the values found at the start.
  SavedEnvironment saved_{{std::begin(kVariables), std::end(kVariables)}};
};

using ProbeTest = ProxyVariablesTest;

HttpReply withStatus(int status) {
  HttpReply reply;
  reply.status = status;
  return reply;
}

// A marker that SingleAnswer compares by address, not by text. A row has to use this very
// constant; another literal with the same words need not compare equal.
constexpr const char* kLibcurlText = "(libcurl's text)";

TEST_F(ProbeTest, SingleAnswer) {
  // Announces a body of 1000000000000 bytes that the probe must not wait for: success has to
  // follow from the head alone.
  HttpReply endless_body;
  endless_body.headers.emplace_back("Content-Length", "1000000000000");
  endless_body.hold = true;
  HttpReply interim_then_ok;
  // Two heads in one reply: the probe has to pass over the 100 and judge the 200.
  interim_then_ok.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

  // `why`: what the failure's text ends with after "GET URL: ", "" for a success, and
  // kLibcurlText where libcurl's own words (which vary between its versions) follow.
  const struct {
    const char* name;
    HttpReply reply;
    const char* why;
  } cases[] = {
      {"Ok", withStatus(200), ""},
      {"NoContent", withStatus(204), "HTTP status 204"},
      {"NotFound", withStatus(404), "HTTP status 404"},
      {"Unavailable", withStatus(503), "HTTP status 503"},
      {"BodyNeverComes", endless_body, ""},
      {"InterimAnswerFirst", interim_then_ok, ""},
      {"RedirectWithoutLocation", withStatus(301), "HTTP status 301"},
      {"LocationOnAnotherStatus", HttpReply::redirect(300, "/"), "HTTP status 300"},
      {"Garbage", HttpReply::garbage(), kLibcurlText},
      {"ClosedAtOnce", HttpReply::closeAtOnce(), kLibcurlText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so the requests checked at the end belong to this row alone.
    HttpServer server([&](const HttpRequest&) { return c.reply; });
    const auto start = Clock::now();
    Status probed = probeUrl(server.url(), 5s);
    if (*c.why == '\0') {
      EXPECT_TRUE(probed.ok()) << probed.error().text;
    } else if (c.why == kLibcurlText) {
      ASSERT_FALSE(probed.ok());
      // MatchesRegex has to match the whole text: after the prefix comes a capital letter and at
      // least one more character, while the wording stays open.
      EXPECT_THAT(probed.error().text, MatchesRegex("GET " + server.url() + ": [A-Z].+"));
    } else {
      ASSERT_FALSE(probed.ok());
      EXPECT_EQ(probed.error().text, "GET " + server.url() + ": " + c.why);
    }
    // Less than the 5 s given to probeUrl, so a row that ended only by running into that limit
    // would fail here.
    EXPECT_LT(Clock::now() - start, 4s);
    // Exactly one request in each row: a 301 without a Location and a 300 with one are not
    // followed, and a broken answer is not tried again.
    EXPECT_THAT(server.requests(),
                ElementsAre(Field(&HttpRequest::request_line, "GET / HTTP/1.1")));
  }
}

TEST_F(ProbeTest, FollowsRedirects) {
  HttpServer server;
  // Each hop gives its Location in another form. The first is a full address; "next" is relative
  // to /dir/start and becomes /dir/next; "/final?x=1" replaces the whole path and brings a query;
  // the last holds dot segments, so /a/../b must be requested as /b.
  const std::map<std::string, HttpReply> replies = {
      {"GET / HTTP/1.1", HttpReply::redirect(301, server.url("/dir/start"))},
      {"GET /dir/start HTTP/1.1", HttpReply::redirect(302, "next")},
      {"GET /dir/next HTTP/1.1", HttpReply::redirect(303, "/final?x=1")},
      {"GET /final?x=1 HTTP/1.1", HttpReply::redirect(307, server.url("/a/../b"))},
      {"GET /b HTTP/1.1", withStatus(200)},
  };
  // Set after construction because the replies contain the server's own address, which is known
  // only once the server exists.
  server.setHandler([&](const HttpRequest& request) {
    auto found = replies.find(request.request_line);
    // A Location resolved wrongly asks for a path outside the map, gets 404 and so fails the
    // probe.
    return found == replies.end() ? withStatus(404) : found->second;
  });
  EXPECT_TRUE(probeUrl(server.url(), 5s));
  EXPECT_THAT(server.requests(),
              ElementsAre(Field(&HttpRequest::request_line, "GET / HTTP/1.1"),
                          Field(&HttpRequest::request_line, "GET /dir/start HTTP/1.1"),
                          Field(&HttpRequest::request_line, "GET /dir/next HTTP/1.1"),
                          Field(&HttpRequest::request_line, "GET /final?x=1 HTTP/1.1"),
                          Field(&HttpRequest::request_line, "GET /b HTTP/1.1")));
}

TEST_F(ProbeTest, AtMostTenRequests) {
  const int kStatuses[] = {301, 302, 303, 307, 308};
  // With 9 redirects, hops 0 to 8 redirect and hop 9 answers 200, which makes 10 requests and a
  // success. With 10, hop 9 redirects as well, and the probe fails without asking for /10. The
  // server therefore sees 10 requests both times.
  for (const auto& [redirects, expected] : {std::pair{9, true}, std::pair{10, false}}) {
    SCOPED_TRACE(redirects);
    HttpServer server([&](const HttpRequest& request) {
      // stoi stops at the space after the number, so "GET /3 HTTP/1.1" gives hop 3.
      const int hop = std::stoi(request.request_line.substr(std::string("GET /").size()));
      if (hop < redirects) {
        // Hops 0 to 4 go through all five redirect statuses, and hop 5 starts again at 301.
        return HttpReply::redirect(kStatuses[hop % 5], "/" + std::to_string(hop + 1));
      }
      return withStatus(200);
    });
    EXPECT_EQ(probeUrl(server.url("/0"), 5s).ok(), expected);
    EXPECT_EQ(server.requests().size(), 10u);
  }
}

TEST_F(ProbeTest, OverallLimitCoversTheWholeProbe) {
  HttpServer server([&](const HttpRequest& request) {
    // The first hop is answered at once and the second hangs, so the time has to run out in the
    // middle of a redirect chain.
    if (request.request_line == "GET / HTTP/1.1") return HttpReply::redirect(307, "/slow");
    return HttpReply::hang();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(probeUrl(server.url(), 700ms));
  const auto elapsed = Clock::now() - start;
  // The lower bound shows that the probe waited for the hanging answer and did not fail early. It
  // lies 100 ms under the limit of 700 ms, which leaves room for a timer that fires a little soon.
  EXPECT_GE(elapsed, 600ms);
  EXPECT_LT(elapsed, 3s);
  // Both hops were asked for, so it was /slow that used up the time.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ProbeTest, ConnectionRefused) {
  QuietPort refusing(false);
  Status probed = probeUrl("http://" + refusing.address() + "/", 5s);
  ASSERT_FALSE(probed.ok());
  // Only the start of the message is fixed; the port number and what libcurl adds after it may
  // vary.
  EXPECT_THAT(probed.error().text, HasSubstr("Failed to connect to 127.0.0.1 port"));
}

// The error is logged and reported, so it shows the addresses without their passwords: the one
// given, one a redirect points to, and one that libcurl names in its own words.
TEST_F(ProbeTest, APasswordInTheAddressStaysOutOfItsError) {
  HttpServer server;
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  server.setHandler([&](const HttpRequest& request) {
    if (request.request_line == "GET /moved HTTP/1.1") {
      return HttpReply::redirect(302, "http://v:hidden@" + at + "/next");
    }
    return withStatus(503);
  });
  QuietPort refusing(false);
  const struct {
    std::string url;
    std::string error;  // a prefix of it, where libcurl's words follow
  } cases[] = {
      {"http://u:secret@" + at + "/", "GET http://u:***@" + at + "/: HTTP status 503"},
      {"http://u:secret@" + at + "/moved", "GET http://v:***@" + at + "/next: HTTP status 503"},
      {"http://u:secret@" + refusing.address() + "/",
       "GET http://u:***@" + refusing.address() + "/: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Status probed = probeUrl(c.url, 5s);
    ASSERT_FALSE(probed.ok());
    EXPECT_TRUE(probed.error().text.starts_with(c.error)) << probed.error().text;
    EXPECT_EQ(probed.error().text.find("secret"), std::string::npos) << probed.error().text;
    EXPECT_EQ(probed.error().text.find("hidden"), std::string::npos) << probed.error().text;
  }
}

TEST_F(ProbeTest, RedirectToHttpsOfAPlainServer) {
  HttpServer server;
  server.setHandler([&](const HttpRequest& request) {
    if (request.request_line == "GET / HTTP/1.1") {
      // The same port under https: the probe follows the redirect across schemes and starts a TLS
      // handshake with a server that speaks plain HTTP.
      return HttpReply::redirect(301, "https://127.0.0.1:" + std::to_string(server.port()) + "/");
    }
    return withStatus(200);
  });
  EXPECT_FALSE(probeUrl(server.url(), 5s));
  // The handshake is not HTTP, so it is never recorded as a request.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProbeTest, TlsHandshakeHasItsOwnLimit) {
  QuietPort silent(true);
  ProbeSettings limits;
  // Far above the 5 s checked below: a probe that ignored tls_handshake would go on waiting up to
  // 20 s and fail the time check.
  limits.overall = 20s;
  limits.tls_handshake = 300ms;
  const auto start = Clock::now();
  EXPECT_FALSE(probeUrl("https://" + silent.address() + "/", limits));
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(ProxyVariablesTest, ConnectivityCheckAsksForTheSiteRoot) {
  HttpServer proxy;
  // The check takes no URL, so the proxy variable is what leads it to a local server. A client
  // sends a proxy the full URL in the request line, which shows the address that was asked for.
  setVariables({{"HTTP_PROXY", proxy.url("")}});
  EXPECT_TRUE(checkInternetConnectivity());
  const std::vector<HttpRequest> seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request_line, "GET http://example.com/ HTTP/1.1");
  EXPECT_EQ(seen[0].host, "example.com");
}

TEST_F(ProbeTest, ProxyFromTheEnvironment) {
  HttpServer proxy;
  QuietPort dead(false);
  // Without a final slash, which the WithSlash row adds, and with the scheme in front, which two
  // other rows cut off.
  const std::string live = proxy.url("");
  const std::string unreachable = "http://" + dead.address();
  // A request that goes out directly reaches a loopback port that refuses it: *.localhost names
  // the loopback without asking a name server, so nothing leaves the machine either way.
  const std::string port = dead.address().substr(dead.address().find(':') + 1);
  const std::string target = "http://probe.localhost:" + port + "/";
  const struct {
    const char* name;
    Variables variables;
    bool expected;
    // Whether the live proxy has to see the request. Rows that go direct or to the unreachable
    // proxy leave its list as it was.
    bool proxied;
  } cases[] = {
      {"UpperCase", {{"HTTP_PROXY", live}}, true, true},
      {"LowerCase", {{"http_proxy", live}}, true, true},
      {"WithoutScheme", {{"HTTP_PROXY", live.substr(std::string("http://").size())}}, true, true},
      {"WithSlash", {{"HTTP_PROXY", live + "/"}}, true, true},
      {"WithCredentials",
       {{"HTTP_PROXY", "http://user:secret@" + live.substr(std::string("http://").size())}},
       true,
       true},
      {"UpperCaseWins", {{"HTTP_PROXY", unreachable}, {"http_proxy", live}}, false, false},
      {"Unreachable", {{"HTTP_PROXY", unreachable}}, false, false},
      {"NoProxyNamesTheHost",
       {{"HTTP_PROXY", live}, {"NO_PROXY", "probe.localhost"}},
       false,
       false},
      {"NoProxyNamesTheDomain", {{"HTTP_PROXY", live}, {"no_proxy", ".localhost"}}, false, false},
      {"HttpsProxyOnly", {{"HTTPS_PROXY", live}}, false, false},
  };
  // A running total, because one proxy serves the whole table and its list of requests keeps
  // growing. The first five rows bring it to 5, and it has to stay at 5 through the rest.
  int proxied = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setVariables(c.variables);
    EXPECT_EQ(probeUrl(target, 3s).ok(), c.expected);
    const std::vector<HttpRequest> seen = proxy.requests();
    if (c.proxied) ++proxied;
    // Fatal on a mismatch, so seen.back() below is never called on an empty list: in a proxied row
    // the total is at least 1.
    ASSERT_EQ(seen.size(), static_cast<size_t>(proxied));
    if (c.proxied) {
      EXPECT_EQ(seen.back().request_line, "GET " + target + " HTTP/1.1");
    }
  }
}

TEST_F(ProbeTest, RedirectsGoThroughTheProxyToo) {
  // Names under .invalid are reserved and do not resolve, so both hops can succeed only through
  // the proxy. The Location "/next" has to be resolved against the target, not against the proxy's
  // own address.
  HttpServer proxy([](const HttpRequest& request) {
    if (request.request_line == "GET http://probe.invalid/ HTTP/1.1") {
      return HttpReply::redirect(302, "/next");
    }
    return withStatus(request.request_line == "GET http://probe.invalid/next HTTP/1.1" ? 200 : 404);
  });
  setVariables({{"HTTP_PROXY", proxy.url("")}});
  EXPECT_TRUE(probeUrl("http://probe.invalid/", 5s));
  EXPECT_THAT(
      proxy.requests(),
      ElementsAre(Field(&HttpRequest::request_line, "GET http://probe.invalid/ HTTP/1.1"),
                  Field(&HttpRequest::request_line, "GET http://probe.invalid/next HTTP/1.1")));
}

TEST_F(ProbeTest, LoopbackIsReachedDirectly) {
  HttpServer server;
  QuietPort dead(false);
  // The NO_PROXY entry does not name the server, so the direct connection is due to the loopback
  // rule alone. The proxy named here refuses connections, and a probe sent to it would fail.
  setVariables({{"HTTP_PROXY", "http://" + dead.address()}, {"NO_PROXY", "other.test"}});
  EXPECT_TRUE(probeUrl(server.url(), 5s));
  EXPECT_THAT(server.requests(), ElementsAre(Field(&HttpRequest::request_line, "GET / HTTP/1.1")));
}

}  // namespace
}  // namespace hostprep
