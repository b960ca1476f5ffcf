/*
 * Feeds raw bytes to readAnswerHead and checks whether the reading is complete, incomplete or
 * malformed. A complete reading carries the status and location of the final head, because interim
 * answers such as 100 and 103 are stepped over. The tests cover whole heads, each prefix of a
 * whole head, and bytes that cannot become one.
 */
#include "checks/answer_head.h"

#include <gtest/gtest.h>

#include <string>

namespace hostprep {
namespace {

using namespace std::string_literals;

TEST(AnswerHeadTest, ReadsCompleteHeads) {
  const struct {
    // A std::string and not a C string, so that the row with the s suffix keeps its NUL bytes.
    std::string bytes;
    int status;
    // Empty both without a Location line and with an empty value; of two such lines the first
    // counts, as /a before /b.
    const char* location;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", 200, ""},
      {"HTTP/1.1 200\r\n\r\n", 200, ""},
      {"HTTP/1.0 503 Service Unavailable\r\nRetry-After: 5\r\n\r\n<html>", 503, ""},
      {"HTTP/1.1 301 Moved\r\nLocation:  https://example.com/ \r\n\r\nbody", 301,
       "https://example.com/"},
      {"HTTP/1.1 302 Found\nlocation:\t/a\nLOCATION: /b\n\n", 302, "/a"},
      {"HTTP/1.1 307 x\r\nX-Location: /no\r\nLocation: /yes\r\n\r\n", 307, "/yes"},
      {"HTTP/1.1 301 Moved\r\nLocation:\r\n\r\n", 301, ""},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      // What an interim answer says is forgotten with it.
      {"HTTP/1.1 103 Early\r\nLocation: /x\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 200, ""},
      {"HTTP/1.1 999 Odd\r\nno colon here\r\n\r\n", 999, ""},
      {"HTTP/1.1 200 OK\r\n\r\n\0\0binary body"s, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const HeadReading reading = readAnswerHead(c.bytes);
    ASSERT_EQ(reading.progress, HeadProgress::kComplete);
    EXPECT_EQ(reading.head.status, c.status);
    EXPECT_EQ(reading.head.location, c.location);
  }
}

TEST(AnswerHeadTest, EveryCutOfAHeadIsIncomplete) {
  const std::string head =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n"
      "Content-Length: 0\r\n\r\n";
  // Length 0 shows that no bytes at all are incomplete, not malformed. So is the cut right after
  // the 100 answer, as the final head has yet to come.
  for (size_t length = 0; length < head.size(); ++length) {
    EXPECT_EQ(readAnswerHead(head.substr(0, length)).progress, HeadProgress::kIncomplete) << length;
  }
  EXPECT_EQ(readAnswerHead(head).progress, HeadProgress::kComplete);
}

TEST(AnswerHeadTest, RefusesWhatIsNoHttpAnswer) {
  // A head need not have ended to be malformed: "<html>" has no line break at all.
  const std::string cases[] = {
      "SSH-2.0-OpenSSH_9.2\r\n",
      "<html>",
      "\x16\x03\x01",
      "http/1.1 200 OK\r\n\r\n",
      "HTTP/2 200\r\n\r\n",
      "HTTP/1.2 200 OK\r\n\r\n",
      "HTTP/1.1 20 OK\r\n\r\n",
      "HTTP/1.1 099 Low\r\n\r\n",
      "HTTP/1.1 2000\r\n\r\n",
      "HTTP/1.1  200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n"s,
      "HTTP/1.1 200 OK\r\nX: a\0"s,
      "HTTP/1.1 100 Continue\r\n\r\nnot a status line\r\n",
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(readAnswerHead(bytes).progress, HeadProgress::kMalformed) << bytes;
  }
}

}  // namespace
}  // namespace hostprep
