#include "cmd/service_settings.h"

#include <gtest/gtest.h>

namespace vostrel::cmd {
namespace {

constexpr std::string_view kExe = R"(C:\Program Files\Vostrel\vostrel.exe)";

TEST(QuotedImagePath, QuotesOnlyAnUnquotedPathOfThisExecutableWithABlank) {
  struct Case {
    std::string_view imagePath;
    std::string_view exe;
    std::optional<std::string> want;
  } cases[] = {
      // The form an installer that does not quote writes.
      {R"(C:\Program Files\Vostrel\vostrel.exe -cfg "C:\Program Files\Vostrel\vostrel.xml")", kExe,
       R"("C:\Program Files\Vostrel\vostrel.exe" -cfg "C:\Program Files\Vostrel\vostrel.xml")"},
      {R"(C:\Program Files\Vostrel\vostrel.exe)", kExe, R"("C:\Program Files\Vostrel\vostrel.exe")"},
      // Windows compares paths without regard to case; the written case stays.
      {R"(c:\program files\vostrel\VOSTREL.EXE -daemon)", kExe, R"("c:\program files\vostrel\VOSTREL.EXE" -daemon)"},
      // Quoted already, or nothing that Windows could take otherwise.
      {R"("C:\Program Files\Vostrel\vostrel.exe" -cfg x.xml)", kExe, std::nullopt},
      {R"(C:\vostrel\vostrel.exe -cfg C:\vostrel\e2e.xml)", R"(C:\vostrel\vostrel.exe)", std::nullopt},
      // Another form of the path (short names) or another program: left
      // as the operator wrote it.
      {R"(C:\PROGRA~1\Vostrel\vostrel.exe)", kExe, std::nullopt},
      {R"(C:\Program Files\Vostrel\vostrel.exe.bak -cfg x)", kExe, std::nullopt},
      {R"(C:\Program Files\Vostrel\vostrel)", kExe, std::nullopt},
      {"", kExe, std::nullopt},
      {R"(C:\Program Files\Vostrel\vostrel.exe)", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuotedImagePath(c.imagePath, c.exe), c.want) << c.imagePath;
  }
}

}  // namespace
}  // namespace vostrel::cmd
