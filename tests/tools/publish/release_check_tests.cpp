// The publish tool as operators run it: release writes a site from game directories made here,
// check reads it back and plays it; broken sites and inputs are refused with their exit codes.
#include "tests/tools/publish/publish_fixture.h"
#include "tools/publish/file_access.h"
#include "tools/publish/file_index.h"
#include "tools/publish/signing.h"
#include "tools/publish/site.h"
#include "tools/publish/xml_document.h"
#include "tools/publish/zip_package.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace publish_test {
namespace {

// Drives the built tool from outside and judges it by exit code, messages and the files it leaves.
// The ReleaseTest fixture makes an old and a new game directory in a temporary directory; a test
// alters them, lets Release write the site from them and then lets Check play that site. Tests of
// damage keep a copy of a good site, restore it for each case and break one thing, with
// RefreshItem bringing the list back in line where a later stage of the check is meant to find the
// damage. The command line and settings tests at the end need no site.
const char kUrl[] = "http://127.0.0.1:8080/game/";

DataEntry Entry(const std::string& bytes) {
    DataEntry entry;
    entry.bytes = bytes;
    return entry;
}

// Names come back as a set, so comparisons do not depend on the order of entries in the archive.
// EXPECT is used because gtest's ASSERT macros need a function that returns void.
std::set<std::string> EntryNames(const fs::path& package) {
    publish::PackageReader reader;
    std::string error;
    EXPECT_TRUE(reader.Open(package, &error)) << error;
    std::set<std::string> names;
    for (const publish::PackageEntry& entry : reader.entries())
        names.insert(entry.storedName);
    return names;
}

// Returns the first entry that has the name and can be read. When the loop finds none, the test is
// marked as failed and gets an empty string, so a comparison after it fails as well unless it
// expects no bytes.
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

// A key pair for signing (publish key): the private key file, and the public key's digits.
std::string MakeKey(const fs::path& file) {
    const ToolRun run = RunTool({"key", "--out", file.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::smatch found;
    EXPECT_TRUE(std::regex_search(run.output, found, std::regex("UpdatePublicKey=([0-9a-f]{64})")))
        << run.output;
    return found.size() > 1 ? found[1].str() : std::string();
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
    // The site files behind the item named name (a package's item name, "1.1.upd") in the lists
    // the manifest names: its list and its package; empty paths when no list names it.
    struct ServedItem {
        fs::path list;
        fs::path package;
    };
    ServedItem FindServed(const std::string& name) const {
        const publish::SiteAddresses site{site_, kUrl};
        publish::XmlNode manifest;
        std::string error;
        EXPECT_TRUE(publish::ParseXml(ReadFile(site_ / "version.xml"), &manifest, &error)) << error;
        for (const publish::XmlNode& step : manifest.children) {
            for (const publish::XmlNode& part : step.children) {
                fs::path list;
                publish::XmlNode items;
                if (!publish::NameIs(part, "files") ||
                    !site.Resolve(part.AttributeOrEmpty("url"), &list, &error) ||
                    !publish::ParseXml(ReadFile(list), &items, &error))
                    continue;
                for (const publish::XmlNode& item : items.children) {
                    fs::path package;
                    if (item.AttributeOrEmpty("name") == name &&
                        site.Resolve(site.ItemAddress(item.AttributeOrEmpty("url")), &package,
                                     &error))
                        return {list, package};
                }
            }
        }
        return {};
    }
    fs::path Served(const std::string& name) const {
        const fs::path package = FindServed(name).package;
        EXPECT_FALSE(package.empty()) << "no list names " << name;
        return package;
    }
    // The package list of stem ("1.1", "base-1.1") that the manifest names.
    fs::path ServedList(const std::string& stem) const {
        const publish::SiteAddresses site{site_, kUrl};
        publish::XmlNode manifest;
        std::string error;
        EXPECT_TRUE(publish::ParseXml(ReadFile(site_ / "version.xml"), &manifest, &error)) << error;
        for (const publish::XmlNode& step : manifest.children) {
            for (const publish::XmlNode& part : step.children) {
                fs::path list;
                if (publish::NameIs(part, "files") &&
                    site.Resolve(part.AttributeOrEmpty("url"), &list, &error) &&
                    publish::PlainStem(list.filename().string()) == stem)
                    return list;
            }
        }
        ADD_FAILURE() << "the manifest names no list of " << stem;
        return fs::path();
    }
    // After the test changed the package named name: the package gets the name of its new
    // digest (unless not renamed), its item the new size and digests, and the manifest the
    // list's new name and pin, as a publisher would serve those bytes.
    void RefreshItem(const std::string& name, bool renamed = true) {
        const ServedItem served = FindServed(name);
        ASSERT_FALSE(served.package.empty()) << name;
        std::string md5;
        std::string sha256;
        std::string error;
        ASSERT_TRUE(publish::Md5OfFile(served.package, &md5, &error, nullptr, &sha256));
        const std::string file = renamed ? publish::DigestName(publish::PlainStem(name),
                                                               publish::ExtensionOf(name), sha256)
                                         : served.package.filename().string();
        fs::rename(served.package, served.package.parent_path() / file);
        const std::string size = std::to_string(fs::file_size(served.package.parent_path() / file));
        const std::regex item("(name=\"" + std::regex_replace(name, std::regex("\\."), "\\.") +
                              "\"[^>]*url=\"[^\"]*/)[^\"/]*(\" size=\")[0-9]+(\" hash=\")[0-9a-f]+"
                              "(\" sha256=\")[0-9a-f]+");
        WriteFile(served.list,
                  std::regex_replace(ReadFile(served.list), item,
                                     "$01" + file + "$02" + size + "$03" + md5 + "$04" + sha256));
        Repin();
    }
    // Gives the manifest's lists changed by the test the names of their digests (unless not
    // renamed) and pins them again, as publish sign does.
    void Repin(bool renamed = true) {
        publish::XmlNode manifest;
        std::string error;
        ASSERT_TRUE(publish::ParseXml(ReadFile(site_ / "version.xml"), &manifest, &error)) << error;
        const publish::SiteAddresses site{site_, kUrl};
        if (renamed)
            ASSERT_TRUE(publish::NameEditedListsByDigest(&manifest, site, &error)) << error;
        ASSERT_TRUE(publish::PinLists(&manifest, site, &error)) << error;
        publish::XmlWriter writer;
        writer.Node(manifest);
        WriteFile(site_ / "version.xml", writer.text());
    }

    // Must stay the first member: the paths below are built from it, and members are initialized
    // in the order of their declaration. The paths are names only, so site_ does not exist until
    // something writes it.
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
    const std::set<std::string> step = EntryNames(Served("1.1.upd"));
    for (const char* name : {"del.lst", "data/change.txt", "data/Added.txt", "maps/new/m1.map",
                             "cache/", "vuRuze.exe", "data/login.dat", "data/login.dat.i"})
        EXPECT_EQ(step.count(name), 1u) << name;
    for (const char* name : {"data/keep.txt", "launcher.exe", "data/a.pak.i", "version.ini"})
        EXPECT_EQ(step.count(name), 0u) << name;
    EXPECT_EQ(EntryBytes(Served("1.1.upd"), "data/login.dat"), "BBBBBBBBBBBBBBBBcccccccc");
    EXPECT_EQ(EntryBytes(Served("1.1.upd"), "data/login.dat.i").size(), 136u + 2 * 24);
    const std::string deleted = EntryBytes(Served("1.1.upd"), "del.lst");
    for (const char* name : {"data\\gone.txt", "data2\\login.dat", "data2\\login.dat.i"})
        EXPECT_NE(deleted.find(name), std::string::npos) << name;
    EXPECT_EQ(EntryNames(Served("1.1-index.tre")), std::set<std::string>{"data/a.pak.i"});
    EXPECT_EQ(EntryNames(Served("1.1-login.upd")),
              (std::set<std::string>{"data2/login.dat", "data2/login.dat.i"}));
    // The launcher step carries the new service files, to restore missing ones.
    EXPECT_EQ(EntryBytes(Served("launcher-1.upd"), "vuRuze.exe"), "service 2");
}

// The player already has version 1.1, so no version step applies and the missing library can come
// back through the launcher step alone. Its text differs from the old game's, so restoring the old
// library would not pass the comparison.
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
    const std::set<std::string> launcher = EntryNames(Served("launcher-2.upd"));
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
    const fs::path base = Served("base-1.1.upd");
    const fs::path step = Served("1.1.upd");
    const fs::path newer = dir_ / "newer";
    WriteGameBasics(newer, "1.2", "1");
    WriteFile(newer / "a.txt", "1.1");
    WriteFile(newer / "b.txt", "1.2");
    const ToolRun release = Release(new_, newer);
    ASSERT_EQ(release.exitCode, 0) << release.output;
    EXPECT_FALSE(fs::exists(base)); // superseded
    EXPECT_EQ(Served("1.1.upd"), step);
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
    for (const auto& entry : fs::directory_iterator(fresh / "packages"))
        EXPECT_NE(publish::PlainStem(entry.path().filename().string()), "1.2-login")
            << merged.output;
}

// Every list and package is served under the digest of its bytes, the package's item keeping
// the plain name it is downloaded and unpacked by; a signed site's lists lie in the key's folder.
TEST_F(ReleaseTest, ListsAndPackagesAreServedUnderTheDigestsOfTheirBytes) {
    WriteFile(old_ / "a.txt", "1.0");
    WriteFile(new_ / "a.txt", "1.1");
    WriteIndexedData(old_ / "data/a.pak", MakeIndexedData({Entry("1111")}));
    WriteIndexedData(new_ / "data/a.pak", MakeIndexedData({Entry("2222"), Entry("33")}));
    WriteIndexedData(old_ / "data/login.dat", MakeIndexedData({Entry("xx")}, 'A'));
    WriteIndexedData(new_ / "data/login.dat", MakeIndexedData({Entry("yy")}, 'B'));
    const std::string publicKey = MakeKey(dir_ / "site.key");
    ASSERT_EQ(Release(old_, new_, {"--signing-key", (dir_ / "site.key").string()}).exitCode, 0);

    const std::map<std::string, std::set<std::string>> expected = {
        {"1.1", {"1.1.upd", "1.1-index.tre", "1.1-login.upd"}},
        {"base-1.1", {"base-1.1.upd", "base-1.1-index.tre"}},
        {"launcher-1", {"launcher-1.upd"}},
    };
    for (const auto& [stem, names] : expected) {
        SCOPED_TRACE(stem);
        const fs::path list = ServedList(stem);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.parent_path(), site_ / "lists" / publicKey.substr(0, 16));
        EXPECT_EQ(list.filename().string(),
                  publish::DigestName(stem, ".xml", publish::PinSha256(ReadFile(list))));
        publish::XmlNode items;
        std::string error;
        ASSERT_TRUE(publish::ParseXml(ReadFile(list), &items, &error)) << error;
        std::set<std::string> listed;
        for (const publish::XmlNode& item : items.children)
            listed.insert(item.AttributeOrEmpty("name"));
        EXPECT_EQ(listed, names);
        for (const std::string& name : names) {
            const fs::path package = Served(name);
            EXPECT_EQ(package.parent_path(), site_ / "packages");
            EXPECT_EQ(package.filename().string(),
                      publish::DigestName(publish::PlainStem(name), publish::ExtensionOf(name),
                                          publish::PinSha256(ReadFile(package))));
        }
    }
}

// A later release adds names and removes what no manifest names, but no name it leaves in place
// gets other bytes, signature files included: only the manifest and its signature change in
// place. New service files under the same LVersion make a new launcher package by their digest.
TEST_F(ReleaseTest, ALaterReleaseGivesNoServedNameOtherBytes) {
    const std::string keyFiles[] = {"site.key", "next.key"};
    const std::string publicKeys[] = {MakeKey(dir_ / keyFiles[0]), MakeKey(dir_ / keyFiles[1])};
    struct Case {
        const char* what;
        int firstKey; // an index into keyFiles, or -1: unsigned
        int secondKey;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"signed with the same key", 0, 0, {}},
        {"signed for the first time", -1, 0, {}},
        {"signed with the next key", 0, 1, {"--rotate-key"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(site_);
        const auto signing = [&](int key) {
            return key < 0
                       ? std::vector<std::string>()
                       : std::vector<std::string>{"--signing-key", (dir_ / keyFiles[key]).string()};
        };
        WriteFile(old_ / "a.txt", "1.0");
        WriteFile(new_ / "a.txt", "1.1");
        ASSERT_EQ(Release(old_, new_, signing(test.firstKey)).exitCode, 0);
        const fs::path launcherPackage = Served("launcher-1.upd");
        std::map<fs::path, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(site_)) {
            if (entry.is_regular_file() && entry.path().parent_path() != site_ / "layouts")
                before[entry.path()] = ReadFile(entry.path());
        }

        const fs::path newer = dir_ / "newer";
        fs::remove_all(newer);
        WriteGameBasics(newer, "1.2", "1");
        WriteFile(newer / "a.txt", "1.2");
        WriteFile(newer / "vuRuze.exe", "service 3");
        std::vector<std::string> options = signing(test.secondKey);
        options.insert(options.end(), test.options.begin(), test.options.end());
        const ToolRun release = Release(new_, newer, options);
        ASSERT_EQ(release.exitCode, 0) << release.output;
        for (const auto& [file, bytes] : before) {
            if (file == site_ / "version.xml" || file == site_ / "version.xml.sig" ||
                !fs::exists(file))
                continue;
            EXPECT_TRUE(ReadFile(file) == bytes) << file << " got other bytes";
        }
        EXPECT_NE(Served("launcher-1.upd"), launcherPackage);
        EXPECT_EQ(EntryBytes(Served("launcher-1.upd"), "vuRuze.exe"), "service 3");
        const ToolRun check = Check(old_, newer, {"--public-key", publicKeys[test.secondKey]});
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
}

// A renamed or altered list or package: check refuses it whatever else agrees with its bytes
// (the item's digests, the manifest's pin), since caches may hold the bytes the name stands for.
TEST_F(ReleaseTest, NamesWithoutTheDigestOfTheirBytesAreRefused) {
    WriteFile(old_ / "a.txt", "1.0");
    WriteFile(new_ / "a.txt", "1.1");
    ASSERT_EQ(Release(old_, new_).exitCode, 0);
    const fs::path good = dir_ / "good-site";
    fs::copy(site_, good, fs::copy_options::recursive);
    // Gives a list or package a new name and points its list or the manifest at it.
    const auto rename = [&](const fs::path& file, const std::string& name, const fs::path& namer) {
        fs::rename(file, file.parent_path() / name);
        WriteFile(namer,
                  std::regex_replace(ReadFile(namer),
                                     std::regex(std::regex_replace(file.filename().string(),
                                                                   std::regex("\\."), "\\.")),
                                     name));
    };
    const std::string otherDigits(publish::kNameDigestDigits, 'f');
    struct Case {
        const char* what;
        std::function<void()> breakSite;
        const char* message;
    };
    const Case cases[] = {
        {"a package renamed",
         [&] {
             rename(Served("1.1.upd"), "1.1-" + otherDigits + ".upd", ServedList("1.1"));
             Repin();
         },
         "a name for the digest ffffffffffffffff"},
        {"a package written again with its item",
         [&] {
             publish::PackageWriter writer;
             std::string error;
             ASSERT_TRUE(writer.Open(Served("1.1.upd"), &error));
             ASSERT_TRUE(writer.AddBytes("a.txt", "1.1", &error));
             ASSERT_TRUE(writer.AddDirectory("more", &error));
             ASSERT_TRUE(writer.Close(&error));
             RefreshItem("1.1.upd", false);
         },
         "but its bytes' SHA-256 is"},
        {"a package under a name without a digest",
         [&] {
             rename(Served("1.1.upd"), "1.1.upd", ServedList("1.1"));
             Repin();
         },
         "a name without the digest of its bytes"},
        {"a list changed and pinned again",
         [&] {
             WriteFile(ServedList("1.1"), std::regex_replace(ReadFile(ServedList("1.1")),
                                                             std::regex("<list "), "<list  "));
             Repin(false);
         },
         "a name for the digest"},
        {"a list under a name without a digest",
         [&] {
             rename(ServedList("1.1"), "1.1.xml", site_ / "version.xml");
             Repin();
         },
         "a name without the digest of its bytes"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(site_);
        fs::copy(good, site_, fs::copy_options::recursive);
        test.breakSite();
        const ToolRun check = Check(old_, new_);
        EXPECT_EQ(check.exitCode, 6) << check.output;
        EXPECT_NE(check.output.find(test.message), std::string::npos) << check.output;
    }
}

// A site published before digest names: check refuses it, and a release over it keeps its steps
// for their players, now under the digests of their bytes, and removes the old names.
TEST_F(ReleaseTest, ASiteWithoutDigestNamesIsExtendedUnderDigestNames) {
    WriteFile(old_ / "a.txt", "1.0");
    WriteFile(new_ / "a.txt", "1.1");
    WriteIndexedData(old_ / "data/a.pak", MakeIndexedData({Entry("1111")}));
    WriteIndexedData(new_ / "data/a.pak", MakeIndexedData({Entry("2222")}));
    ASSERT_EQ(Release(old_, new_).exitCode, 0);
    // Every list and package under its plain name, as publish wrote them before.
    {
        const publish::SiteAddresses site{site_, kUrl};
        publish::XmlNode manifest;
        std::string error;
        ASSERT_TRUE(publish::ParseXml(ReadFile(site_ / "version.xml"), &manifest, &error));
        for (publish::XmlNode& step : manifest.children) {
            for (publish::XmlNode& part : step.children) {
                fs::path list;
                publish::XmlNode items;
                if (!publish::NameIs(part, "files") ||
                    !site.Resolve(part.AttributeOrEmpty("url"), &list, &error))
                    continue;
                ASSERT_TRUE(publish::ParseXml(ReadFile(list), &items, &error));
                for (publish::XmlNode& item : items.children) {
                    fs::path package;
                    ASSERT_TRUE(site.Resolve(site.ItemAddress(item.AttributeOrEmpty("url")),
                                             &package, &error));
                    fs::rename(package, site_ / "packages" / item.AttributeOrEmpty("name"));
                    item.SetAttribute("url", "packages/" + item.AttributeOrEmpty("name"));
                }
                publish::XmlWriter writer;
                writer.Node(items);
                const std::string plain = publish::PlainStem(list.filename().string()) + ".xml";
                fs::remove(list);
                WriteFile(site_ / "lists" / plain, writer.text());
                part.SetAttribute("url", std::string(kUrl) + "lists/" + plain);
            }
        }
        ASSERT_TRUE(publish::PinLists(&manifest, site, &error)) << error;
        publish::XmlWriter writer;
        writer.Node(manifest);
        WriteFile(site_ / "version.xml", writer.text());
    }
    const std::string stepBytes = ReadFile(site_ / "packages/1.1.upd");
    const ToolRun refused = Check(old_, new_);
    EXPECT_EQ(refused.exitCode, 6) << refused.output;
    EXPECT_NE(refused.output.find("a name without the digest of its bytes"), std::string::npos)
        << refused.output;

    const fs::path newer = dir_ / "newer";
    WriteGameBasics(newer, "1.2", "1");
    WriteFile(newer / "a.txt", "1.2");
    WriteIndexedData(newer / "data/a.pak", MakeIndexedData({Entry("2222")}));
    const ToolRun release = Release(new_, newer);
    ASSERT_EQ(release.exitCode, 0) << release.output;
    EXPECT_TRUE(ReadFile(Served("1.1.upd")) == stepBytes);
    for (const char* old : {"lists/1.1.xml", "packages/1.1.upd", "packages/1.1-index.tre"})
        EXPECT_FALSE(fs::exists(site_ / old)) << old;
    const ToolRun check = Check(old_, newer);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("the update from '1.0' gives the new directory"), std::string::npos)
        << check.output;
}

TEST_F(ReleaseTest, AFirstReleaseServesFreshInstallations) {
    WriteFile(new_ / "data/x.txt", "x");
    // Without --old there is no update to play, so the release and its check are about a fresh
    // installation only.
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
    // Builds the command line itself because the fixture's Release adds --updater to each call.
    const auto releaseWithoutUpdater = [this](const fs::path& from, const fs::path& to) {
        std::vector<std::string> arguments = {"release",      "--new", to.string(), "--site",
                                              site_.string(), "--url", kUrl};
        if (!from.empty())
            arguments.insert(arguments.end(), {"--old", from.string()});
        return RunTool(arguments);
    };
    // old_ serves as the first release here, so that the second one extends an existing site that
    // has no launcher step.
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
        // The lock is held by the test process while the tool runs as a process of its own. The
        // block ends its life before the second release, which could not succeed otherwise.
        publish::SiteLock other;
        std::string error;
        ASSERT_TRUE(other.Take(site_, &error)) << error;
        const ToolRun refused = Release(fs::path(), new_);
        // Exit code 9 sets a busy site apart from refused input (3) and refused versions (4).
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

// The number after the dot grows from 9 to 10, yet the launcher's order puts 1.10 before 1.9. The
// test goes through it three times: the release refuses, the check refuses a site made with
// --force, and a forced check shows what players would meet.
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
    // The refused release must leave the manifest as it was, still ending at 1.9.
    EXPECT_EQ(ReadFile(site_ / "version.xml").find("1.10"), std::string::npos);

    ASSERT_EQ(Release(new_, newer, {"--force"}).exitCode, 0);
    // With no directories given, the order of versions is judged from the site alone.
    const ToolRun check = Check(fs::path(), fs::path());
    EXPECT_EQ(check.exitCode, 4) << check.output;
    EXPECT_NE(check.output.find("puts '1.10' before '1.9'"), std::string::npos) << check.output;
    // Forced, the check plays it: players at 1.9 never arrive.
    const ToolRun forced = Check(new_, newer, {"--force"});
    // A different code from the refusal above: 4 rejects the order before playing, 8 reports that
    // playing did not reach the new version.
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
             std::string bytes = ReadFile(Served("1.1.upd"));
             bytes[bytes.size() / 2] ^= 0x55;
             WriteFile(Served("1.1.upd"), bytes);
         },
         6, "MD5 digest"},
        {"an entry that leads out of the game directory",
         [&] {
             publish::PackageWriter writer;
             std::string error;
             ASSERT_TRUE(writer.Open(Served("1.1.upd"), &error));
             ASSERT_TRUE(writer.AddBytes("../x", "outside", &error));
             ASSERT_TRUE(writer.Close(&error));
             RefreshItem("1.1.upd");
         },
         7, "leads out of the game directory"},
        {"a missing package", [&] { fs::remove(Served("1.1.upd")); }, 5, "does not exist"},
        {"a package that is no archive",
         [&] {
             WriteFile(Served("1.1.upd"), "not a zip");
             RefreshItem("1.1.upd");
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
             std::string list = ReadFile(ServedList("1.1"));
             list.insert(list.find("<item"), "<!-- note -->");
             WriteFile(ServedList("1.1"), list);
             Repin();
         },
         5, "更新版本发生错误"},
        {"a list changed after the manifest pinned it",
         [&] {
             std::string list = ReadFile(ServedList("1.1"));
             list.insert(list.find("<item"), "<!-- note -->");
             WriteFile(ServedList("1.1"), list);
         },
         6, "but the manifest pins"},
        {"a manifest that does not parse", [&] { WriteFile(site_ / "version.xml", "<update>"); }, 5,
         "does not parse"},
        {"a wrong size",
         [&] {
             std::string list = ReadFile(ServedList("1.1"));
             list = std::regex_replace(list, std::regex("size=\"[0-9]+\""), "size=\"1\"");
             WriteFile(ServedList("1.1"), list);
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

// The bytes that a fresh raw inflater gives from the deflated bytes alone.
std::string InflateRaw(const std::string& deflated) {
    z_stream stream = {};
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    std::string bytes;
    std::vector<unsigned char> out(1 << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    int result = Z_OK;
    do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        bytes.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (result == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    EXPECT_TRUE(result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) << result;
    inflateEnd(&stream);
    return bytes;
}

// The manifest's <fileindex> pin of the base, and the index file it names.
struct IndexPin {
    fs::path file;
    std::string size;
    std::string sha256;
};
IndexPin ReadIndexPin(const fs::path& site) {
    publish::XmlNode manifest;
    std::string error;
    EXPECT_TRUE(publish::ParseXml(ReadFile(site / "version.xml"), &manifest, &error)) << error;
    for (const publish::XmlNode& step : manifest.children) {
        for (const publish::XmlNode& part : step.children) {
            IndexPin pin;
            if (publish::NameIs(step, "base") && publish::NameIs(part, "fileindex") &&
                publish::SiteAddresses{site, kUrl}.Resolve(part.AttributeOrEmpty("url"),
                                                           &pin.file, &error)) {
                pin.size = part.AttributeOrEmpty("size");
                pin.sha256 = part.AttributeOrEmpty("sha256");
                return pin;
            }
        }
    }
    ADD_FAILURE() << "the base has no <fileindex>";
    return {};
}

// Pins the index file the manifest names as it is now, as a publisher who edits it would.
void RepinIndex(const fs::path& site) {
    const std::string bytes = ReadFile(ReadIndexPin(site).file);
    const std::regex pin("(<fileindex [^>]*size=\")[0-9]+(\" sha256=\")[0-9a-f]+");
    WriteFile(site / "version.xml",
              std::regex_replace(ReadFile(site / "version.xml"), pin,
                                 "$01" + publish::PinSize(bytes) + "$02" +
                                     publish::PinSha256(bytes)));
}

TEST_F(ReleaseTest, TheBaseIsIndexedWithBlocksThatInflateByThemselves) {
    // Above the block size: 9 full blocks of 1 MiB and a short one, incompressible and then
    // compressible bytes so that blocks differ in their deflated lengths.
    const std::string big = NoiseBytes(6 << 20, 7) + std::string(3 << 20, 'x') + "end";
    WriteFile(new_ / "data/big.pak", big);
    WriteIndexedData(new_ / "data/other.dat", MakeIndexedData({Entry("record")}));
    WriteFile(new_ / "data/small.txt", "small");
    WriteFile(new_ / "qd.ini", "[Setup]\n");
    WriteFile(new_ / "Do.ini", "settings the launcher writes");
    ASSERT_EQ(Release({}, new_).exitCode, 0);

    const IndexPin pin = ReadIndexPin(site_);
    const std::string text = ReadFile(pin.file);
    EXPECT_EQ(pin.size, publish::PinSize(text));
    EXPECT_EQ(pin.sha256, publish::PinSha256(text));
    EXPECT_EQ(pin.file.filename().string(),
              publish::DigestName("files-1.1", ".xml", publish::PinSha256(text)));
    EXPECT_EQ(pin.file.parent_path().filename(), "lists");

    std::string version;
    std::vector<publish::IndexedFile> files;
    std::string error;
    ASSERT_TRUE(publish::ParseFileIndex(text, &version, &files, &error)) << error;
    EXPECT_EQ(version, "1.1");
    std::map<std::string, const publish::IndexedFile*> byPath;
    for (const publish::IndexedFile& file : files)
        byPath[file.path] = &file;
    // The whole game as the base ships it, but what the launcher writes itself and the launcher's
    // own files (its step brings those).
    for (const char* path : {"data/big.pak", "data/other.dat", "data/other.dat.i",
                             "data/small.txt", "qd.exe", "vuRuze.exe"})
        EXPECT_EQ(byPath.count(path), 1u) << path;
    for (const char* path : {"qd.ini", "Do.ini", "version.ini", "launcher.exe"})
        EXPECT_EQ(byPath.count(path), 0u) << path;
    EXPECT_EQ(byPath["data/other.dat.i"]->package, "base-1.1-index.tre");

    ASSERT_EQ(byPath.count("data/small.txt"), 1u);
    EXPECT_TRUE(byPath["data/small.txt"]->blocks.empty());
    EXPECT_EQ(byPath["data/small.txt"]->sha256, publish::PinSha256("small"));
    ASSERT_EQ(byPath.count("data/big.pak"), 1u);
    const publish::IndexedFile& login = *byPath["data/big.pak"];
    EXPECT_EQ(login.size, big.size());
    EXPECT_EQ(login.sha256, publish::PinSha256(big));
    EXPECT_EQ(login.location.method, 8);
    const fs::path package = Served("base-1.1.upd");
    EXPECT_EQ(login.url, "packages/" + package.filename().string());
    const std::string packageBytes = ReadFile(package);
    // The local header names the entry, its data follows.
    EXPECT_EQ(packageBytes.substr(login.location.localHeader, 4), std::string("PK\3\4"));
    EXPECT_EQ(packageBytes.substr(login.location.localHeader + 30, login.entry.size()),
              login.entry);
    ASSERT_EQ(login.blocks.size(), 10u);
    for (size_t b = 0; b < login.blocks.size(); ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        const publish::DeflateBlock& block = login.blocks[b];
        EXPECT_EQ(block.offset, b << 20);
        EXPECT_EQ(block.length, b + 1 < login.blocks.size() ? 1u << 20 : big.size() - (9u << 20));
        const std::string inflated = InflateRaw(packageBytes.substr(
            login.location.data + block.compressedOffset, block.compressedLength));
        EXPECT_EQ(inflated, big.substr(block.offset, block.length));
        EXPECT_EQ(block.sha256, publish::PinSha256(inflated));
    }

    // Every unzip reads the flushed entry as any other.
    const std::string command = "unzip -tq '" + package.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const ToolRun check = Check({}, new_);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(ReleaseTest, AFileIndexThatDiffersFromTheBaseIsRefused) {
    WriteFile(new_ / "data/big.pak", NoiseBytes(9 << 20, 3));
    WriteFile(new_ / "data/small.txt", "small");
    ASSERT_EQ(Release({}, new_).exitCode, 0);
    const fs::path good = dir_ / "good-site";
    fs::copy(site_, good, fs::copy_options::recursive);
    // Replaces the first match of pattern in the index with replacement.
    const auto editIndex = [&](const std::string& pattern, const std::string& replacement) {
        const fs::path file = ReadIndexPin(site_).file;
        const std::string text = ReadFile(file);
        const std::string edited = std::regex_replace(text, std::regex(pattern), replacement,
                                                      std::regex_constants::format_first_only);
        ASSERT_NE(edited, text) << pattern;
        WriteFile(file, edited);
    };
    // The edited index under the name of its digest, pinned again by the manifest.
    const auto renameAndRepin = [&] {
        const fs::path file = ReadIndexPin(site_).file;
        const std::string text = ReadFile(file);
        const fs::path renamed =
            file.parent_path() / publish::DigestName("files-1.1", ".xml", publish::PinSha256(text));
        fs::rename(file, renamed);
        WriteFile(site_ / "version.xml",
                  std::regex_replace(ReadFile(site_ / "version.xml"),
                                     std::regex(file.filename().string()),
                                     renamed.filename().string()));
        RepinIndex(site_);
    };

    struct Case {
        const char* what;
        std::function<void()> breakSite;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"an index changed after the manifest pinned it",
         [&] { editIndex("size=\"5\"", "size=\"6\""); }, 6, "but the manifest pins"},
        {"a pin of other bytes",
         [&] {
             WriteFile(site_ / "version.xml",
                       std::regex_replace(ReadFile(site_ / "version.xml"),
                                          std::regex("(<fileindex [^>]*sha256=\")[0-9a-f]{64}"),
                                          "$01" + std::string(64, 'c')));
         },
         6, "but the manifest pins"},
        {"a block digest that differs",
         [&] {
             editIndex("(<block [^>]*sha256=\")[0-9a-f]{64}", "$01" + std::string(64, 'a'));
             renameAndRepin();
         },
         6, "inflates to bytes with SHA-256"},
        {"a block that starts inside the deflated bytes of another",
         [&] {
             editIndex("compressedOffset=\"[1-9][0-9]*\"", "compressedOffset=\"100\"");
             renameAndRepin();
         },
         5, "does not follow the block before it"},
        {"a file digest that differs",
         [&] {
             editIndex("(path=\"data/small.txt\" size=\"5\" sha256=\")[0-9a-f]{64}",
                       "$01" + std::string(64, 'b'));
             renameAndRepin();
         },
         6, "the release ships 5 bytes"},
        {"an entry offset that differs",
         [&] {
             editIndex("dataOffset=\"[0-9]+\"", "dataOffset=\"1\"");
             renameAndRepin();
         },
         5, "the data at 1"},
        {"a file left out",
         [&] {
             editIndex("<file path=\"data/small.txt\"[^>]*/>\\s*", "");
             renameAndRepin();
         },
         5, "does not list 'data/small.txt'"},
        {"an index under a name without its digest",
         [&] {
             editIndex("size=\"5\"", "size=\"5\" ");
             RepinIndex(site_);
         },
         6, "a name for the digest"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove_all(site_);
        fs::copy(good, site_, fs::copy_options::recursive);
        test.breakSite();
        const ToolRun check = Check({}, new_);
        EXPECT_EQ(check.exitCode, test.exitCode) << check.output;
        EXPECT_NE(check.output.find(test.message), std::string::npos) << check.output;
    }
}

TEST_F(ReleaseTest, TheFileIndexOfASignedSiteIsSignedAndChecked) {
    WriteFile(new_ / "data/small.txt", "small");
    const std::string publicKey = MakeKey(dir_ / "site.key");
    ASSERT_EQ(Release({}, new_, {"--signing-key", (dir_ / "site.key").string()}).exitCode, 0);
    const fs::path index = ReadIndexPin(site_).file;
    EXPECT_EQ(index.parent_path().filename(), publicKey.substr(0, 16));
    EXPECT_TRUE(fs::exists(publish::SignatureFileOf(index)));
    ToolRun check = Check({}, new_, {"--public-key", publicKey});
    EXPECT_EQ(check.exitCode, 0) << check.output;

    // Other bytes under the old signature, pinned and signed again in the manifest.
    WriteFile(index, std::regex_replace(ReadFile(index), std::regex("</fileindex>"),
                                        "<!-- edited --></fileindex>"));
    RepinIndex(site_);
    const ToolRun sign =
        RunTool({"sign", "--signing-key", (dir_ / "site.key").string(),
                 (site_ / "version.xml").string()});
    ASSERT_EQ(sign.exitCode, 0) << sign.output;
    check = Check({}, new_, {"--public-key", publicKey});
    EXPECT_EQ(check.exitCode, 10) << check.output;
    EXPECT_NE(check.output.find("a repair with the update key refuses it"), std::string::npos)
        << check.output;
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
    EXPECT_TRUE(EntryBytes(Served("1.1.upd"), "data/big.bin") == big);
    EXPECT_TRUE(EntryBytes(Served("1.1.upd"), "data/login.dat") == newFirst.bytes + newLast.bytes);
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
            FlipByteAt(Served("1.1.upd"), test.damaged);
            RefreshItem("1.1.upd");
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
    // Each case adds one obstacle to a pair of directories that would otherwise release well. The
    // name with a space goes into old_ alone, since it matters only for a file that has to be
    // deleted.
    const Case cases[] = {
        {"a name Windows cannot hold", [&] { WriteFile(new_ / "a:b.txt", "x"); }, 3,
         "Windows file names"},
        {"a device name", [&] { WriteFile(new_ / "data/nul.txt", "x"); }, 3, "device"},
        {"names that differ only in case",
         [&] {
             // Two separate files need a file system that tells case apart; the players' Windows
             // would see one name.
             WriteFile(new_ / "Same.txt", "x");
             WriteFile(new_ / "same.txt", "y");
         },
         3, "differ only in case"},
        {"an index whose records do not fit",
         [&] {
             IndexedData pair = MakeIndexedData({Entry("abcd")});
             // One record of 20 bytes and 3 more make 23, which is no whole number of records.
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
             // Sets the length without writing the bytes. 0x100000000 is 4294967296, one more than
             // 32 bits can hold.
             fs::resize_file(new_ / "huge.dat", 0x100000000ull);
         },
         3, "4 GiB"},
        {"no new directory", [&] { fs::remove_all(new_); }, 3, "is no directory"},
        {"no launcherupdate.exe for a launcher change",
         [&] {
             // LVersion rises with the launcher, so the version rule is met and the missing
             // program is the remaining reason to refuse.
             WriteGameBasics(new_, "1.1", "2", "launcher 2");
             fs::remove(dir_ / "launcherupdate.exe");
         },
         3, "launcherupdate.exe"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Rebuilds everything, including the replacement program, because cases delete new_ or
        // that program and others leave files that would be refused again in the next case.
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
        // A refusal must come before the first write, so not even the site's directory may exist.
        EXPECT_FALSE(fs::exists(site_));
    }
}

TEST(CommandLine, WrongCommandLinesExitWithTwo) {
    // The first line has no arguments at all. The last two are settings without a source for the
    // key and settings with two sources, --key and --qd-ini. The paths need not exist, because the
    // expected code is 2 for usage and not 3 for bad input.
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
    // Asking for help is no mistake, so it ends with 0, before or after a command.
    EXPECT_EQ(RunTool({"--help"}).exitCode, 0);
    EXPECT_EQ(RunTool({"check", "--help"}).exitCode, 0);
}

// Gives one good file and two bad ones in a single run. The run ends with 3 and names both faults,
// but the good file is still written, so a bad file does not stop the others.
TEST(Settings, FilesTheLauncherWouldNotReadAreRefused) {
    TempDir dir;
    WriteFile(dir / "qd.ini", "[Setup]\nConfigScrambleKey=Other-key\n");
    WriteFile(dir / "Do.ini", "[Addr]\nUpdateVersionUrl1=http://h/version.xml\n");
    WriteFile(dir / "web.ini", "no section here\n");
    std::string areas = "<quenda>";
    // Counts from 0 to 32, which makes 33 areas, one above the limit of 32.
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
    // The written file must not be a plain copy of the input. A missing file would read as empty
    // and differ too, so this relies on the check above that it exists.
    EXPECT_NE(ReadFile(dir / "out/Do.ini"), ReadFile(dir / "Do.ini"));
}

} // namespace
} // namespace publish_test
