#include <gtest/gtest.h>

#include <string>

#include "checks/curl_http.h"

namespace hostprep {
namespace {

// What logs and reports show of an address: its password never, the rest as libcurl reads it.
TEST(AddressWithoutPasswordTest, ReplacesOnlyThePassword) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://u:secret@127.0.0.1:8080/fedora/?x=1", "http://u:***@127.0.0.1:8080/fedora/?x=1"},
      {"http://:secret@mirror.internal/", "http://:***@mirror.internal/"},
      {"http://u:sec%40ret@mirror.internal/", "http://u:***@mirror.internal/"},
      // Written back by libcurl once it carries a password: scheme in lower case, the root path.
      {"HTTP://u:secret@Mirror.Internal", "http://u:***@Mirror.Internal/"},
      // Refused addresses lose it too, as the command line's message quotes them.
      {"ftp://u:secret@mirror.internal/", "ftp://u:***@mirror.internal/"},
      {"http://u:sec ret@mirror.internal/", "http://u:***@mirror.internal/"},
      // Nothing to hide: as given, not as libcurl would write it.
      {"HTTP://Mirror.Internal", "HTTP://Mirror.Internal"},
      {"http://u@mirror.internal/", "http://u@mirror.internal/"},
      {"", ""},
      {"::::", "::::"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(addressWithoutPassword(c.url), c.shown) << c.url;
  }
}

// libcurl's messages and the probe's own may echo the address, written or decoded.
TEST(TextWithoutPasswordTest, ReplacesTheUserAndPasswordWhereverTheyStand) {
  const struct {
    const char* text;
    const char* url;
    const char* shown;
  } cases[] = {
      {"GET http://u:secret@h/ failed; u:secret@h again", "http://u:secret@h/",
       "GET http://u:***@h/ failed; u:***@h again"},
      {"as written u:sec%40ret@h, decoded u:sec@ret@h", "http://u:sec%40ret@h/",
       "as written u:***@h, decoded u:***@h"},
      // The user alone is no secret, and neither is a word that merely holds the password.
      {"user u, secretary", "http://u:secret@h/", "user u, secretary"},
      {"u@h said no", "http://u@h/", "u@h said no"},
      {"u:secret@h", "not an address", "u:secret@h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textWithoutPassword(c.text, c.url), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace hostprep
