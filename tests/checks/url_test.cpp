/*
 * Checks a parser that accepts only a narrow form of http and https URLs, and the functions that
 * write such a URL back or resolve a Location against it. parsePlainUrl gives either all the parts
 * or nothing, and nothing means that the URL is left to libcurl. The parts then go to hostHeader,
 * formatUrl and resolvePlainLocation, whose results are compared as text.
 */
#include "checks/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hostprep {
namespace {

TEST(PlainUrlTest, ReadsThePlainForm) {
  const struct {
    const char* url;
    const char* scheme;
    // In lower case and without the brackets of an IPv6 address: [FD00::5] reads as fd00::5.
    const char* host;
    int port;
    // Tells a port written in the URL from the scheme's default; port holds 80 or 443 when none
    // was written.
    bool port_given;
    const char* target;
  } cases[] = {
      {"http://example.com", "http", "example.com", 80, false, "/"},
      {"HTTP://Example.COM:8080/a/b?c=d#top", "http", "example.com", 8080, true, "/a/b?c=d"},
      {"https://example.com/", "https", "example.com", 443, false, "/"},
      {"http://127.0.0.1:9/x", "http", "127.0.0.1", 9, true, "/x"},
      {"https://[::1]:8443/x", "https", "::1", 8443, true, "/x"},
      {"http://[FD00::5]", "http", "fd00::5", 80, false, "/"},
      {"http://host?q=1", "http", "host", 80, false, "/?q=1"},
      {"http://a-b.c_d.example/%41~!$&'()*+,;=:@", "http", "a-b.c_d.example", 80, false,
       "/%41~!$&'()*+,;=:@"},
      {"http://h/a/b/..x/.y", "http", "h", 80, false, "/a/b/..x/.y"},
      {"http://h/x?a=/../", "http", "h", 80, false, "/x?a=/../"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = parsePlainUrl(c.url);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->port_given, c.port_given);
    EXPECT_EQ(parts->target, c.target);
  }
}

// Every other spelling is left to libcurl, which may read it differently (or refuse it).
TEST(PlainUrlTest, LeavesEveryOtherFormAlone) {
  // Many rows lie just outside the accepted form: port 080 has a leading zero, 65536 is one above
  // the highest port, and /a/.. holds a dot segment. Names that merely begin with dots, as in
  // /a/b/..x/.y, are accepted in the table above.
  const char* const cases[] = {
      "ftp://example.com/",
      "http:/example.com/",
      "//example.com/",
      "/path",
      "example.com",
      "http://",
      "http://user@example.com/",
      "http://u:p@example.com",
      "http://example.com:/",
      "http://example.com:0/",
      "http://example.com:080",
      "http://example.com:65536/",
      "http://example.com:8a/",
      "http://example.com:-0/",
      "http://example.com:+80/",
      "http://127.1/",
      "http://0x7f.0.0.1/",
      "http://010.0.0.1/",
      "http://1.2.3.4.5/",
      "http://example.123/",
      "http://example.com./",
      "http://.example.com/",
      "http://a..b/",
      "http://exa mple.com/",
      "http://ex%41mple.com/",
      "http://bücher.example/",
      "http://[fe80::1%25eth0]/",
      "http://[::1/",
      "http://[::1]x/",
      "http://[example]/",
      "http://h/a b",
      "http://h/a\tb",
      "http://h/%4",
      "http://h/%zz",
      "http://h/ä",
      "http://h/./x",
      "http://h/a/../b",
      "http://h/a/..",
      "http://h/a/.?x",
      "http://h/x#a b",
      "http://h/x\"y",
      "http://h/x<y>",
      "http://h/x\\y",
      "http://h/[x]",
  };
  for (const char* url : cases) {
    EXPECT_FALSE(parsePlainUrl(url).has_value()) << url;
  }
}

TEST(PlainUrlTest, WritesHostHeaderAndAddress) {
  const struct {
    const char* url;
    // The port is left out when it is the default of the scheme, even if the URL wrote it: 443 is
    // dropped for https and kept for http.
    const char* host_header;
    const char* formatted;
  } cases[] = {
      {"http://Example.com", "example.com", "http://example.com/"},
      {"http://example.com:80/x", "example.com", "http://example.com/x"},
      {"http://example.com:443/x", "example.com:443", "http://example.com:443/x"},
      {"https://example.com:443/x", "example.com", "https://example.com/x"},
      {"http://127.0.0.1:8080/?q", "127.0.0.1:8080", "http://127.0.0.1:8080/?q"},
      {"http://[::1]:8080/", "[::1]:8080", "http://[::1]:8080/"},
      {"http://[::1]/", "[::1]", "http://[::1]/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = parsePlainUrl(c.url);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(hostHeader(*parts), c.host_header);
    EXPECT_EQ(formatUrl(*parts), c.formatted);
    // What is written reads back as the same address.
    const auto again = parsePlainUrl(formatUrl(*parts));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(formatUrl(*again), c.formatted);
  }
}

TEST(PlainUrlTest, ResolvesAbsoluteLocationsOnly) {
  const auto base = parsePlainUrl("http://site.test:8080/dir/page?x");
  ASSERT_TRUE(base.has_value());
  const struct {
    const char* location;
    const char* resolved;  // nullptr: left to libcurl
  } cases[] = {
      {"/next?y=1", "http://site.test:8080/next?y=1"},
      {"/", "http://site.test:8080/"},
      {"/x#part", "http://site.test:8080/x"},
      {"https://site.test/", "https://site.test/"},
      {"HTTP://Other.test:81/z", "http://other.test:81/z"},
      {"next", nullptr},
      {"?y=1", nullptr},
      {"//other.test/x", nullptr},
      {"/a/../b", nullptr},
      {"/a b", nullptr},
      {"", nullptr},
      {"ftp://other.test/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const auto resolved = resolvePlainLocation(*base, c.location);
    if (c.resolved == nullptr) {
      EXPECT_FALSE(resolved.has_value());
    } else {
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(formatUrl(*resolved), c.resolved);
    }
  }
}

}  // namespace
}  // namespace hostprep
