// Reading possibly scrambled files: the unscrambled copy, the probe, the four profile readers,
// the scramble-key setting and the XML variant.
#include "launcher/config/scrambled_file.h"

#include "launcher/config/settings_files.h"
#include "launcher/config/startup_title.h"
#include "tests/launcher/config/config_fixture.h"

#include <wx/log.h>
#include <wx/xml/xml.h>

#include <clocale>
#include <cstring>
#include <vector>

namespace {

using config_test::CopyOf;
using config_test::Scrambled;

// Follows stored files, plain or scrambled, until their values are read. A file without a section
// header is taken for scrambled and read through an unscrambled copy with .tmp added to its name;
// a plain one is read directly. The first tests call UnscrambleConfigFile alone, and the later
// ones go through the readers built around it, which differ in when they remove the copy. The XML
// reader tries the stored file first and turns to a copy when that does not parse. This text is
// the shared sample for the address file.
const std::string kDoIni = "[Addr]\n"
                           "ServerListUrl1=http://list.example/ServerList.xml\n"
                           "UpdateVersionUrl2=http://update.example/list/v.xml\n";

class ScrambledFileTest : public config_test::LauncherDirTest {};

TEST_F(ScrambledFileTest, CopyIsTheUnscrambledTextWithTextModeLineEnds) {
    const std::string plain = "[Addr]\nA=1\r\nB=\x01\xff\x0a\n";
    Write(L"Do.ini", Scrambled(plain));
    ASSERT_TRUE(UnscrambleConfigFile(Dir(), L"Do.ini", kDefaultConfigScrambleKey, L"Do.ini.tmp"));
    EXPECT_EQ(Read(L"Do.ini.tmp"), CopyOf(plain));
    // Spelled out so that the check does not rest on CopyOf alone. Each \n gains a \r even where
    // one stands already, so \r\n becomes \r\r\n, while the bytes 0x01 and 0xff pass unchanged.
    EXPECT_EQ(Read(L"Do.ini.tmp"), "[Addr]\r\nA=1\r\r\nB=\x01\xff\r\n\r\n");
    EXPECT_EQ(Read(L"Do.ini"), Scrambled(plain)); // the stored file is never rewritten
}

TEST_F(ScrambledFileTest, EmptyFileGivesAnEmptyCopyAndMissingFileNone) {
    Write(L"web.ini", "");
    // An empty file is a success with an empty copy. A missing one, below, is a failure and must
    // not leave an empty copy that looks like a real result.
    EXPECT_TRUE(UnscrambleConfigFile(Dir(), L"web.ini", kDefaultConfigScrambleKey, L"web.ini.tmp"));
    EXPECT_EQ(Read(L"web.ini.tmp"), "");

    EXPECT_FALSE(UnscrambleConfigFile(Dir(), L"Do.ini", kDefaultConfigScrambleKey, L"Do.ini.tmp"));
    EXPECT_FALSE(Exists(L"Do.ini.tmp"));
}

TEST_F(ScrambledFileTest, LeavesTheRuntimeLocaleAtC) {
    // Moves the locale away from C first; otherwise the final check would pass even if the call
    // never touched it.
    ASSERT_NE(std::setlocale(LC_ALL, "English_United States.1252"), nullptr);
    Write(L"Do.ini", Scrambled(kDoIni));
    ASSERT_TRUE(UnscrambleConfigFile(Dir(), L"Do.ini", kDefaultConfigScrambleKey, L"Do.ini.tmp"));
    // A null second argument only asks for the current locale and changes nothing.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

TEST_F(ScrambledFileTest, ScrambledFileThatCannotBeWrittenIsStillRead) {
    Write(L"Do.ini", Scrambled(kDoIni));
    // Another program holds the file open for reading and lets nobody write it.
    HANDLE holder = CreateFileW(Path(L"Do.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    DoIniAddresses addresses;
    LoadDoIni(Dir(), addresses);
    // Released before the checks, so that a failing one cannot leave the file locked.
    CloseHandle(holder);
    EXPECT_EQ(addresses.serverListUrl1, L"http://list.example/ServerList.xml");
    EXPECT_FALSE(Exists(L"Do.ini.tmp"));
}

TEST_F(ScrambledFileTest, ScrambledAndPlainFilesReadTheSameAndLeaveNoCopy) {
    for (const bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        Write(L"Do.ini", scrambled ? Scrambled(kDoIni) : kDoIni);
        DoIniAddresses addresses;
        // The sample has no ServerListUrl2, so this value must survive the load: an absent key
        // leaves what the caller had put there.
        addresses.serverListUrl2 = L"from qd.ini";
        LoadDoIni(Dir(), addresses);
        EXPECT_EQ(addresses.serverListUrl1, L"http://list.example/ServerList.xml");
        EXPECT_EQ(addresses.updateVersionUrl2, L"http://update.example/list/v.xml");
        EXPECT_EQ(addresses.serverListUrl2, L"from qd.ini");
        EXPECT_FALSE(Exists(L"Do.ini.tmp"));
    }
}

TEST_F(ScrambledFileTest, PlainFileIsNeverCopied) {
    // The title reader keeps a copy until RemoveCopy, so a copy made of a plain file would show.
    Write(L"web.ini", "[Setting]\nAppTitle=Plain title\n");
    StartupTitleReader reader(Dir());
    EXPECT_EQ(reader.Title(), L"Plain title");
    EXPECT_FALSE(Exists(L"web.ini.tmp"));
}

TEST_F(ScrambledFileTest, FileWithoutSectionHeaderIsTakenForScrambled) {
    // Read as scrambled, the empty file yields nothing; the plain text without a header would
    // be garbage after unscrambling. Either way the values keep their defaults.
    for (const std::string& content : {std::string(), std::string("ServerListUrl1=http://x/\n")}) {
        Write(L"Do.ini", content);
        DoIniAddresses addresses;
        addresses.serverListUrl1 = L"default";
        LoadDoIni(Dir(), addresses);
        EXPECT_EQ(addresses.serverListUrl1, L"default");
        EXPECT_FALSE(Exists(L"Do.ini.tmp"));
    }
}

TEST_F(ScrambledFileTest, KeySettingInQdIniReplacesTheBuiltInKey) {
    EXPECT_EQ(ReadConfigScrambleKey(Dir()), L"TiRamB771893dex4620");
    Write(L"qd.ini", "[Setup]\nConfigScrambleKey=Other-key\n");
    EXPECT_EQ(ReadConfigScrambleKey(Dir()), L"Other-key");

    // LoadDoIni is given only the directory, so it has to find the replacement key in qd.ini by
    // itself; with the built-in one the address would not come out.
    Write(L"Do.ini", Scrambled(kDoIni, "Other-key"));
    DoIniAddresses addresses;
    LoadDoIni(Dir(), addresses);
    EXPECT_EQ(addresses.serverListUrl1, L"http://list.example/ServerList.xml");
}

// One reader with or without its stored file, and whether a copy left by an earlier run is gone
// afterwards. storedName only prepares the files, so it has to match the file that reader opens.
struct LeftoverCase {
    const char* what;
    ScrambledFileReader reader;
    const wchar_t* storedName;
    bool storedFilePresent;
    bool leftoverRemoved;
};

TEST_F(ScrambledFileTest, LeftoverCopiesAreRemovedByTheRightReaders) {
    // With the stored file present, every reader clears the leftover. With it missing, only the
    // AddressFile reader does, and the other three leave it alone.
    const LeftoverCase cases[] = {
        {"Do.ini reader, file present", ScrambledFileReader::AddressFile, L"Do.ini", true, true},
        {"Do.ini reader, file missing", ScrambledFileReader::AddressFile, L"Do.ini", false, true},
        {"web.ini reader, file present", ScrambledFileReader::WebPageFile, L"web.ini", true, true},
        {"web.ini reader, file missing", ScrambledFileReader::WebPageFile, L"web.ini", false,
         false},
        {"start-up do.ini reader, file present", ScrambledFileReader::StartupAddressFile, L"Do.ini",
         true, true},
        {"start-up do.ini reader, file missing", ScrambledFileReader::StartupAddressFile, L"Do.ini",
         false, false},
        {"title reader, file present", ScrambledFileReader::WindowTitle, L"web.ini", true, true},
        {"title reader, file missing", ScrambledFileReader::WindowTitle, L"web.ini", false, false},
    };
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring stored = c.storedName;
        const std::wstring copy = stored + L".tmp";
        // Earlier rows may have left the same stored file, which would spoil a row that needs it
        // missing.
        DeleteFileW(Path(stored).c_str());
        if (c.storedFilePresent)
            Write(stored, "[Section]\nKey=plain\n");
        // The leftover holds another value than the stored file, so a reader that took the stale
        // copy would be caught by the value.
        Write(copy, "[Section]\nKey=left over\n");
        {
            // The block ends the reader's life before the leftover is looked for, so removal in
            // its destructor counts as well.
            ScrambledProfileFile file(Dir(), c.reader);
            // A leftover copy does not make up for a missing stored file: the reader reports that
            // it cannot read, and value keeps its default.
            EXPECT_EQ(file.CanRead(), c.storedFilePresent);
            wxString value = L"default";
            file.Read(L"Section", L"Key", value);
            EXPECT_EQ(value, c.storedFilePresent ? L"plain" : L"default");
        }
        EXPECT_EQ(Exists(copy), !c.leftoverRemoved);
        // Clears the copies that were meant to stay, so that each row starts alike.
        DeleteFileW(Path(copy).c_str());
    }
}

TEST_F(ScrambledFileTest, TitleComesFromTheCopyWhichStaysUntilTheWindowExists) {
    {
        StartupTitleReader reader(Dir());
        // With no web.ini the reader falls back to its built-in title.
        EXPECT_EQ(reader.Title(), L"Quenda游戏");
    }
    Write(L"web.ini", Scrambled("[Setting]\nAppTitle=Scrambled title\n"));
    StartupTitleReader reader(Dir());
    EXPECT_EQ(reader.Title(), L"Scrambled title");
    // The copy outlives the call to Title and goes when RemoveCopy is called.
    EXPECT_TRUE(Exists(L"web.ini.tmp"));
    reader.RemoveCopy();
    EXPECT_FALSE(Exists(L"web.ini.tmp"));
}

// The XML variant with a real parser standing in for the markup reader.
class ScrambledXmlTest : public ScrambledFileTest {
protected:
    // Runs the XML reader with a callback that loads the given path and reports whether it parsed.
    // The recorded paths show how many attempts were made and on which files; they are cleared
    // first, so a test can call this more than once.
    bool Parse() {
        parsedPaths_.clear();
        return ParseScrambledXmlFile(Dir(), L"ServerList.xml", [this](const wxString& fullPath) {
            parsedPaths_.push_back(fullPath);
            // The first attempt on a scrambled file is expected to fail, and wxWidgets would log
            // an error for it.
            wxLogNull quiet;
            return document_.Load(fullPath);
        });
    }
    wxXmlDocument document_;
    std::vector<wxString> parsedPaths_;
};

const std::string kServerList = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<quenda>\n  <area pid=\"1\" name=\"A\"/>\n</quenda>\n";

TEST_F(ScrambledXmlTest, PlainFileParsesDirectly) {
    Write(L"ServerList.xml", kServerList);
    ASSERT_TRUE(Parse());
    // A single attempt, on the stored file: it parsed, so no copy was needed.
    EXPECT_EQ(parsedPaths_.size(), 1u);
    EXPECT_EQ(document_.GetRoot()->GetName(), L"quenda");
    EXPECT_FALSE(Exists(L"ServerList.xml.tmp"));
}

TEST_F(ScrambledXmlTest, ScrambledFileParsesThroughItsCopyWhichIsRemoved) {
    Write(L"ServerList.xml", Scrambled(kServerList));
    // This leftover is not XML, so the parse can only succeed if a fresh copy replaces it.
    Write(L"ServerList.xml.tmp", "left over");
    ASSERT_TRUE(Parse());
    // The attempt on the stored file fails, and the second goes to the copy. ASSERT protects the
    // index in the next line.
    ASSERT_EQ(parsedPaths_.size(), 2u);
    EXPECT_EQ(parsedPaths_[1], Dir() + L"ServerList.xml.tmp");
    EXPECT_EQ(document_.GetRoot()->GetName(), L"quenda");
    EXPECT_FALSE(Exists(L"ServerList.xml.tmp"));
}

TEST_F(ScrambledXmlTest, UnreadableFileFailsAndKeepsItsCopy) {
    // This text is not XML and does not become XML by unscrambling, so both attempts fail.
    Write(L"ServerList.xml", "neither XML nor scrambled XML");
    EXPECT_FALSE(Parse());
    // After a failure the copy stays, unlike after a successful parse.
    EXPECT_TRUE(Exists(L"ServerList.xml.tmp"));

    // The copy from above may still be there, yet without the stored file the result must again be
    // a failure.
    DeleteFileW(Path(L"ServerList.xml").c_str());
    EXPECT_FALSE(Parse());
}

} // namespace
