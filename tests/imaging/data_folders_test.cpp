// Cache and data roots chosen from the environment.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cortexa/imaging/data_folders.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Checks how the data and cache roots are chosen from environment variables, the home folder and
// the temporary folder, and what happens when a candidate cannot be used. fake_sources supplies
// all three as callbacks, so most tests leave the real environment alone and work inside their own
// temporary folder. The first test covers the order of the sources; the following ones cover the
// fallback names in the temporary folder, which carry the user id and must be private folders of
// this user. The final test uses the default sources and the real environment.
DataFolderSources fake_sources(std::map<std::string, std::string> vars, std::optional<fs::path> home, fs::path temp) {
  DataFolderSources s;
  s.env = [vars](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  s.home = [home] { return home; };
  s.temp_dir = [temp] { return temp; };
  return s;
}

TEST(DataFolders, SourcesInOrder) {
  TempDir dir;
  const fs::path local = dir / "local";
  const fs::path xdg_data = dir / "xdg-data";
  const fs::path xdg_cache = dir / "xdg-cache";
  const fs::path home = dir / "home";
  fs::create_directory(home);
  // A regular file standing where a home folder is expected; the last case uses it.
  test::write_file(dir / "home-file", std::string("not a folder"));
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> home;
    fs::path data, cache;
  };
  // Each row gives the expected data root, then the cache root. The two are resolved separately:
  // in the invalid UTF-8 row the data root falls back to the home folder while the cache root
  // still follows its XDG variable.
  const Case cases[] = {
      {"LOCALAPPDATA", {{"LOCALAPPDATA", local.string()}}, home, local / "Cortexa", local / "Cortexa" / "cache"},
      {"LOCALAPPDATA wins over XDG",
       {{"LOCALAPPDATA", local.string()}, {"XDG_DATA_HOME", xdg_data.string()}, {"XDG_CACHE_HOME", xdg_cache.string()}},
       home, local / "Cortexa", local / "Cortexa" / "cache"},
      {"XDG variables", {{"XDG_DATA_HOME", xdg_data.string()}, {"XDG_CACHE_HOME", xdg_cache.string()}}, home,
       xdg_data / "cortexa", xdg_cache / "cortexa"},
      {"XDG defaults under the home folder", {}, home, home / ".local" / "share" / "cortexa", home / ".cache" / "cortexa"},
      {"empty values are skipped", {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}}, home,
       home / ".local" / "share" / "cortexa", home / ".cache" / "cortexa"},
      {"relative values are skipped", {{"LOCALAPPDATA", "rel"}, {"XDG_DATA_HOME", "a/b"}, {"XDG_CACHE_HOME", "."}},
       home, home / ".local" / "share" / "cortexa", home / ".cache" / "cortexa"},
      {"invalid UTF-8 is skipped", {{"XDG_DATA_HOME", (dir / "\xff").string()}, {"XDG_CACHE_HOME", xdg_cache.string()}},
       home, home / ".local" / "share" / "cortexa", xdg_cache / "cortexa"},
      {"no home folder: private temporary folders", {}, std::nullopt, dir / ("cortexa_data-" + uid),
       dir / ("cortexa_cache-" + uid)},
      // A passwd home such as "/nonexistent": roots under it could never be made.
      {"a home that does not exist is none", {}, dir / "nonexistent", dir / ("cortexa_data-" + uid),
       dir / ("cortexa_cache-" + uid)},
      {"a home that is a file is none", {}, dir / "home-file", dir / ("cortexa_data-" + uid),
       dir / ("cortexa_cache-" + uid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test folder doubles as the temporary folder, and the cases share it. The last rows
    // therefore reuse the private folders that the "no home folder" row made.
    const auto sources = fake_sources(c.vars, c.home, dir.path());
    EXPECT_EQ(app_data_root_dir(sources), c.data);
    EXPECT_EQ(cache_root_dir(sources), c.cache);
    EXPECT_TRUE(fs::is_directory(c.data));
    EXPECT_TRUE(fs::is_directory(c.cache));
    // A second call finds the folder already there.
    EXPECT_EQ(app_data_root_dir(sources), c.data);
  }
}

TEST(DataFolders, PrivateTemporaryFolderIsOwnerOnly) {
  TempDir dir;
  const auto sources = fake_sources({}, std::nullopt, dir.path());
  const fs::path data = app_data_root_dir(sources);
  struct stat st {};
  // lstat describes the entry itself, so a link to a suitable folder would not pass for a real
  // one.
  ASSERT_EQ(::lstat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  // An existing folder of ours with lax permissions is tightened.
  ::chmod(data.c_str(), 0777);
  EXPECT_EQ(app_data_root_dir(sources), data);
  // st still holds the values from before the chmod, so it has to be read again.
  ASSERT_EQ(::lstat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DataFolders, PlantedLinkOrForeignFolderIsNeverUsed) {
  TempDir dir;
  const std::string uid = std::to_string(::getuid());
  const fs::path target = dir / "attacker";
  fs::create_directory(target);
  // The link takes the first name the data root would use, so the code has to notice it and move
  // on.
  fs::create_directory_symlink(target, dir / ("cortexa_data-" + uid));
  const auto sources = fake_sources({}, std::nullopt, dir.path());
  const fs::path data = app_data_root_dir(sources);
  EXPECT_NE(data, dir / ("cortexa_data-" + uid));
  EXPECT_FALSE(fs::is_symlink(data));
  // canonical resolves links, so this also catches a different name that leads to the same target.
  EXPECT_NE(fs::canonical(data), fs::canonical(target));
  EXPECT_EQ(data.parent_path(), dir.path());

  // Giving a folder to another account needs root, so this part runs only then.
  if (::getuid() == 0) {
    // Running as root: a folder owned by another account is refused too.
    const fs::path foreign = dir / ("cortexa_cache-" + uid);
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const fs::path cache = cache_root_dir(sources);
    EXPECT_NE(cache, foreign);
    struct stat st {};
    ASSERT_EQ(::lstat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
  }
}

// The data root worked out in a child process, as another run of the
// program would find it.
fs::path data_root_in_child_process(const DataFolderSources& sources) {
  // The child sends its answer through a pipe, and the parent reads it until end of file. The
  // child leaves with _exit, which skips the exit handlers and buffered output it inherited from
  // the test program.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string text = app_data_root_dir(sources).string();
    const ssize_t written = ::write(fds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now; otherwise read would wait forever, because a
  // pipe reports end of file only once all its writers are closed.
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An empty path marks a failed child. It cannot equal the expected root, so the caller's check
  // fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return text;
}

TEST(DataFolders, RefusedNamesGiveTheNextStableName) {
  TempDir dir;
  const std::string uid = std::to_string(::getuid());
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  // The first name is blocked for both roots, so each must move on to its own name ending in "-1".
  fs::create_directory_symlink(elsewhere, dir / ("cortexa_data-" + uid));
  fs::create_directory_symlink(elsewhere, dir / ("cortexa_cache-" + uid));
  const auto sources = fake_sources({}, std::nullopt, dir.path());
  const fs::path data = dir / ("cortexa_data-" + uid + "-1");
  EXPECT_EQ(app_data_root_dir(sources), data);
  // Repeated on purpose: the folder made by the first call must be accepted, not skipped in favour
  // of "-2".
  EXPECT_EQ(app_data_root_dir(sources), data);
  EXPECT_EQ(cache_root_dir(sources), dir / ("cortexa_cache-" + uid + "-1"));
  EXPECT_EQ(data_root_in_child_process(sources), data);
  struct stat st {};
  ASSERT_EQ(::lstat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A later name is taken when the earlier ones are refused as well.
  fs::create_directory_symlink(elsewhere, dir / ("cortexa_data-" + uid + "-2"));
  // The folder is still empty, so remove can delete it, and it must go before a file can take its
  // name. With a link at the plain name, a file at "-1" and a link at "-2", the next free name is
  // "-3".
  fs::remove(data);
  test::write_file(data, std::string("a file in the way"));
  EXPECT_EQ(app_data_root_dir(sources), dir / ("cortexa_data-" + uid + "-3"));
}

TEST(DataFolders, AllNamesRefusedGiveOneRandomFolderPerProcess) {
  TempDir dir;
  const std::string uid = std::to_string(::getuid());
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  std::vector<fs::path> refused;
  // Blocks the plain name and "-1" to "-9", ten names in all.
  for (int i = 0; i < 10; ++i) {
    std::string name = "cortexa_data-" + uid;
    if (i > 0) name.append("-").append(std::to_string(i));
    refused.push_back(dir / name);
    fs::create_directory_symlink(elsewhere, refused.back());
  }
  const auto sources = fake_sources({}, std::nullopt, dir.path());
  const fs::path data = app_data_root_dir(sources);
  // The random name cannot be predicted, so the test checks its properties instead: none of the
  // blocked names, directly in the temporary folder, a real folder, owner-only and ours.
  for (const fs::path& name : refused) EXPECT_NE(data, name);
  EXPECT_EQ(data.parent_path(), dir.path());
  EXPECT_FALSE(fs::is_symlink(data));
  struct stat st {};
  ASSERT_EQ(::lstat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  // Made once: the next calls return it and make no other folder.
  EXPECT_EQ(app_data_root_dir(sources), data);
  EXPECT_EQ(app_data_root_dir(sources), data);
  std::size_t folders = 0;
  // is_directory follows links, so without the is_symlink test the ten links would count too and
  // give 12 instead of 2.
  for (const auto& entry : fs::directory_iterator(dir.path())) folders += entry.is_directory() && !entry.is_symlink();
  EXPECT_EQ(folders, 2u);  // "elsewhere" and the random root
  // The cache root is unaffected: its first name is free.
  EXPECT_EQ(cache_root_dir(sources), dir / ("cortexa_cache-" + uid));
}

TEST(DataFolders, UncreatableRootIsStillReturned) {
  TempDir dir;
  test::write_file(dir / "file", std::string("in the way"));
  // The variable is an absolute path and therefore accepted, but no folder can be made below a
  // regular file. The chosen path comes back all the same, with no switch to the temporary folder.
  const auto sources = fake_sources({{"XDG_CACHE_HOME", (dir / "file").string()}}, std::nullopt, dir.path());
  EXPECT_EQ(cache_root_dir(sources), dir / "file" / "cortexa");
}

TEST(DataFolders, ProcessEnvironment) {
  TempDir dir;
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  // LOCALAPPDATA outranks the XDG variables, so XDG values already set on the machine do not
  // matter. EXPECT, unlike ASSERT, carries on after a failure, so the variable is still unset at
  // the end.
  EXPECT_EQ(app_data_root_dir(), dir / "Cortexa");
  EXPECT_EQ(cache_root_dir(), dir / "Cortexa" / "cache");
  ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace cortexa
