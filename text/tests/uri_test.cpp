// File URIs against the text Python's urllib.parse.quote(path, safe="/") gives for the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "text/uri.h"

namespace {

struct Case {
  std::string path;
  const char* want;
};

const Case kCases[] = {
    {"/home/a/clip.mov", "file:///home/a/clip.mov"},
    {"/tmp/x y,z.mov", "file:///tmp/x%20y%2Cz.mov"},
    {"/m/it's $(rm -rf ~).mov", "file:///m/it%27s%20%24%28rm%20-rf%20~%29.mov"},
    {"/m/caf\xc3\xa9/\xe9.mov", "file:///m/caf%C3%A9/%E9.mov"},  // UTF-8, and a byte that is not
    {"/a/100%_A-Z~.txt", "file:///a/100%25_A-Z~.txt"},
    {"/q/[1];\"#?&=+@!", "file:///q/%5B1%5D%3B%22%23%3F%26%3D%2B%40%21"},
    {std::string("/n/a\0b\n", 7), "file:///n/a%00b%0A"},
    {"relative/name", "file://relative/name"},
};

TEST(FileUri, EncodesEveryByteOutsideTheUnreservedSetAndSlash) {
  for (const Case& c : kCases)
    EXPECT_EQ(text::file_uri(c.path), c.want) << c.path;
}

}  // namespace
