// The publish tool as operators run it: release writes a site from game directories made here,
// check reads it back and plays it; broken sites and inputs are refused with their exit codes.
#include "tests/tools/publish/publish_fixture.h"
#include "tools/publish/file_access.h"
#include "tools/publish/site.h"
#include "tools/publish/xml_document.h"
#include "tools/publish/zip_package.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

namespace publish_test {
namespace {

const char kUrl[] = "http://127.0.0.1:8080/game/";

DataEntry Entry(const std::string& bytes) {
    DataEntry entry;
    entry.bytes = bytes;
    return entry;
}

std::set<std::string> EntryNames(const fs::path& package) {
    publish::PackageReader reader;
    std::string error;
    EXPECT_TRUE(reader.Open(package, &error)) << error;
    std::set<std::string> names;
    for (const publish::PackageEntry& entry : reader.entries())
        names.insert(entry.storedName);
    return names;
}

std::string EntryBytes(const fs::path& package, const std::string& name) {
    publish::PackageReader reader;
    std::string error;
    EXPECT_TRUE(reader.Open(package, &error)) << error;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        std::string bytes;
        if (reader.entries()[i].storedName == name && reader.Read(i, &bytes, &error))
            return bytes;
    }
    ADD_FAILURE() << name << " is not in " << package;
    return std::string();
}

class ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteGameBasics(old_, "1.0", "1");
        WriteGameBasics(new_, "1.1", "1");
        WriteFile(dir_ / "launcherupdate.exe", "replacement program");
    }
    ToolRun Release(const fs::path& from, const fs::path& to, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {
            "release", "--new",        to.string(),
            "--site",  site_.string(), "--url",
            kUrl,      "--updater",    (dir_ / "launcherupdate.exe").string()};
        if (!from.empty()) {
            arguments.push_back("--old");
            arguments.push_back(from.string());
        }
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunTool(arguments);
    }
    ToolRun Check(const fs::path& from, const fs::path& to, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"check", site_.string(), "--work",
                                              dir_.path().string()};
        if (!from.empty()) {
            arguments.push_back("--old");
            arguments.push_back(from.string());
        }
        if (!to.empty()) {
            arguments.push_back("--new");
            arguments.push_back(to.string());
        }
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunTool(arguments);
    }
    // Rewrites the list's item for package: its size and hash attributes for the file as it is.
    void RefreshItem(const std::string& list, const std::string& package) {
        const fs::path path = site_ / "lists" / list;
        std::string text = ReadFile(path);
        std::string md5;
        std::string sha256;
        std::string error;
        ASSERT_TRUE(
            publish::Md5OfFile(site_ / "packages" / package, &md5, &error, nullptr, &sha256));
        const std::string size = std::to_string(fs::file_size(site_ / "packages" / package));
        const std::regex item("(name=\"" + std::regex_replace(package, std::regex("\\."), "\\.") +
                              "\"[^>]*size=\")[0-9]+(\" hash=\")[0-9a-f]+(\" sha256=\")[0-9a-f]+");
        text = std::regex_replace(text, item, "$01" + size + "$02" + md5 + "$03" + sha256);
        WriteFile(path, text);
        Repin();
    }
    // Pins the manifest's lists again, as they are now.
    void Repin() {
        publish::XmlNode manifest;
        std::string error;
        ASSERT_TRUE(publish::ParseXml(ReadFile(site_ / "version.xml"), &manifest, &error)) << error;
        ASSERT_TRUE(publish::PinLists(&manifest, publish::SiteAddresses{site_, kUrl}, &error))
            << error;
        publish::XmlWriter writer;
        writer.Node(manifest);
        WriteFile(site_ / "version.xml", writer.text());
    }

    TempDir dir_;
    fs::path old_ = dir_ / "old";
    fs::path new_ = dir_ / "new";
    fs::path site_ = dir_ / "site";
};

TEST_F(ReleaseTest, AStepBringsEveryKindOfChangeAndTheCheckPlaysIt) {
    // Ordinary files.
    WriteFile(old_ / "data/keep.txt", "keep");
    WriteFile(new_ / "data/keep.txt", "keep");
    WriteFile(old_ / "data/change.txt", "before");
    WriteFile(new_ / "data/change.txt", "after");
    WriteFile(old_ / "data/gone.txt", "gone");
    WriteFile(new_ / "data/Added.txt", "added");
    WriteFile(new_ / "maps/new/m1.map", "map");
    fs::create_directories(new_ / "cache");
    WriteFile(new_ / "vuRuze.exe", "service 2");
    // login.dat: one record rewritten, one added.
    WriteIndexedData(old_ / "data/login.dat",
                     MakeIndexedData({Entry("aaaaaaaa"), Entry("bbbbbbbbbbbbbbbb")}));
    WriteIndexedData(
        new_ / "data/login.dat",
        MakeIndexedData({Entry("aaaaaaaa"), Entry("BBBBBBBBBBBBBBBB"), Entry("cccccccc")}));
    // Another login.dat whose index gets a new header: copied in whole.
    WriteIndexedData(old_ / "data2/login.dat", MakeIndexedData({Entry("xx")}, 'A'));
    WriteIndexedData(new_ / "data2/login.dat", MakeIndexedData({Entry("yy")}, 'B'));
    // Another data file's index.
    WriteIndexedData(old_ / "data/a.pak", MakeIndexedData({Entry("1111")}));
    WriteIndexedData(new_ / "data/a.pak", MakeIndexedData({Entry("2222"), Entry("33")}));

    const ToolRun release = Release(old_, new_);
    ASSERT_EQ(release.exitCode, 0) << release.output;
    const ToolRun check = Check(old_, new_);
    ASSERT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("a fresh installation gives the new directory"), std::string::npos)
        << check.output;
    EXPECT_NE(check.output.find("the update from '1.0' gives the new directory"), std::string::npos)
        << check.output;

    // The step's packages: the changes, the merge of login.dat, the index whole.
    const std::set<std::string> step = EntryNames(site_ / "packages/1.1.upd");
    for (const char* name : {"del.lst", "data/change.txt", "data/Added.txt", "maps/new/m1.map",
                             "cache/", "vuRuze.exe", "data/login.dat", "data/login.dat.i"})
        EXPECT_EQ(step.count(name), 1u) << name;
    for (const char* name : {"data/keep.txt", "launcher.exe", "data/a.pak.i", "version.ini"})
        EXPECT_EQ(step.count(name), 0u) << name;
    EXPECT_EQ(EntryBytes(site_ / "packages/1.1.upd", "data/login.dat"), "BBBBBBBBBBBBBBBBcccccccc");
    EXPECT_EQ(EntryBytes(site_ / "packages/1.1.upd", "data/login.dat.i").size(), 136u + 2 * 24);
    const std::string deleted = EntryBytes(site_ / "packages/1.1.upd", "del.lst");
    for (const char* name : {"data\\gone.txt", "data2\\login.dat", "data2\\login.dat.i"})
        EXPECT_NE(deleted.find(name), std::string::npos) << name;
    EXPECT_EQ(EntryNames(site_ / "packages/1.1-index.tre"), std::set<std::string>{"data/a.pak.i"});
    EXPECT_EQ(EntryNames(site_ / "packages/1.1-login.upd"),
              (std::set<std::string>{"data2/login.dat", "data2/login.dat.i"}));
    // The launcher step carries the new service files, to restore missing ones.
    EXPECT_EQ(EntryBytes(site_ / "packages/launcher-1.upd", "vuRuze.exe"), "service 2");
}

TEST_F(ReleaseTest, MissingServiceFilesComeFromTheLauncherStep) {
    WriteFile(new_ / "vuRuze.dll", "service library 2");
    ASSERT_EQ(Release(old_, new_).exitCode, 0);
    // A player at the new version whose service library is gone.
    const fs::path player = dir_ / "player";
    fs::copy(new_, player, fs::copy_options::recursive);
    fs::remove(player / "vuRuze.dll");
    const ToolRun check = Check(player, new_);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("the update from '1.1' gives the new directory"), std::string::npos)
        << check.output;
}

TEST_F(ReleaseTest, ALauncherChangeIsTheLastStepAndNeedsANewLVersion) {
    WriteGameBasics(new_, "1.1", "1", "launcher 2");
    const ToolRun same = Release(old_, new_);
    EXPECT_EQ(same.exitCode, 4) << same.output;
    EXPECT_NE(same.output.find("LVersion stays"), std::string::npos) << same.output;
    EXPECT_FALSE(fs::exists(site_)); // refused before anything is written

    const ToolRun release = Release(old_, new_, {"--lversion", "2"});
    ASSERT_EQ(release.exitCode, 0) << release.output;
    const std::string manifest = ReadFile(site_ / "version.xml");
    EXPECT_LT(manifest.find("<patch>"), manifest.find("<Launcherpatch>"));
    EXPECT_LT(manifest.find("<base>"), manifest.find("<patch>"));
    const std::set<std::string> launcher = EntryNames(site_ / "packages/launcher-2.upd");
    for (const char* name :
         {"launcherupdate.exe", "launcher.exe", "LiveUpdate.dll", "bt.dat", "vuRuze.exe"})
        EXPECT_EQ(launcher.count(name), 1u) << name;
    const ToolRun check = Check(old_, new_);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(ReleaseTest, AnExtendedSiteBringsOldPlayersThroughEveryStep) {
    WriteFile(old_ / "a.txt", "1.0");
    WriteFile(new_ / "a.txt", "1.1");
    ASSERT_EQ(Release(old_, new_).exitCode, 0);
    const fs::path newer = dir_ / "newer";
    WriteGameBasics(newer, "1.2", "1");
    WriteFile(newer / "a.txt", "1.1");
    WriteFile(newer / "b.txt", "1.2");
    const ToolRun release = Release(new_, newer);
    ASSERT_EQ(release.exitCode, 0) << release.output;
    EXPECT_FALSE(fs::exists(site_ / "packages/base-1.1.upd")); // superseded
    EXPECT_TRUE(fs::exists(site_ / "packages/1.1.upd"));
    const ToolRun check = Check(old_, newer);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Without the earlier game, the site's step for 1.1 players cannot be made.
    const ToolRun noOld = Release(fs::path(), newer, {"--version", "1.3"});
    EXPECT_EQ(noOld.exitCode, 3) << noOld.output;
}

TEST_F(ReleaseTest, BytesSharedInAnEarlierReleaseAreNeverOverwrittenForAnother) {
    // 1.0 lets records 0 and 1 share their bytes; 1.1 gives record 1 a copy of its own with the
    // same content, which players never receive (the record did not change), so they keep the
    // shared bytes; 1.2 changes record 0 within its length, which a merge writes in place.
    const DataEntry same{"same bytes"};
    WriteIndexedData(old_ / "login.dat", MakeIndexedDataAt({same, same}, {0, 0}, 10));
    WriteIndexedData(new_ / "login.dat", MakeIndexedData({same, same}));
    ASSERT_EQ(Release(old_, new_).exitCode, 0);
    const fs::path newer = dir_ / "newer";
    WriteGameBasics(newer, "1.2", "1");
    WriteIndexedData(newer / "login.dat", MakeIndexedData({DataEntry{"SAME BYTES"}, same}));
    const ToolRun release = Release(new_, newer);
    ASSERT_EQ(release.exitCode, 0) << release.output;
    // Players of 1.0 come through both steps with record 1 unharmed.
    const ToolRun check = Check(old_, newer);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Nothing shares bytes in 1.1 and 1.2 alone: a site whose history starts at 1.1 still merges.
    const fs::path fresh = dir_ / "fresh-site";
    const ToolRun merged = RunTool({"release", "--old", new_.string(), "--new", newer.string(),
                                    "--site", fresh.string(), "--url", kUrl, "--updater",
                                    (dir_ / "launcherupdate.exe").string()});
    ASSERT_EQ(merged.exitCode, 0) << merged.output;
    EXPECT_FALSE(fs::exists(fresh / "packages/1.2-login.upd")) << merged.output;
}

TEST_F(ReleaseTest, AServedNameNeverGetsOtherBytes) {
    ASSERT_EQ(Release(old_, new_).exitCode, 0);
    const std::string list = ReadFile(site_ / "lists/launcher-1.xml");
    const std::string package = ReadFile(site_ / "packages/launcher-1.upd");
    // New protection-service files under the same LVersion: a new launcher step.
    const fs::path newer = dir_ / "newer";
    WriteGameBasics(newer, "1.2", "1");
    WriteFile(newer / "vuRuze.exe", "service 3");
    const ToolRun release = Release(new_, newer);
    ASSERT_EQ(release.exitCode, 0) << release.output;
    // A player half-way through the old list or package, or a cache that holds them, gets
    // either those very bytes or nothing.
    for (const auto& [file, bytes] : {std::pair{site_ / "lists/launcher-1.xml", list},
                                      std::pair{site_ / "packages/launcher-1.upd", package}}) {
        if (fs::exists(file)) {
            EXPECT_EQ(ReadFile(file), bytes) << file;
        }
    }
    const std::string manifest = ReadFile(site_ / "version.xml");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(manifest, found, std::regex("lists/(launcher-1-[0-9TZ]+)\\.xml")))
        << manifest;
    EXPECT_EQ(EntryBytes(site_ / "packages" / (found[1].str() + ".upd"), "vuRuze.exe"),
              "service 3");
    const ToolRun check = Check(old_, newer);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(ReleaseTest, AFirstReleaseServesFreshInstallations) {
    WriteFile(new_ / "data/x.txt", "x");
    const ToolRun release = Release(fs::path(), new_);
    ASSERT_EQ(release.exitCode, 0) << release.output;
    const ToolRun check = Check(fs::path(), new_);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

// Without the replacement program no launcher step can be written; the site still tells the
// launcher its LVersion, so that players who have it take no launcher step, and the releases
// pass their own check.
TEST_F(ReleaseTest, ReleasesWithoutTheReplacementProgramPassTheirCheck) {
    WriteFile(new_ / "data/x.txt", "x");
    const auto releaseWithoutUpdater = [this](const fs::path& from, const fs::path& to) {
        std::vector<std::string> arguments = {"release",      "--new", to.string(), "--site",
                                              site_.string(), "--url", kUrl};
        if (!from.empty())
            arguments.insert(arguments.end(), {"--old", from.string()});
        return RunTool(arguments);
    };
    const ToolRun first = releaseWithoutUpdater(fs::path(), old_);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("no launcher step is written"), std::string::npos) << first.output;
    const ToolRun firstCheck = Check(fs::path(), old_);
    EXPECT_EQ(firstCheck.exitCode, 0) << firstCheck.output;
    const ToolRun second = releaseWithoutUpdater(old_, new_);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const ToolRun secondCheck = Check(old_, new_);
    EXPECT_EQ(secondCheck.exitCode, 0) << secondCheck.output;
}

// A release while another run writes the same site is refused before it reads or writes
// anything; once the other run ends, it goes ahead.
TEST_F(ReleaseTest, ASiteThatAnotherRunWritesIsLeftToIt) {
    WriteFile(new_ / "data/x.txt", "x");
    {
        publish::SiteLock other;
        std::string error;
        ASSERT_TRUE(other.Take(site_, &error)) << error;
        const ToolRun refused = Release(fs::path(), new_);
        EXPECT_EQ(refused.exitCode, 9) << refused.output;
        EXPECT_NE(refused.output.find("another publish run is writing the site"), std::string::npos)
            << refused.output;
        EXPECT_FALSE(fs::exists(site_ / "version.xml"));
    }
    const ToolRun release = Release(fs::path(), new_);
    ASSERT_EQ(release.exitCode, 0) << release.output;
    const ToolRun check = Check(fs::path(), new_);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(ReleaseTest, VersionsOutOfTheLaunchersOrderAreRefused) {
    WriteGameBasics(old_, "1.8", "1");
    WriteGameBasics(new_, "1.9", "1");
    ASSERT_EQ(Release(old_, new_).exitCode, 0);
    const fs::path newer = dir_ / "newer";
    WriteGameBasics(newer, "1.10", "1");
    WriteFile(newer / "b.txt", "1.10");

    const ToolRun refused = Release(new_, newer);
    EXPECT_EQ(refused.exitCode, 4) << refused.output;
    EXPECT_NE(refused.output.find("does not come after '1.9'"), std::string::npos)
        << refused.output;
    EXPECT_EQ(ReadFile(site_ / "version.xml").find("1.10"), std::string::npos);

    ASSERT_EQ(Release(new_, newer, {"--force"}).exitCode, 0);
    const ToolRun check = Check(fs::path(), fs::path());
    EXPECT_EQ(check.exitCode, 4) << check.output;
    EXPECT_NE(check.output.find("puts '1.10' before '1.9'"), std::string::npos) << check.output;
    // Forced, the check plays it: players at 1.9 never arrive.
    const ToolRun forced = Check(new_, newer, {"--force"});
    EXPECT_EQ(forced.exitCode, 8) << forced.output;
    EXPECT_NE(forced.output.find("still updates"), std::string::npos) << forced.output;
}

TEST_F(ReleaseTest, BrokenSitesAreRefusedWithTheirExitCodes) {
    WriteFile(old_ / "data/a.txt", "a");
    WriteFile(new_ / "data/a.txt", "b");
    ASSERT_EQ(Release(old_, new_).exitCode, 0);
    const fs::path good = dir_ / "good-site";
    fs::copy(site_, good, fs::copy_options::recursive);

    struct Case {
        const char* what;
        std::function<void()> breakSite;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"a package whose bytes changed",
         [&] {
             std::string bytes = ReadFile(site_ / "packages/1.1.upd");
             bytes[bytes.size() / 2] ^= 0x55;
             WriteFile(site_ / "packages/1.1.upd", bytes);
         },
         6, "MD5 digest"},
        {"an entry that leads out of the game directory",
         [&] {
             publish::PackageWriter writer;
             std::string error;
             ASSERT_TRUE(writer.Open(site_ / "packages/1.1.upd", &error));
             ASSERT_TRUE(writer.AddBytes("../x", "outside", &error));
             ASSERT_TRUE(writer.Close(&error));
             RefreshItem("1.1.xml", "1.1.upd");
         },
         7, "leads out of the game directory"},
        {"a missing package", [&] { fs::remove(site_ / "packages/1.1.upd"); }, 5, "does not exist"},
        {"a package that is no archive",
         [&] {
             WriteFile(site_ / "packages/1.1.upd", "not a zip");
             RefreshItem("1.1.xml", "1.1.upd");
         },
         5, "no ZIP archive"},
        {"a list address outside the site",
         [&] {
             std::string manifest = ReadFile(site_ / "version.xml");
             manifest = std::regex_replace(manifest, std::regex("127\\.0\\.0\\.1:8080/game/lists"),
                                           "elsewhere/lists");
             WriteFile(site_ / "version.xml", manifest);
         },
         5, "does not lie in the site"},
        {"a list with a comment",
         [&] {
             std::string list = ReadFile(site_ / "lists/1.1.xml");
             list.insert(list.find("<item"), "<!-- note -->");
             WriteFile(site_ / "lists/1.1.xml", list);
             Repin();
         },
         5, "更新版本发生错误"},
        {"a list changed after the manifest pinned it",
         [&] {
             std::string list = ReadFile(site_ / "lists/1.1.xml");
             list.insert(list.find("<item"), "<!-- note -->");
             WriteFile(site_ / "lists/1.1.xml", list);
         },
         6, "but the manifest pins"},
        {"a manifest that does not parse", [&] { WriteFile(site_ / "version.xml", "<update>"); }, 5,
         "does not parse"},
        {"a wrong size",
         [&] {
             std::string list = ReadFile(site_ / "lists/1.1.xml");
             list = std::regex_replace(list, std::regex("size=\"[0-9]+\""), "size=\"1\"");
             WriteFile(site_ / "lists/1.1.xml", list);
             Repin();
         },
         6, "\"size\""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(site_);
        fs::copy(good, site_, fs::copy_options::recursive);
        test.breakSite();
        const ToolRun check = Check(old_, new_);
        EXPECT_EQ(check.exitCode, test.exitCode) << check.output;
        EXPECT_NE(check.output.find(test.message), std::string::npos) << check.output;
    }
}

TEST_F(ReleaseTest, EntriesLongerThanAPieceArePlayedWholeAndDamageInALaterPieceIsRefused) {
    // Longer than the 64 KiB pieces in which packages are written and read: a changed file, and
    // two changed login.dat records apart from each other, whose update data passes from the new
    // data file into the package.
    const std::string big = NoiseBytes(300000, 11);
    WriteFile(old_ / "data/big.bin", NoiseBytes(300000, 10));
    WriteFile(new_ / "data/big.bin", big);
    const DataEntry first = Entry(NoiseBytes(100000, 12));
    const DataEntry kept = Entry(NoiseBytes(70000, 13));
    const DataEntry last = Entry(NoiseBytes(80000, 14));
    const DataEntry newFirst = Entry(NoiseBytes(100000, 15));
    const DataEntry newLast = Entry(NoiseBytes(80000, 16));
    WriteIndexedData(old_ / "data/login.dat", MakeIndexedData({first, kept, last}));
    WriteIndexedData(new_ / "data/login.dat", MakeIndexedData({newFirst, kept, newLast}));
    ASSERT_EQ(Release(old_, new_).exitCode, 0);
    EXPECT_TRUE(EntryBytes(site_ / "packages/1.1.upd", "data/big.bin") == big);
    EXPECT_TRUE(EntryBytes(site_ / "packages/1.1.upd", "data/login.dat") ==
                newFirst.bytes + newLast.bytes);
    const fs::path good = dir_ / "good-site";
    fs::copy(site_, good, fs::copy_options::recursive);

    struct Case {
        const char* what;
        std::string damaged; // bytes of the step's package changed (their list item refreshed)
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"the intact site", "", 0, "the update from '1.0' gives the new directory"},
        {"a byte of the long file's last piece", big.substr(290000, 32), 5,
         "is corrupt (its checksum or size does not match)"},
        {"a byte of the update data's second record", newLast.bytes.substr(75000, 32), 5,
         "is corrupt (its checksum or size does not match)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(site_);
        fs::copy(good, site_, fs::copy_options::recursive);
        if (!test.damaged.empty()) {
            FlipByteAt(site_ / "packages/1.1.upd", test.damaged);
            RefreshItem("1.1.xml", "1.1.upd");
        }
        const ToolRun check = Check(old_, new_);
        EXPECT_EQ(check.exitCode, test.exitCode) << check.output;
        EXPECT_NE(check.output.find(test.message), std::string::npos) << check.output;
    }
}

TEST_F(ReleaseTest, InputsTheLauncherCannotInstallAreRefused) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"a name Windows cannot hold", [&] { WriteFile(new_ / "a:b.txt", "x"); }, 3,
         "Windows file names"},
        {"a device name", [&] { WriteFile(new_ / "data/nul.txt", "x"); }, 3, "device"},
        {"names that differ only in case",
         [&] {
             WriteFile(new_ / "Same.txt", "x");
             WriteFile(new_ / "same.txt", "y");
         },
         3, "differ only in case"},
        {"an index whose records do not fit",
         [&] {
             IndexedData pair = MakeIndexedData({Entry("abcd")});
             pair.index += "123";
             WriteIndexedData(new_ / "data/b.pak", pair);
         },
         3, "record size does not fit"},
        {"a login.dat without its index", [&] { WriteFile(new_ / "data/login.dat", "x"); }, 3,
         "never installs login.dat"},
        {"a file named del.lst", [&] { WriteFile(new_ / "data/del.lst", "x"); }, 3, "delete list"},
        {"a file that is not a file",
         [&] { fs::create_symlink(dir_ / "nowhere", new_ / "dangling"); }, 3,
         "neither a readable file nor a directory"},
        {"a removed file with a space", [&] { WriteFile(old_ / "old name.txt", "x"); }, 3,
         "delete list"},
        {"a file of 4 GiB",
         [&] {
             WriteFile(new_ / "huge.dat", "");
             fs::resize_file(new_ / "huge.dat", 0x100000000ull);
         },
         3, "4 GiB"},
        {"no new directory", [&] { fs::remove_all(new_); }, 3, "is no directory"},
        {"no launcherupdate.exe for a launcher change",
         [&] {
             WriteGameBasics(new_, "1.1", "2", "launcher 2");
             fs::remove(dir_ / "launcherupdate.exe");
         },
         3, "launcherupdate.exe"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(old_);
        fs::remove_all(new_);
        fs::remove_all(site_);
        WriteGameBasics(old_, "1.0", "1");
        WriteGameBasics(new_, "1.1", "1");
        WriteFile(dir_ / "launcherupdate.exe", "replacement program");
        test.prepare();
        const ToolRun release = Release(old_, new_);
        EXPECT_EQ(release.exitCode, test.exitCode) << release.output;
        EXPECT_NE(release.output.find(test.message), std::string::npos) << release.output;
        EXPECT_FALSE(fs::exists(site_));
    }
}

TEST(CommandLine, WrongCommandLinesExitWithTwo) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"unknown"},
        {"release", "--new", "x"},
        {"release", "--new", "x", "--site", "y", "--url", "not-an-address"},
        {"check"},
        {"check", "site", "--bogus"},
        {"settings", "--out", "x", "Do.ini"},
        {"settings", "--key", "k", "--qd-ini", "qd.ini", "--out", "x", "Do.ini"},
    };
    for (const auto& line : lines) {
        const ToolRun run = RunTool(line);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("usage: publish"), std::string::npos) << run.output;
    }
    EXPECT_EQ(RunTool({"--help"}).exitCode, 0);
    EXPECT_EQ(RunTool({"check", "--help"}).exitCode, 0);
}

TEST(Settings, FilesTheLauncherWouldNotReadAreRefused) {
    TempDir dir;
    WriteFile(dir / "qd.ini", "[Setup]\nConfigScrambleKey=Other-key\n");
    WriteFile(dir / "Do.ini", "[Addr]\nUpdateVersionUrl1=http://h/version.xml\n");
    WriteFile(dir / "web.ini", "no section here\n");
    std::string areas = "<quenda>";
    for (int i = 0; i < 33; ++i)
        areas += "<area pid=\"" + std::to_string(i) + "\"/>";
    WriteFile(dir / "ServerList.xml", areas + "</quenda>");
    const ToolRun run = RunTool({"settings", "--qd-ini", (dir / "qd.ini").string(), "--out",
                                 (dir / "out").string(), (dir / "Do.ini").string(),
                                 (dir / "web.ini").string(), (dir / "ServerList.xml").string()});
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_NE(run.output.find("no [section]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("more than 32 areas"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(dir / "out/Do.ini"));
    EXPECT_FALSE(fs::exists(dir / "out/web.ini"));
    EXPECT_FALSE(fs::exists(dir / "out/ServerList.xml"));
    EXPECT_NE(ReadFile(dir / "out/Do.ini"), ReadFile(dir / "Do.ini"));
}

} // namespace
} // namespace publish_test
