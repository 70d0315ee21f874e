// The file manager's ShowItems argument as dbus-send takes it: one array
// item, the file's URI, whatever the file's name holds.
#include "client/common/desktop_services.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(DesktopServicesTest, ShowItemsArgumentIsOneItemWithTheFilesUri) {
  const struct {
    const char* file;
    const char* uri;
  } cases[] = {
      {"/v/a,b/c,d.avi", "file:///v/a%2Cb/c%2Cd.avi"},
      {"/v/my videos/x.avi", "file:///v/my%20videos/x.avi"},
      {"/v/100%/x#1?.avi", "file:///v/100%25/x%231%3F.avi"},
      {"/v/a%2Cb.avi", "file:///v/a%252Cb.avi"},  // not the file with ","
      {"/v/caf\xc3\xa9;x=1&y.avi", "file:///v/caf%C3%A9;x=1&y.avi"},
  };
  const std::string prefix = "array:string:";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string argument = ShowItemsArgument(c.file);
    ASSERT_EQ(argument.rfind(prefix, 0), 0u);
    EXPECT_EQ(argument.substr(prefix.size()), c.uri);
    EXPECT_EQ(argument.find(','), std::string::npos) << "dbus-send would split it";
  }
}

}  // namespace
}  // namespace tavrin
