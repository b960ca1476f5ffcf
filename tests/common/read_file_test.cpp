#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/read_file.h"
#include "support/scratch_dir.h"

namespace hostprep {
namespace {

class ReadWholeFileTest : public testing::ScratchDirTest {
 protected:
  // A file of `size` zero bytes that takes no room on disk.
  std::string sparseFile(const std::string& name, off_t size) const {
    std::string path = dir_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }
};

TEST_F(ReadWholeFileTest, RegularFileOfExactlyTheLimitIsReadWhole) {
  const std::string path = sparseFile("at-limit", kDocumentSizeLimit);
  Result<std::string> content = readWholeFile(path, kDocumentSizeLimit);
  ASSERT_TRUE(content.ok()) << content.error().text;
  EXPECT_EQ(content->size(), kDocumentSizeLimit);
  EXPECT_EQ(content->find_first_not_of('\0'), std::string::npos);
}

// A regular file is refused by its size, a device once it has given more than the limit.
TEST_F(ReadWholeFileTest, AnythingLongerThanTheLimitIsRefusedNamingThePath) {
  const std::string over = sparseFile("over-limit", kDocumentSizeLimit + 1);
  for (const std::string& path : {over, std::string("/dev/zero")}) {
    Result<std::string> content = readWholeFile(path, kDocumentSizeLimit);
    ASSERT_FALSE(content.ok()) << path;
    EXPECT_EQ(content.error().text, "read " + path + ": file is larger than 64 MiB");
    EXPECT_EQ(content.error().code, EFBIG);
  }
}

// Reading a FIFO waits for a writer, a terminal or serial line for input, and opening a device
// reaches its driver: such paths are refused at once, by what they are, before any open. A
// symbolic link to one is refused the same way; the harmless memory devices are read.
TEST_F(ReadWholeFileTest, FilesThatCouldStopTheRunAreRefusedAtOnce) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir_ + "/socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string terminal = dir_ + "/ttyS0";
  ASSERT_EQ(::mknod(terminal.c_str(), S_IFCHR | 0600, makedev(4, 64)), 0);
  const std::string disk = dir_ + "/loop0";
  ASSERT_EQ(::mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  const std::string link = dir_ + "/link";
  std::filesystem::create_symlink(fifo, link);

  const struct {
    std::string path;
    std::string what;
  } cases[] = {
      {fifo, "is a named pipe"},    {link, "is a named pipe"},
      {socket_path, "is a socket"}, {terminal, "is a character device"},
      {disk, "is a block device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto started = std::chrono::steady_clock::now();
    Result<std::string> content = readWholeFile(c.path, kDocumentSizeLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.error().text, "open " + c.path + ": " + c.what + ", not a regular file");
    EXPECT_EQ(checkFileKind(c.path).error().text, content.error().text);
  }
  ::close(listener);

  Result<std::string> empty = readWholeFile("/dev/null", kDocumentSizeLimit);
  ASSERT_TRUE(empty.ok()) << empty.error().text;
  EXPECT_EQ(*empty, "");
  EXPECT_TRUE(checkFileKind(dir_ + "/missing").ok()) << "left to the open to report";
}

}  // namespace
}  // namespace hostprep
