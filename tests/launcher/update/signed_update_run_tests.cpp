// Signed update sites as the launcher meets them: the launcher window with its update thread and
// the real LiveUpdate.dll in a staged directory whose qd.ini holds the update key, against a
// loopback server that serves a signed site, whole or changed in one place.
#include <gtest/gtest.h>

// winsock2.h (the server's) must come before windows.h.
#include "tests/support/http_server.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/config/version_config.h"
#include "launcher/run_log.h"
#include "common/update_signature.h"
#include "tests/launcher/launcher_window_child.h"
#include "tests/launcher/update/update_test_support.h"
#include "tests/support/test_support.h"

namespace {

using test::LauncherWindowChild;
using update_test::Md5Of;

// A key pair from a fixed seed: the same in the parent and in the staged child.
struct KeyPair {
    update_signature::PublicKey publicKey = {};
    update_signature::SecretKey secretKey = {};

    explicit KeyPair(uint8_t seedByte) {
        std::array<uint8_t, 32> seed;
        seed.fill(seedByte);
        EXPECT_TRUE(update_signature::KeyPairFromSeed(seed, &publicKey, &secretKey));
    }
    std::string PublicText() const {
        return update_signature::ToHex(publicKey.data(), publicKey.size());
    }
    std::string SignatureOf(const std::string& bytes) const {
        update_signature::Signature signature = {};
        EXPECT_TRUE(update_signature::Sign(bytes, secretKey, &signature));
        return update_signature::ToHex(signature.data(), signature.size()) + "\n";
    }
};

const KeyPair& PublisherKey() {
    static const KeyPair key(0x11);
    return key;
}

const KeyPair& OtherKey() {
    static const KeyPair key(0x22);
    return key;
}

std::string PackageWithNewA() { return test::ZipBytes({{"a.txt", "new a"}}); }

// Letters that deflate cannot shrink much.
std::string NoiseText(size_t size) {
    std::string text;
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('a' + (state >> 16) % 26);
    }
    return text;
}

std::string FlipMiddleByte(std::string bytes) {
    bytes[bytes.size() / 2] ^= 1;
    return bytes;
}

std::string Sha256Of(const std::string& bytes) {
    update_signature::Sha256 digest;
    digest.Add(bytes.data(), bytes.size());
    return digest.FinishHex();
}

// The expiry text of a manifest valid for seconds more (negative: expired that long ago).
std::string ExpiryIn(int64_t seconds) {
    return update_signature::FormatUtcTime(static_cast<int64_t>(time(nullptr)) + seconds);
}

// A signed list of the step's package with the given root and item attributes.
std::string ListWith(const std::string& rootAttributes, const std::string& itemAttributes) {
    return "<list" + rootAttributes + "><item name=\"p2.upd\" local=\"temp\" url=\"pkg/p2.upd\"" +
           itemAttributes + "/></list>";
}

// The pin of a list in the manifest's "files" element, as the publisher writes it.
std::string PinOf(const std::string& list) {
    return " size=\"" + std::to_string(list.size()) + "\" sha256=\"" + Sha256Of(list) + "\"";
}

// The site as the publisher signs it: a manifest whose step 2 names a package list, pinned, the
// list with the package and its digests and size, and a signature beside the manifest and the
// list. A list served with ServeList is pinned again by a manifest signed anew, as the publisher
// does; one served by the server alone is not.
struct SignedSite {
    test::HttpServer server;
    std::string manifest;
    std::string list;
    std::string package = PackageWithNewA();
    std::string manifestVersion = "2";
    std::string lversion = "1";
    std::string expires = ExpiryIn(30 * 86400);
    bool hashed = true;

    std::string ManifestUrl() const { return test::Narrow(server.Url("/v/manifest.xml")); }
    std::string ListUrl() const { return test::Narrow(server.Url("/v/lists/2.xml")); }
    std::string PackageUrl() const { return test::Narrow(server.Url("/v/pkg/p2.upd")); }

    // Builds and serves the signed site; a case then changes what it serves.
    bool Start() {
        if (!server.Start())
            return false;
        ServeList(ListWith(" version=\"2\"", hashed ? ItemDigests() : std::string()));
        server.Serve("/v/pkg/p2.upd", package);
        return true;
    }
    // The package's item attributes as the publisher writes them.
    std::string ItemDigests() const {
        return " size=\"" + std::to_string(package.size()) + "\" hash=\"" + Md5Of(package) +
               "\" sha256=\"" + Sha256Of(package) + "\"";
    }
    // The manifest naming the list with pin as its "files" attributes besides the address.
    std::string ManifestPinning(const std::string& pin) const {
        return "<update ordered=\"1\" expires=\"" + expires +
               "\"><Launcherpatch><version value=\"" + lversion +
               "\"/></Launcherpatch><patch><version value=\"" + manifestVersion +
               "\"/><files url=\"" + ListUrl() + "\"" + pin + "/></patch></update>";
    }
    // Serves a manifest or a list, signed by the publisher.
    void ServeManifest(const std::string& text) {
        manifest = text;
        server.Serve("/v/manifest.xml", manifest);
        server.Serve("/v/manifest.xml.sig", PublisherKey().SignatureOf(manifest));
    }
    void ServeList(const std::string& text) {
        list = text;
        server.Serve("/v/lists/2.xml", list);
        server.Serve("/v/lists/2.xml.sig", PublisherKey().SignatureOf(list));
        ServeManifest(ManifestPinning(PinOf(list)));
    }

    // The launcher directory: module, settings, version.ini at version, the service files.
    // olderModule: LiveUpdate.dll is a module from before the capabilities export, in front of
    // the current one.
    void Stage(const test::TempDir& dir, const std::string& version, const std::string& updateKey,
               const std::string& installedLVersion = "1", bool olderModule = false) const {
        const std::wstring module = test::PatchModuleFile();
        if (olderModule) {
            ASSERT_TRUE(CopyFileW(module.c_str(), (dir / L"LiveUpdateCurrent.dll").c_str(), FALSE));
            ASSERT_TRUE(CopyFileW(
                test::BuildFile(L"tests\\launcher\\update\\module_before_capabilities.dll").c_str(),
                (dir / L"LiveUpdate.dll").c_str(), FALSE));
        } else {
            ASSERT_TRUE(CopyFileW(module.c_str(), (dir / L"LiveUpdate.dll").c_str(), FALSE));
        }
        ASSERT_TRUE(test::WriteFileBytes(dir / L"Do.ini",
                                         "[Addr]\r\nUpdateVersionUrl1=" + ManifestUrl() + "\r\n"));
        ASSERT_TRUE(test::WriteFileBytes(
            dir / L"version.ini",
            "[Version]\r\nVersion=" + version + "\r\nLVersion=" + installedLVersion + "\r\n"));
        if (!updateKey.empty()) {
            ASSERT_TRUE(test::WriteFileBytes(
                dir / L"qd.ini", "[Setup]\r\nUpdatePublicKey=" + updateKey + "\r\n"));
        }
        ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.exe", "service"));
        ASSERT_TRUE(test::WriteFileBytes(dir / L"vuRuze.dll", "service library"));
        ASSERT_TRUE(test::WriteFileBytes(dir / L"a.txt", "old a"));
    }
};

// How many lines of text contain part.
int LinesWith(const std::string& text, const std::string& part) {
    int count = 0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (text.substr(begin, end - begin).find(part) != std::string::npos)
            ++count;
        begin = end + 1;
    }
    return count;
}

// In the staged child: the launcher with its update thread until the update has ended (an
// installed site, with lversion recorded when given) or the run log names a refusal; then the
// launcher closes.
void RunLauncherUntil(bool expectRefusal, const char* lversion = nullptr, DWORD waitMs = 60000) {
    // A refused update file fails its step with the module's download box, which would wait for
    // a player.
    SetEnvironmentVariableW(L"LAUNCHER_MESSAGEBOX_LOG",
                            (test::ProgramDirectory() + L"boxes.log").c_str());
    LauncherWindowChild child;
    child.window().StartUpdateThread();
    ASSERT_TRUE(child.PumpUntilPrepared());
    const std::wstring runLog = test::ProgramDirectory() + L"run.log";
    if (expectRefusal) {
        EXPECT_TRUE(child.PumpUntil(
            [&] { return update_test::ReadAll(runLog).find("update refused") != std::string::npos; },
            waitMs));
    } else {
        EXPECT_TRUE(child.PumpUntil(
            [&] {
                return VersionConfig::Instance().version == "2" && !child.window().needUpdate &&
                       (lversion == nullptr || VersionConfig::Instance().lVersion == lversion);
            },
            60000));
    }
    EXPECT_TRUE(child.window().FinishUpdateThread());
    // The thread's records reach the file from the UI thread, which this is.
    RunLogFlushPending();
}

TEST(SignedUpdateRun, ASignedSiteInstallsWithTheKey) {
    SignedSite site;
    ASSERT_TRUE(site.Start());
    if (test::RanStaged(
            [&](const test::TempDir& dir) { site.Stage(dir, "1", PublisherKey().PublicText()); },
            [&](const test::TempDir& dir) {
                EXPECT_EQ(update_test::ReadAll(dir / L"a.txt"), "new a");
                EXPECT_NE(update_test::ReadAll(dir / L"version.ini").find("Version=2"),
                          std::string::npos);
                const std::string log = update_test::ReadAll(dir / L"run.log");
                EXPECT_EQ(log.find("update refused"), std::string::npos) << log;
                EXPECT_EQ(log.find("updates are unsigned"), std::string::npos) << log;
            }))
        return;
    RunLauncherUntil(/*expectRefusal=*/false);
}

TEST(SignedUpdateRun, ASignedLauncherStepInstallsWithTheKey) {
    // The launcher step's list is bound to the step by its LVersion, as the publisher signs it.
    SignedSite site;
    ASSERT_TRUE(site.Start());
    const std::string launcherList = test::Narrow(site.server.Url("/v/lists/launcher-2.xml"));
    const std::string package = test::ZipBytes({{"b.txt", "launcher step"}});
    const std::string list = "<list version=\"2\"><item name=\"launcher-2.upd\" local=\"temp\" "
                             "url=\"pkg/launcher-2.upd\" size=\"" +
                             std::to_string(package.size()) + "\" hash=\"" + Md5Of(package) +
                             "\" sha256=\"" + Sha256Of(package) + "\"/></list>";
    site.ServeManifest("<update ordered=\"1\" expires=\"" + site.expires +
                       "\"><patch><version value=\"2\"/><files url=\"" + site.ListUrl() + "\"" +
                       PinOf(site.list) + "/></patch><Launcherpatch><version value=\"2\"/><files url=\"" +
                       launcherList + "\"" + PinOf(list) + "/></Launcherpatch></update>");
    site.server.Serve("/v/lists/launcher-2.xml", list);
    site.server.Serve("/v/lists/launcher-2.xml.sig", PublisherKey().SignatureOf(list));
    site.server.Serve("/v/pkg/launcher-2.upd", package);
    if (test::RanStaged(
            [&](const test::TempDir& dir) { site.Stage(dir, "2", PublisherKey().PublicText()); },
            [&](const test::TempDir& dir) {
                EXPECT_EQ(update_test::ReadAll(dir / L"b.txt"), "launcher step");
                EXPECT_NE(update_test::ReadAll(dir / L"version.ini").find("LVersion=2"),
                          std::string::npos);
                const std::string log = update_test::ReadAll(dir / L"run.log");
                EXPECT_EQ(log.find("update refused"), std::string::npos) << log;
            }))
        return;
    RunLauncherUntil(/*expectRefusal=*/false, "2");
}

TEST(SignedUpdateRun, WithoutAKeyAnUnsignedSiteInstallsAsBeforeAndTheRunLogSaysSoOnce) {
    SignedSite site;
    site.hashed = false; // an unsigned site may leave its items unverified
    ASSERT_TRUE(site.Start());
    site.server.Fail("/v/manifest.xml.sig", test::HttpFault::NotFound);
    site.server.Fail("/v/lists/2.xml.sig", test::HttpFault::NotFound);
    if (test::RanStaged([&](const test::TempDir& dir) { site.Stage(dir, "1", ""); },
                        [&](const test::TempDir& dir) {
                            EXPECT_EQ(update_test::ReadAll(dir / L"a.txt"), "new a");
                            const std::string log = update_test::ReadAll(dir / L"run.log");
                            EXPECT_EQ(LinesWith(log, "updates are unsigned"), 1) << log;
                            EXPECT_EQ(site.server.RequestCount("/v/manifest.xml.sig"), 0);
                        }))
        return;
    RunLauncherUntil(/*expectRefusal=*/false);
}

// One change to the signed site, and what the run log must then say. Nothing of the site is
// installed, the version stays, and what the refused document names is never fetched.
struct TamperCase {
    const char* name;
    std::function<void(SignedSite&)> change;
    const char* installedVersion = "1";
    // The refused address (a function of the site) and the reason's words.
    std::function<std::string(const SignedSite&)> refusedAddress;
    const char* reason;
    // Paths the launcher must never ask for once it refuses.
    std::vector<std::string> neverFetched;
    // The installed LVersion, and qd.ini's update key (null: the publisher's).
    const char* installedLVersion = "1";
    const char* updateKey = nullptr;
    bool olderModule = false;
    // What else must hold afterwards, and how long the refusal may take.
    std::function<void(const SignedSite&)> alsoCheck = nullptr;
    DWORD waitMs = 60000;
};

void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class SignedUpdateTampering : public ::testing::TestWithParam<TamperCase> {};

TEST_P(SignedUpdateTampering, InstallsNothingAndTheRunLogSaysWhy) {
    const TamperCase& c = GetParam();
    SignedSite site;
    ASSERT_TRUE(site.Start());
    c.change(site);
    if (test::RanStaged(
            [&](const test::TempDir& dir) {
                site.Stage(dir, c.installedVersion,
                           c.updateKey != nullptr ? c.updateKey : PublisherKey().PublicText(),
                           c.installedLVersion, c.olderModule);
            },
            [&](const test::TempDir& dir) {
                EXPECT_EQ(update_test::ReadAll(dir / L"a.txt"), "old a");
                EXPECT_NE(update_test::ReadAll(dir / L"version.ini")
                              .find(std::string("Version=") + c.installedVersion + "\r"),
                          std::string::npos);
                EXPECT_FALSE(test::FileExists(dir / L"temp\\p2.upd"));
                const std::string log = update_test::ReadAll(dir / L"run.log");
                EXPECT_NE(log.find("update refused: " + c.refusedAddress(site) + ": "),
                          std::string::npos)
                    << log;
                EXPECT_NE(log.find(c.reason), std::string::npos) << log;
                for (const std::string& path : c.neverFetched)
                    EXPECT_EQ(site.server.RequestCount(path), 0) << path;
                if (c.alsoCheck)
                    c.alsoCheck(site);
            }))
        return;
    RunLauncherUntil(/*expectRefusal=*/true, nullptr, c.waitMs);
}

const auto kManifest = [](const SignedSite& s) { return s.ManifestUrl(); };
const auto kList = [](const SignedSite& s) { return s.ListUrl(); };
const auto kPackage = [](const SignedSite& s) { return s.PackageUrl(); };
const auto kModule = [](const SignedSite&) { return std::string("LiveUpdate.dll"); };

// A signed manifest as the publisher writes it, with one root attribute changed.
void ServeManifestWithRoot(SignedSite& s, const std::string& from, const std::string& to) {
    std::string text = s.manifest;
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    s.ServeManifest(text.replace(at, from.size(), to));
}

// text with depth elements nested inside each other, each inside the one before, put just inside
// its root element (whose start tag ends at the first '>').
std::string NestedInside(const std::string& text, int depth) {
    std::string nested;
    for (int i = 0; i < depth; ++i)
        nested += "<deep>";
    for (int i = 0; i < depth; ++i)
        nested += "</deep>";
    std::string result = text;
    return result.insert(result.find('>') + 1, nested);
}

// Bytes of a document padded past the module's limit for documents.
std::string PastTheDocumentLimit(const std::string& document) {
    return document + "<!--" + std::string(update_signature::kMaxDocumentBytes, ' ') + "-->";
}

INSTANTIATE_TEST_SUITE_P(
    SignedUpdateRun, SignedUpdateTampering,
    ::testing::Values(
        TamperCase{"manifestByteChanged",
                   [](SignedSite& s) {
                       s.server.Serve("/v/manifest.xml", FlipMiddleByte(s.manifest));
                   },
                   "1", kManifest, "does not verify", {"/v/lists/2.xml", "/v/pkg/p2.upd"}},
        // The list's bytes are not those the signed manifest pins: refused before its own
        // signature is even fetched.
        TamperCase{"listByteChanged",
                   [](SignedSite& s) { s.server.Serve("/v/lists/2.xml", FlipMiddleByte(s.list)); },
                   "1", kList, "differs from the one the manifest pins",
                   {"/v/lists/2.xml.sig", "/v/pkg/p2.upd"}},
        // Another list of the same Version, signed with the same key (one the publisher
        // replaced): only the manifest's pin tells them apart.
        TamperCase{"swappedListOfTheSameVersion",
                   [](SignedSite& s) {
                       // Of the same size: only the digest tells.
                       std::string other = s.list;
                       other.replace(other.find("pkg/p2.upd"), 10, "pkg/p3.upd");
                       s.server.Serve("/v/pkg/p3.upd", s.package);
                       s.server.Serve("/v/lists/2.xml", other);
                       s.server.Serve("/v/lists/2.xml.sig", PublisherKey().SignatureOf(other));
                   },
                   "1", kList, "differs from the one the manifest pins",
                   {"/v/lists/2.xml.sig", "/v/pkg/p2.upd", "/v/pkg/p3.upd"}},
        TamperCase{"listNotPinned",
                   [](SignedSite& s) { s.ServeManifest(s.ManifestPinning("")); }, "1", kList,
                   "the manifest pins no size and SHA-256 digest for the list",
                   {"/v/lists/2.xml", "/v/pkg/p2.upd"}},
        TamperCase{"listPinnedBySizeOnly",
                   [](SignedSite& s) {
                       s.ServeManifest(s.ManifestPinning(" size=\"" +
                                                         std::to_string(s.list.size()) + "\""));
                   },
                   "1", kList, "the manifest's pin of the list is not a size and a SHA-256",
                   {"/v/lists/2.xml", "/v/pkg/p2.upd"}},
        TamperCase{"packageByteChanged",
                   [](SignedSite& s) {
                       s.server.Serve("/v/pkg/p2.upd", FlipMiddleByte(s.package));
                   },
                   "1", kPackage, "differs from the signed", {}},
        TamperCase{"manifestSignatureMissing",
                   [](SignedSite& s) {
                       s.server.Fail("/v/manifest.xml.sig", test::HttpFault::NotFound);
                   },
                   "1", kManifest, "could not be downloaded", {"/v/lists/2.xml", "/v/pkg/p2.upd"}},
        TamperCase{"listSignatureMissing",
                   [](SignedSite& s) {
                       s.server.Fail("/v/lists/2.xml.sig", test::HttpFault::NotFound);
                   },
                   "1", kList, "could not be downloaded", {"/v/pkg/p2.upd"}},
        TamperCase{"signedByAnotherKey",
                   [](SignedSite& s) {
                       s.server.Serve("/v/manifest.xml.sig", OtherKey().SignatureOf(s.manifest));
                       s.server.Serve("/v/lists/2.xml.sig", OtherKey().SignatureOf(s.list));
                   },
                   "1", kManifest, "does not verify", {"/v/lists/2.xml", "/v/pkg/p2.upd"}},
        TamperCase{"itemWithoutDigest",
                   [](SignedSite& s) {
                       s.ServeList(ListWith(" version=\"2\"", " size=\"" +
                                                              std::to_string(s.package.size()) +
                                                              "\" sha256=\"" +
                                                              Sha256Of(s.package) + "\""));
                   },
                   "1", kPackage, "carries no MD5 digest", {"/v/pkg/p2.upd"}},
        // The signed list of step 1 served as step 2's.
        TamperCase{"listOfAnotherStep",
                   [](SignedSite& s) {
                       s.ServeList(ListWith(" version=\"1\"", " hash=\"" + Md5Of(s.package) +
                                                              "\" sha256=\"" +
                                                              Sha256Of(s.package) + "\""));
                   },
                   "1", kList, "belongs to Version", {"/v/pkg/p2.upd"}},
        // The installed game is at 3; an old signed manifest for 2 is played back to it.
        TamperCase{"olderSignedManifestReplayed", [](SignedSite&) {}, "3", kManifest,
                   "older than the installed Version", {"/v/lists/2.xml", "/v/pkg/p2.upd"}},
        // The installed launcher part is at LVersion 2; a manifest of LVersion 1 is played back.
        TamperCase{"olderSignedLVersionReplayed", [](SignedSite&) {}, "1", kManifest,
                   "older than the installed LVersion", {"/v/lists/2.xml", "/v/pkg/p2.upd"}, "2"},
        // qd.ini has a key the module cannot take: it updates nothing, not even unsigned.
        TamperCase{"moduleDoesNotConfirmTheKey", [](SignedSite&) {}, "1", kModule,
                   "did not confirm the update key",
                   {"/v/manifest.xml", "/v/lists/2.xml", "/v/pkg/p2.upd"}, "1",
                   "not-a-key"},
        // A module from before the capabilities export accepts the key and would check
        // signatures, but cannot show that it checks what this launcher requires.
        TamperCase{"olderModule", [](SignedSite&) {}, "1", kModule,
                   "cannot show that it checks signed sites",
                   {"/v/manifest.xml", "/v/lists/2.xml", "/v/pkg/p2.upd"}, "1", nullptr, true},
        TamperCase{"itemWithoutSize",
                   [](SignedSite& s) {
                       s.ServeList(ListWith(" version=\"2\"", " hash=\"" + Md5Of(s.package) +
                                                              "\" sha256=\"" +
                                                              Sha256Of(s.package) + "\""));
                   },
                   "1", kPackage, "carries no size in bytes", {"/v/pkg/p2.upd"}},
        // The package served 200 MB longer than listed, announced and not: the transfer stops at
        // the listed size, far before the rest is sent.
        TamperCase{"packageLongerThanListed",
                   [](SignedSite& s) {
                       s.server.Serve("/v/pkg/p2.upd", s.package + std::string(200u << 20, 'x'));
                   },
                   "1", kPackage, "its listed size", {}, "1", nullptr, false,
                   [](const SignedSite& s) {
                       EXPECT_LT(s.server.BodyBytesSent("/v/pkg/p2.upd"), 32u << 20);
                   }},
        TamperCase{"packageLongerThanListedWithoutALength",
                   [](SignedSite& s) {
                       s.server.Serve("/v/pkg/p2.upd", s.package + std::string(200u << 20, 'x'),
                                      false);
                   },
                   "1", kPackage, "its listed size", {}, "1", nullptr, false,
                   [](const SignedSite& s) {
                       EXPECT_LT(s.server.BodyBytesSent("/v/pkg/p2.upd"), 32u << 20);
                   }},
        // A server that trickles the package never stalls, but the transfer ends at the
        // deadline its listed size gives (a minute and a second for a small file).
        TamperCase{"packageTrickled",
                   [](SignedSite& s) {
                       // Longer than a minute's trickle.
                       s.package = test::ZipBytes({{"a.txt", NoiseText(1000)}});
                       s.server.Serve("/v/pkg/p2.upd", s.package);
                       s.ServeList(ListWith(" version=\"2\"", s.ItemDigests()));
                       s.server.Fail("/v/pkg/p2.upd", test::HttpFault::Trickle);
                   },
                   "1", kPackage, "did not arrive within 61 s", {}, "1", nullptr, false,
                   [](const SignedSite& s) {
                       EXPECT_LT(s.server.BodyBytesSent("/v/pkg/p2.upd"), s.package.size());
                   },
                   150000},
        TamperCase{"manifestExpired",
                   [](SignedSite& s) {
                       ServeManifestWithRoot(s, s.expires, ExpiryIn(-2 * 86400));
                   },
                   "1", kManifest, "the manifest expired at", {"/v/lists/2.xml", "/v/pkg/p2.upd"}},
        TamperCase{"manifestWithoutExpiry",
                   [](SignedSite& s) {
                       ServeManifestWithRoot(s, " expires=\"" + s.expires + "\"", "");
                   },
                   "1", kManifest, "carries no valid expiry", {"/v/lists/2.xml", "/v/pkg/p2.upd"}},
        // Without the step's version any signed list of the site could stand for any step.
        TamperCase{"listWithoutVersion",
                   [](SignedSite& s) {
                       s.ServeList(ListWith("", " hash=\"" + Md5Of(s.package) + "\" sha256=\"" +
                                                    Sha256Of(s.package) + "\""));
                   },
                   "1", kList, "names no step version", {"/v/pkg/p2.upd"}},
        TamperCase{"itemWithoutSha256",
                   [](SignedSite& s) {
                       s.ServeList(ListWith(" version=\"2\"", " size=\"" +
                                                              std::to_string(s.package.size()) +
                                                              "\" hash=\"" + Md5Of(s.package) +
                                                              "\""));
                   },
                   "1", kPackage, "carries no SHA-256 digest", {"/v/pkg/p2.upd"}},
        // Other bytes with the same MD5 digest, as a collision would give: only SHA-256 tells.
        TamperCase{"sha256DiffersWhileTheMd5Matches",
                   [](SignedSite& s) {
                       s.ServeList(ListWith(" version=\"2\"", " size=\"" +
                                                              std::to_string(s.package.size()) +
                                                              "\" hash=\"" + Md5Of(s.package) +
                                                              "\" sha256=\"" +
                                                              Sha256Of("other bytes") + "\""));
                   },
                   "1", kPackage, "SHA-256 digest", {}},
        // A manifest announced larger than documents may be, and a list that grows past it
        // without an announced length: refused before they are read whole.
        TamperCase{"manifestLargerThanADocument",
                   [](SignedSite& s) {
                       s.server.Serve("/v/manifest.xml", PastTheDocumentLimit(s.manifest));
                   },
                   "1", kManifest, "larger than 4194304 bytes",
                   {"/v/manifest.xml.sig", "/v/lists/2.xml", "/v/pkg/p2.upd"}},
        TamperCase{"listLargerThanADocumentWithoutALength",
                   [](SignedSite& s) {
                       s.server.Serve("/v/lists/2.xml", PastTheDocumentLimit(s.list), false);
                   },
                   "1", kList, "bytes, the size the manifest pins",
                   {"/v/lists/2.xml.sig", "/v/pkg/p2.upd"}},
        // Signed documents nested past the readers' limit: refused before wxWidgets parses them.
        TamperCase{"manifestNestedTooDeep",
                   [](SignedSite& s) { s.ServeManifest(NestedInside(s.manifest, 100000)); },
                   "1", kManifest, "the document nests elements deeper than 256 levels",
                   {"/v/lists/2.xml", "/v/pkg/p2.upd"}},
        TamperCase{"listNestedTooDeep",
                   [](SignedSite& s) { s.ServeList(NestedInside(s.list, 300)); }, "1", kList,
                   "the document nests elements deeper than 256 levels", {"/v/pkg/p2.upd"}},
        TamperCase{"signatureLargerThanASignatureFile",
                   [](SignedSite& s) {
                       s.server.Serve("/v/manifest.xml.sig",
                                      PublisherKey().SignatureOf(s.manifest) +
                                          std::string(update_signature::kMaxSignatureFileBytes, ' '));
                   },
                   "1", kManifest, "larger than 1024 bytes", {"/v/lists/2.xml", "/v/pkg/p2.upd"}}),
    [](const ::testing::TestParamInfo<TamperCase>& info) { return std::string(info.param.name); });

} // namespace
