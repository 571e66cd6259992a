// The catalog is opened from an absolute path only: the setting QEL_CATALOG
// when it is absolute, else the installed place; a catalog in the current
// directory is never read.
#include "util/qel_catalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("qelcat" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    old = std::filesystem::current_path();
  }
  void TearDown() override {
    std::filesystem::current_path(old);
    unsetenv("QEL_CATALOG");
    qel_exit_msg();
    std::filesystem::remove_all(dir);
  }
  // A catalog file at path whose set 2, message 2001 is text.
  void makeCatalog(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path src = dir / "msg.src";
    std::ofstream(src) << "$set 2\n2001 " << text << "\n";
    std::string cmd = "gencat " + path.string() + " " + src.string();
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static const char* lookup() {
    qel_exit_msg();
    qel_init_msg();
    return qel_catgets(qel_catalog, 2, 2001, "default");
  }
  std::filesystem::path dir, old;
};

TEST_F(CatalogTest, OpensOnlyAnAbsolutePath) {
  makeCatalog(dir / "set.cat", "from the setting");
  makeCatalog(dir / "qel_cat.cat", "from the current directory");
  std::filesystem::current_path(dir);

  setenv("QEL_CATALOG", (dir / "set.cat").c_str(), 1);
  EXPECT_STREQ(lookup(), "from the setting");

  // A relative setting, or none, leaves the installed place; the file in
  // the current directory is not read.
  for (const char* szRelative : {"set.cat", "./qel_cat.cat"}) {
    setenv("QEL_CATALOG", szRelative, 1);
    EXPECT_EQ(qel_catalog_path()[0], '/') << szRelative;
    EXPECT_STRNE(lookup(), "from the current directory") << szRelative;
  }
  unsetenv("QEL_CATALOG");
  EXPECT_EQ(qel_catalog_path()[0], '/');
  EXPECT_NE(std::string(qel_catalog_path()).find("qel_cat.cat"), std::string::npos);
}

TEST_F(CatalogTest, MissingCatalogGivesTheDefault) {
  setenv("QEL_CATALOG", (dir / "none.cat").c_str(), 1);
  EXPECT_STREQ(lookup(), "default");
  EXPECT_EQ(qel_catalog, nullptr);
}

}  // namespace
