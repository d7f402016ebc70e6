/*
 * Runs the updater's verify command on a fixture made of an image, a checksum list and a stage
 * directory, and judges it by exit status, error text and what is left on disk. The inputs cover
 * the route a download takes: the image is opened, the list read, the digest compared, the image
 * type checked, entries extracted into squashfs-root, then the version and the bundled updater
 * looked for. Whoever changes the image has to rewrite the list as well, or the run stops at the
 * digest and never reaches the later check. Tests that loop over cases tear the fixture down and
 * set it up again before each one, because cases change its files, and some its paths.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "../../core/tests/host/host_support.h"
#include "e2e_support.h"

namespace wexo::updater::testing {
namespace {

using Verify = UpdaterTest;

struct VerifyCase {
  const char* name;
  // Runs on a freshly built fixture and breaks or replaces what the row is about; it may change
  // paths and the version as well as files.
  std::function<void(Verify&)> setup;
  // A function rather than a string, because the expected text often holds paths or a digest that
  // are known only after setup has run. The text leaves out the program prefix and the final
  // newline, which the loop adds.
  std::function<std::string(Verify&)> error;  // empty: passes
};

TEST_F(Verify, ChecksTheListThenTheImage) {
  // Swaps in an image built from the given spec and lists its new digest, so the run gets past the
  // checksum and fails, if at all, on what the image contains.
  auto set_archive = [](Verify& t, ImageSpec spec) {
    spec.label = "new";
    t.make_image(t.archive, spec);
    t.write_list();
  };
  // The equals sign belongs to the key and closes the expected message. The key counts only at the
  // start of a line: the row with a space before it expects the same error as an entry without the
  // key.
  const std::string key = "X-AppImage-Version=";
  // The fixture's list, padded with a comment to `size` bytes.
  auto pad_list = [](Verify& t, std::size_t size) {
    // The real entry comes first, so the list stays valid at any size and only its length is
    // tested. The requested size must be greater than this prefix, since the subtraction below is
    // unsigned and would wrap.
    std::string list = sha256_hex(t.archive) + "  " + t.asset_name + "\n# ";
    // The one taken off is for the closing newline, so the file comes out at exactly the requested
    // size: 1048576 bytes is accepted and 1048577 refused.
    list += std::string(size - list.size() - 1, 'x') + "\n";
    write_text(t.checksums, list);
  };
  // Rows that overwrite the image by hand also call write_list, for the same reason set_archive
  // does. The ten-byte file ends right after the AI at offsets 8 and 9, so the type byte at offset
  // 10 is absent; the type-1 row sets that very byte to 1. Version 2.0.1 against an expected 2.0
  // shows that a matching prefix is not enough, and 2.0-rc against 2.0-RC that case counts.
  std::vector<VerifyCase> cases = {
      {"a good image", [](Verify&) {}, [](Verify&) { return ""; }},
      {"version with surrounding spaces", [&](Verify& t) { set_archive(t, {.desktop = "X-AppImage-Version= 2.0 \r\n"}); },
       [](Verify&) { return ""; }},
      {"checksum mismatch",
       [](Verify& t) { write_text(t.checksums, std::string(64, '0') + "  " + t.asset_name + "\n"); },
       [](Verify& t) {
         // The listed digest has the full 64 characters, so it passes as well formed and fails
         // only in the comparison; the message gives the listed value first and the computed one
         // second.
         return t.asset_name + " failed sha256 verification: release says " + std::string(64, '0') +
                ", downloaded bytes are " + sha256_hex(t.archive) +
                ". Install aborted; the downloaded asset was not installed";
       }},
      {"missing list", [](Verify& t) { fs::remove(t.checksums); },
       [](Verify& t) { return "reading " + t.checksums.native() + ": No such file or directory (os error 2)"; }},
      {"missing archive", [](Verify& t) { fs::remove(t.archive); },
       [](Verify& t) { return "reading " + t.archive.native() + ": No such file or directory (os error 2)"; }},
      {"list not UTF-8", [](Verify& t) { write_text(t.checksums, "\xff\n"); },
       [](Verify& t) { return "reading " + t.checksums.native() + ": stream did not contain valid UTF-8"; }},
      {"list without the asset", [](Verify& t) { write_text(t.checksums, sha256_hex(t.archive) + "  other\n"); },
       [](Verify& t) { return "checksums.txt has no entry for " + t.asset_name + "; refusing to install an unverified binary"; }},
      {"malformed entry", [](Verify& t) { write_text(t.checksums, "abc " + t.asset_name + "\n"); },
       [](Verify& t) {
         // The entry is found by its asset name, and its three-character digest is then quoted
         // back instead of being compared.
         return "checksums.txt entry for " + t.asset_name + " is malformed (\"abc\"); refusing to install an unverified binary";
       }},
      {"ten bytes", [](Verify& t) { write_text(t.archive, "\x7f" "ELF\x02\x01\x01\x03" "AI"); t.write_list(); },
       [](Verify& t) { return t.archive.native() + " is not a type-2 AppImage"; }},
      {"shell script", [](Verify& t) { write_text(t.archive, "#!/bin/sh\nexit 0\n"); t.write_list(); },
       [](Verify& t) { return t.archive.native() + " is not a type-2 AppImage"; }},
      {"ELF without the magic",
       [](Verify& t) { fs::copy_file(std::string(WEXO_BIN_DIR) + "/testing/wexo-test-image", t.archive,
                                     fs::copy_options::overwrite_existing); t.write_list(); },
       [](Verify& t) { return t.archive.native() + " is not a type-2 AppImage"; }},
      {"type-1 image",
       [](Verify& t) { std::string b = read_text(t.archive); b[10] = 1; write_text(t.archive, b); t.write_list(); },
       [](Verify& t) { return t.archive.native() + " is not a type-2 AppImage"; }},
      {"extraction fails", [&](Verify& t) { set_archive(t, {.extract_error = "  squashfs is broken\n"}); },
       [](Verify&) { return std::string("extracting from the staged AppImage: squashfs is broken"); }},
      {"missing stage dir", [](Verify& t) { fs::remove_all(t.stage); },
       [](Verify&) { return std::string("extracting from the staged AppImage: No such file or directory (os error 2)"); }},
      {"no desktop entry", [&](Verify& t) { set_archive(t, {.desktop = std::nullopt}); },
       [](Verify&) { return std::string("the staged AppImage carries no usr/share/applications/wexo.desktop"); }},
      {"no version key", [&](Verify& t) { set_archive(t, {.desktop = "Name=wexo\n X-AppImage-Version=2.0\n"}); },
       [&](Verify&) { return "the staged AppImage's desktop entry carries no " + key; }},
      {"first version key blank", [&](Verify& t) { set_archive(t, {.desktop = "X-AppImage-Version=   \nX-AppImage-Version=2.0\n"}); },
       [&](Verify&) { return "the staged AppImage's desktop entry carries no " + key; }},
      {"another version", [&](Verify& t) { set_archive(t, {.desktop = "X-AppImage-Version=2.0.1\n"}); },
       [](Verify&) { return std::string("the staged AppImage reports version 2.0.1, expected 2.0"); }},
      {"version of another case", [&](Verify& t) { t.version = "2.0-RC"; set_archive(t, {.desktop = "X-AppImage-Version=2.0-rc\n"}); },
       [](Verify&) { return std::string("the staged AppImage reports version 2.0-rc, expected 2.0-RC"); }},
      {"no updater", [&](Verify& t) { set_archive(t, {.updater = std::nullopt}); },
       [](Verify&) { return std::string("the staged AppImage carries no usr/bin/wexo-updater"); }},
      // Neither input may be something that never ends or waits for a writer.
      {"list is a FIFO", [](Verify& t) { fs::remove(t.checksums); mkfifo(t.checksums.c_str(), 0644); },
       [](Verify& t) { return "reading " + t.checksums.native() + ": not a regular file"; }},
      {"image is a FIFO", [](Verify& t) { fs::remove(t.archive); mkfifo(t.archive.c_str(), 0644); },
       [](Verify& t) { return "reading " + t.archive.native() + ": not a regular file"; }},
      {"list is /dev/zero", [](Verify& t) { t.checksums = "/dev/zero"; },
       [](Verify&) { return std::string("reading /dev/zero: not a regular file"); }},
      {"image is /dev/zero", [](Verify& t) { t.archive = "/dev/zero"; },
       [](Verify&) { return std::string("reading /dev/zero: not a regular file"); }},
      {"list of 1 MiB", [&](Verify& t) { pad_list(t, 1 << 20); }, [](Verify&) { return ""; }},
      {"list over 1 MiB", [&](Verify& t) { pad_list(t, (1 << 20) + 1); },
       [](Verify& t) { return "reading " + t.checksums.native() + ": larger than 1048576 bytes"; }},
      // The image is opened before the list is read.
      {"image and list both missing", [](Verify& t) { fs::remove(t.checksums); fs::remove(t.archive); },
       [](Verify& t) { return "reading " + t.archive.native() + ": No such file or directory (os error 2)"; }},
      {"desktop entry over 1 MiB",
       [&](Verify& t) {
         // The entry starts with the right version, so nothing but its size can fail. The head is
         // 23 bytes, which leaves 1048554 fill characters to reach 1048577, one byte over the
         // limit.
         const std::string head = "X-AppImage-Version=2.0\n";
         write_text(t.root / "big.desktop", head + std::string((1 << 20) + 1 - head.size(), '#'));
         // The usual desktop entry is left out so that the big file can take its path inside the
         // image.
         set_archive(t, {.desktop = std::nullopt,
                         .files = {{"usr/share/applications/wexo.desktop", (t.root / "big.desktop").native()}}});
       },
       [](Verify& t) {
         return "reading " + (t.stage / "squashfs-root/usr/share/applications/wexo.desktop").native() +
                ": larger than 1048576 bytes";
       }},
      // Nothing planted in the stage directory takes part in its lock.
      {"a FIFO where a lock file might be", [](Verify& t) { mkfifo((t.stage / ".wexo-updater.lock").c_str(), 0644); },
       [](Verify&) { return ""; }},
      // Once the extraction has exited, the updater no longer waits on its output.
      {"extraction leaves a process holding its output", [&](Verify& t) { set_archive(t, {.extract_stall = "background"}); },
       [](Verify&) { return ""; }},
  };
  // A regular file whose read waits, as /proc/kmsg's does, where one can be had.
  if (const std::optional<std::string>& stream = host::testing::stalling_file()) {
    // The lambdas take this string by copy, because this block has ended by the time the loop
    // below calls them.
    const std::string waits = "reading " + *stream + ": nothing to read without waiting: a stream, not a file with an end";
    cases.push_back({"list is a stream", [&](Verify& t) { t.checksums = *stream; }, [=](Verify&) { return waits; }});
    cases.push_back({"image is a stream", [&](Verify& t) { t.archive = *stream; },
                     [=](Verify& t) {
                       // Unlike the list, an image of this kind gets as far as hashing, so the
                       // message names the asset and not the path.
                       return "the sha256 of " + t.asset_name + " could not be computed (nothing to read without "
                              "waiting: a stream, not a file with an end); refusing to install an unverified binary";
                     }});
  }
  for (const auto& c : cases) {
    // The framework has already set the fixture up once before the body starts, so each round
    // tears down first; the last round's fixture is left for the framework to tear down.
    TearDown();
    // One row changes the version to 2.0-RC, which would otherwise carry over into the rows after
    // it.
    version = "2.0";
    SetUp();
    c.setup(*this);
    // A FIFO or an endless device could block the updater for good; under timeout such a run ends
    // after 60 seconds with a status that is neither 0 nor 1, and the row fails by name.
    RunResult r = updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version}, {},
                          false, {"timeout", "60"});
    std::string want = c.error(*this);
    EXPECT_EQ(r.status, want.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(r.err, want.empty() ? "" : "wexo-updater: " + want + "\n") << c.name;
    EXPECT_FALSE(fs::exists(log)) << c.name << ": verify logs nothing";
  }
}

TEST_F(Verify, MarksTheImageExecutableAndRunsARelativePathAsAbsolute) {
  // Execute permission is taken away first, so the 0755 checked below can only come from the run.
  fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);
  // From the image's own folder its path is a bare file name. Executed as given, such a name could
  // be looked up on PATH or be lost after a change of directory, so the run has to make it
  // absolute.
  fs::current_path(archive.parent_path());
  RunResult r = updater({"verify", asset_name, "checksums.txt", asset_name, "../app/stage", version});
  // The working directory belongs to the whole test process, so it is moved out of the fixture
  // before anything is checked or torn down.
  fs::current_path("/");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
  EXPECT_TRUE(fs::is_regular_file(stage / "squashfs-root/usr/bin/wexo-updater"));
  // The check leaves nothing else in the stage directory.
  std::vector<fs::path> left(fs::directory_iterator(stage), fs::directory_iterator{});
  EXPECT_EQ(left, std::vector<fs::path>{stage / "squashfs-root"});
}

// An entry left by an earlier image must not stand in for one this image lacks.
TEST_F(Verify, AStaleExtractedEntryNeverPassesForTheImagesOwn) {
  RunResult first = updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version});
  // The first run must succeed, since it is what puts the leftover updater into the stage
  // directory; without it the second run would prove nothing.
  ASSERT_EQ(first.status, 0) << first.err;
  make_image(archive, {.label = "new", .updater = std::nullopt});
  write_list();
  RunResult second = updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version});
  EXPECT_EQ(second.err, "wexo-updater: the staged AppImage carries no usr/bin/wexo-updater\n");
}

// What an earlier extraction left in the stage directory may be a link to any folder of the
// user's; clearing the way for this image's entries removes such a link and never what it leads to.
TEST_F(Verify, ClearingTheStageNeverFollowsALink) {
  // The names mirror paths inside the image, so that a link into this folder makes the user's
  // files appear where the extracted entries belong.
  const std::vector<std::pair<std::string, std::string>> user_files = {
      {"keep.txt", "mine"},
      {"usr/share/applications/wexo.desktop/keep.txt", "mine too"},
      {"usr/bin/wexo-updater", "my own updater"},
  };
  const struct {
    const char* link;  // below the stage directory
    // An empty target links to the user's folder itself. With the second row,
    // squashfs-root/usr/bin/wexo-updater leads to the user's own updater, which following the link
    // would delete or overwrite.
    const char* target;  // below the user's folder
  } cases[] = {
      {"squashfs-root/usr/share/applications/wexo.desktop", ""},
      {"squashfs-root/usr", "usr"},
      {"squashfs-root", ""},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    fs::path mine = root / "mine";
    for (const auto& [name, text] : user_files) write_text(mine / name, text);
    const auto before = files_below(mine);
    // The parents are real directories, so the last part of the path is the only link in each
    // case.
    fs::create_directories((stage / c.link).parent_path());
    fs::create_directory_symlink(mine / c.target, stage / c.link);
    RunResult r = updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version});
    EXPECT_EQ(r.status, 0) << c.link << ": " << r.err;
    EXPECT_EQ(files_below(mine), before) << c.link;
    // This looks at the link itself and not at its target, so it would notice a link left in
    // place.
    EXPECT_FALSE(fs::is_symlink(stage / c.link)) << c.link;
  }
}

// The environment never chooses how the download is hashed: a configuration that leaves out the
// default provider, or asks for properties no provider here offers, used to turn every digest
// into zeros (and a list of zeros into a match); a FIFO in its place held the updater for ever.
// Each is never read, and the digest is the download's.
TEST_F(Verify, TheEnvironmentNeverChoosesTheDigest) {
  const struct {
    const char* name;
    // Returns nothing because the FIFO case uses an ASSERT macro, which needs a void function; a
    // failure there leaves only the lambda, and the loop goes on.
    std::function<void(const fs::path&)> make;  // the file OPENSSL_CONF names
  } cases[] = {
      {"no default provider",
       [](const fs::path& p) {
         write_text(p, "openssl_conf = conf\n[conf]\nproviders = provs\n[provs]\nbase = base\n[base]\nactivate = 1\n");
       }},
      {"properties no provider offers",
       [](const fs::path& p) {
         write_text(p, "openssl_conf = conf\n[conf]\nalg_section = algs\n[algs]\ndefault_properties = fips=yes\n");
       }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    const fs::path conf = root / "openssl.cnf";
    c.make(conf);
    // With this list a digest of zeros would count as a match, so the run must fail, and the error
    // must quote the digest the test computes for itself.
    write_text(checksums, std::string(64, '0') + "  " + asset_name + "\n");
    RunResult r = updater({"verify", archive.native(), checksums.native(), asset_name, stage.native(), version},
                          {{"OPENSSL_CONF", conf.native()}});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "wexo-updater: " + asset_name + " failed sha256 verification: release says " + std::string(64, '0') +
                         ", downloaded bytes are " + sha256_hex(archive) +
                         ". Install aborted; the downloaded asset was not installed\n")
        << c.name;
  }
}

}  // namespace
}  // namespace wexo::updater::testing
