// The small disk is what the full-disk tests of every tool stand on: a child process and a later
// thread must both meet it full, judged by df and by the kernel's own answer to a write.
#include "testing/small_disk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "testing/temp_dir.h"

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
      out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(SmallDisk, ChildrenAndLaterThreadsMeetItFull) {
  qor::test::TempDir dir;
  QOR_SMALL_DISK_OR_SKIP(disk, dir / "disk", 64 * 1024);
  EXPECT_GT(disk.fill(), 0u);
  // df in a child sees a tmpfs of 64 KiB on the folder.
  const std::string df = run("df --output=fstype,size -k '" + disk.path().string() + "' | tail -n 1");
  EXPECT_NE(df.find("tmpfs"), std::string::npos) << df;
  EXPECT_NE(df.find("64"), std::string::npos) << df;
  // A child's write fails for want of space.
  const std::string said = run("head -c 1 /dev/zero 2>&1 > '" + (disk.path() / "one").string() + "'");
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  // So does a write from a thread started after the disk.
  int err = 0;
  std::thread([&] {
    FILE* f = std::fopen((disk.path() / "two").c_str(), "w");
    if (!f) return;
    std::fputc('x', f);
    if (std::fflush(f) != 0) err = errno;
    std::fclose(f);
  }).join();
  EXPECT_EQ(err, ENOSPC);
  // The disk is the test's own: outside its namespace the folder is an ordinary one.
  const std::string outside =
      run("nsenter -t 1 -m df --output=fstype '" + disk.path().string() + "' 2>/dev/null | tail -n 1");
  EXPECT_EQ(outside.find("tmpfs"), std::string::npos) << outside;
}

}  // namespace
