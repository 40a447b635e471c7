// publish: the publisher's tool for the launcher's update sites and settings files.
//
//   publish release   write an update site from an old and a new game directory
//   publish check     read a site back as the launcher will and play the update
//   publish settings  scramble Do.ini, web.ini and the server list with qd.ini's key
//   publish key       make the key pair that signs update sites
//   publish sign      sign a manifest or package list changed by hand
//   publish compare   whether an installed game directory equals the release it should be
//
// Exit codes are those of report.h: 0 done, 2 a wrong command line, 3 and above a refused input
// or site (see --help).
#include "tools/publish/check.h"
#include "tools/publish/game_compare.h"
#include "tools/publish/game_tree.h"
#include "tools/publish/release.h"
#include "tools/publish/report.h"
#include "tools/publish/settings.h"
#include "tools/publish/signing.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace publish {
namespace {

// Turns a command line into one call of the publisher's release, check, settings, key, sign or
// compare work, and that work's outcome into the exit code. Main picks the command by the first
// argument; the command's function builds a map of option rules that write straight into its local
// variables, lets ParseCommand run the arguments through it, and then checks what was left out or
// contradicts. Release, Check and Settings hand a filled options struct to a Run function, while
// Key, Sign and Compare do their steps here. Wrong command lines end through Usage, before a
// Report exists; later problems are collected in a Report, whose exit code is returned. Exceptions
// derived from std::exception end in main with kExitInternal.
const char kOverview[] =
    "usage: publish COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  release   write an update site from an old and a new game directory\n"
    "  check     read a site back as the launcher will, and play the update on the old\n"
    "            directory and as a fresh installation\n"
    "  settings  scramble Do.ini, web.ini and the server list with qd.ini's key\n"
    "  key       make the key pair that signs update sites\n"
    "  sign      sign a manifest or package list changed by hand\n"
    "  compare   whether an installed game directory equals the release it should be\n"
    "\n"
    "publish COMMAND --help describes a command.\n"
    "\n"
    "Exit codes: 0 done, 1 a fault of the tool, 2 a wrong command line, 3 a missing, unreadable\n"
    "or refused input, 4 versions out of the launcher's order, 5 a manifest, list, address or\n"
    "package that is wrong or missing, 6 a digest or size that does not match (also a list or\n"
    "package served under a name without the digest of its bytes), 7 an item name or ZIP entry\n"
    "that leads out of the game directory, 8 a played update that does not give the new\n"
    "directory, 9 output that cannot be written, 10 a signature that is missing or does not\n"
    "verify, or an item without a digest on a signed site.\n";

// The default of 30 days and the limit of 366 are typed out here, while the code takes them from
// constants; a change of kMaxValidDays or of the default must be carried into the help texts and
// the --valid-days messages by hand.
const char kReleaseHelp[] =
    "usage: publish release --new DIR --site DIR --url URL [--old DIR] [OPTIONS]\n"
    "\n"
    "Writes the update site SITE (served as static files at URL) that brings the players of\n"
    "the game in --old, and fresh installations, to the game in --new:\n"
    "  version.xml            the manifest (give its address, URL/version.xml, to the launcher's\n"
    "                         Do.ini as UpdateVersionUrl1)\n"
    "  lists/VERSION-D.xml    the step's package list; lists/base-VERSION-D.xml, the base's;\n"
    "                         lists/launcher-LVERSION-D.xml, the launcher step's (signed: in\n"
    "                         lists/K/, K the key's first 16 hexadecimal digits)\n"
    "  packages/*-D.upd, .tre the packages, with MD5 and SHA-256 digests and size in their lists\n"
    "  nginx-cache.conf       the cache headers for nginx (include it in the site's location)\n"
    "D is the first 16 hexadecimal digits of the file's SHA-256: a name never gets other bytes,\n"
    "only version.xml and its signature change in place.\n"
    "An existing site in SITE is extended: its steps stay (their lists and packages named by\n"
    "their digests where they were not), the base and launcher step are replaced. Without --old\n"
    "only the base and the launcher step are written.\n"
    "\n"
    "Options:\n"
    "  --old DIR             the game the players have\n"
    "  --new DIR             the game to bring\n"
    "  --site DIR            where the site is written\n"
    "  --url URL             the address SITE is served at (package lists are fetched by it)\n"
    "  --version V           the new Version (default: DIR/version.ini of --new)\n"
    "  --lversion LV         the new LVersion (default: version.ini of --new)\n"
    "  --old-version V       the old Version (default: version.ini of --old)\n"
    "  --old-lversion LV     the old LVersion (default: version.ini of --old)\n"
    "  --updater FILE        launcherupdate.exe for the launcher step (default: the new\n"
    "                        directory's)\n"
    "  --launcher-file NAME  one more file of the launcher, shipped by the launcher step only\n"
    "                        (always: launcher.exe, LiveUpdate.dll, bt.dat)\n"
    "  --exclude PATTERN     leave out matching relative paths ('*' within a name, 'dir/' for a\n"
    "                        directory); always left out: the files the launcher writes\n"
    "  --force               accept versions out of the launcher's order (the manifest is then\n"
    "                        not marked as ordered, so launchers cannot refuse old ones)\n"
    "  --signing-key FILE    sign version.xml and every package list it names with the private\n"
    "                        key FILE (publish key): NAME.sig beside each\n"
    "  --valid-days N        the signed manifest expires N days from now (default 30, at most\n"
    "                        366); launchers with the key refuse it afterwards, so sign it\n"
    "                        again before then (publish sign)\n"
    "  --rotate-key          a planned key change: accept a --signing-key that the site is not\n"
    "                        signed with, or a shipped qd.ini whose UpdatePublicKey differs\n"
    "                        from it (otherwise both are refused; so is an unsigned release\n"
    "                        whose qd.ini brings a key)\n"
    "  --ship-qd-ini         let the step ship a changed qd.ini: it replaces every player's,\n"
    "                        their server pick included (otherwise refused; --exclude qd.ini\n"
    "                        leaves it out); a key roll-out needs it\n"
    "  --quiet               print errors and warnings only\n";

// Options appear here and in the rule map of Check separately. ParseOptions knows only the map, so
// a new option needs an entry in both, and one that is only described here is refused as unknown.
const char kCheckHelp[] =
    "usage: publish check SITE [--old DIR] [--new DIR] [OPTIONS]\n"
    "\n"
    "Reads the site as the launcher will: the manifest and every package list parse, every\n"
    "address names a file of the site, every MD5 digest and size matches, every list and package\n"
    "is served under a name with the digest of its bytes, no item name or ZIP entry leads out\n"
    "of the game directory, and the versions step up in the launcher's order\n"
    "(plain strings: 1.10 comes before 1.9). With --new it then plays a fresh installation, and\n"
    "with --old also the update of the old game, on copies, and compares the results with --new:\n"
    "the same files with the same bytes, where login.dat with login.dat.i counts as equal when\n"
    "every record reads the same bytes. Directories are not compared.\n"
    "\n"
    "Options:\n"
    "  --url URL             the address SITE is served at (default: recorded in the manifest)\n"
    "  --old DIR, --new DIR  the game directories the site was made from\n"
    "  --old-version V, --old-lversion LV   the old game's versions (default: its version.ini)\n"
    "  --launcher-file NAME, --exclude PATTERN   as for release\n"
    "  --work DIR            where the update is played (default: the temporary directory)\n"
    "  --keep                keep the played directories\n"
    "  --force               versions out of the launcher's order are warnings\n"
    "  --public-key KEY      qd.ini's UpdatePublicKey: the manifest and every list must carry a\n"
    "                        signature that verifies with it, every list its step's version,\n"
    "                        every item an MD5 and a SHA-256 digest, and the manifest an\n"
    "                        expiry that has not passed (a warning when fewer than 7 days are\n"
    "                        left)\n"
    "  --quiet               print errors and warnings only\n";

// The first line shows --qd-ini and --key as alternatives, and --valid-days and --sequence inside
// the brackets of --signing-key; Settings enforces both relations after parsing, since the rule
// map cannot express them.
const char kSettingsHelp[] =
    "usage: publish settings (--qd-ini FILE | --key KEY) --out DIR\n"
    "                        [--signing-key FILE [--valid-days N] [--sequence N]] PLAIN...\n"
    "\n"
    "Scrambles each plain settings file (Do.ini, web.ini, ServerList.xml) into DIR under its\n"
    "own name, with the key of qd.ini's [Setup] ConfigScrambleKey (the launcher's built-in key\n"
    "when it names none) or KEY. A file ending in .xml is checked as a server list, any other\n"
    "as an INI file. The launcher's unscrambled copy is the plain file with CR LF line ends.\n"
    "With --signing-key, each server list (.xml) is signed as served: DIR/NAME.sig, which\n"
    "launchers with an update key require beside the list. Its root element first gets\n"
    "expires=\"YYYY-MM-DDTHH:MM:SSZ\", N days from now (--valid-days, default 30, at most 366),\n"
    "and sequence=\"N\" (--sequence, default the current time in seconds since 1970): such\n"
    "launchers refuse an expired list and one numbered lower than the list they took last, so\n"
    "sign the list again before it expires, each time with a higher sequence. The plain list\n"
    "must not carry either attribute itself.\n";

const char kKeyHelp[] =
    "usage: publish key --out FILE\n"
    "\n"
    "Makes a key pair for signing update sites. The private key goes into FILE (readable by\n"
    "its owner only; an existing FILE is never replaced): give it to release --signing-key and\n"
    "keep it off the update server. The public key is printed as the line\n"
    "  UpdatePublicKey=KEY\n"
    "for the [Setup] section of qd.ini in the game directory.\n"
    "\n"
    "publish key --show FILE prints that line again for an existing private key.\n";

// The order the text asks for, list before manifest, is left to the caller: Sign handles its
// operands in the order they are given, so one command can do both when the list is named first.
const char kSignHelp[] =
    "usage: publish sign --signing-key FILE [--valid-days N] SITEFILE...\n"
    "\n"
    "Signs each SITEFILE (a manifest or package list changed by hand) with the private key\n"
    "FILE: writes SITEFILE.sig beside it. A manifest's expiry is first set to N days from now\n"
    "(default 30): signing version.xml again before it expires keeps the site valid without a\n"
    "new release, and pins its lists again; a list changed by hand first gets the name of its\n"
    "new digest (sign the list, then the manifest). release signs what it writes by itself.\n";

// The limit of 50 lines is the literal that Compare passes to CompareGame; the two numbers must
// change together.
const char kCompareHelp[] =
    "usage: publish compare RELEASE INSTALLED [--exclude PATTERN]... [--quiet]\n"
    "\n"
    "Compares the game directory INSTALLED, as the launcher left it, with the game directory\n"
    "RELEASE it should now equal, as the game reads them: the same files (names ignoring case)\n"
    "with the same bytes, where login.dat with login.dat.i counts as equal when every record\n"
    "reads the same bytes. The files the launcher writes at run time are left out, and so are\n"
    "those matching --exclude. Prints one line per difference (at most 50); exits with 0 when\n"
    "the directories are equal and 8 when they differ.\n";

// What ParseOptions needs to know of one option. takesValue decides whether the next argument may
// be consumed, and apply stores the result; for a flag, apply is called with an empty string that
// it ignores.
struct OptionRule {
    bool takesValue;
    std::function<void(const std::string&)> apply;
};

// "--name VALUE" stored in target (a string or a path).
template <typename Target> OptionRule Value(Target* target) {
    // The rule keeps a pointer, so the target must outlive the rule map; the commands declare
    // their targets before the map in the same function. An option given twice overwrites the
    // first value: "--old a --old b" leaves "b".
    return OptionRule{true, [target](const std::string& value) { *target = value; }};
}
// "--name VALUE", repeatable: each value appended to target.
OptionRule List(std::vector<std::string>* target) {
    // Values gather in command line order, duplicates included, in contrast to Value, where the
    // last one wins.
    return OptionRule{true, [target](const std::string& value) { target->push_back(value); }};
}
// "--name" alone: target set.
OptionRule Flag(bool* target) {
    // A flag can only be switched on, so giving it twice is the same as once, and the target needs
    // its false from its own initialisation.
    return OptionRule{false, [target](const std::string&) { *target = true; }};
}

// Parses "--name value", "--name=value" and "--flag"; everything else is an operand.
bool ParseOptions(const std::vector<std::string>& args,
                  const std::map<std::string, OptionRule>& rules,
                  std::vector<std::string>* operands, bool* help) {
    // The loop runs by index because an option written as "--name value" consumes two arguments
    // and moves i past its value. Rules are applied as they are met, so targets may already be
    // partly filled when a later argument is refused; callers must drop them on false.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends the parsing at once: whatever follows is not checked, but a mistake before it
        // has already been reported. As the value of an option, as in "--exclude --help", the word
        // does not reach this test.
        if (arg == "--help" || arg == "-h") {
            *help = true;
            return true;
        }
        // Arguments with a single dash, "-q" for example, count as operands. Everything that
        // begins with two dashes is looked up as an option, a bare "--" included, so there is no
        // marker that ends the options; a path beginning with "--" has to be written as
        // "./--name".
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            operands->push_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const auto rule = rules.find(name);
        if (rule == rules.end()) {
            std::fprintf(stderr, "publish: unknown option %s\n", name.c_str());
            return false;
        }
        if (!rule->second.takesValue) {
            // A flag with a value is refused rather than ignored; otherwise "--force=no" would
            // switch force on.
            if (equals != std::string::npos) {
                std::fprintf(stderr, "publish: %s takes no value\n", name.c_str());
                return false;
            }
            rule->second.apply(std::string());
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            // The value may be empty here: "--old=" applies an empty string, which the commands'
            // later empty() checks cannot tell from an option that was not given.
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like: "--old --new dir" makes "--new"
            // the old directory and leaves "dir" as an operand.
            value = args[++i];
        } else {
            std::fprintf(stderr, "publish: %s needs a value\n", name.c_str());
            return false;
        }
        rule->second.apply(value);
    }
    return true;
}

// Returns the exit code so that a command can leave with "return Usage(...)". The text goes to
// stderr, unlike help that was asked for. A null problem means that the message has been printed
// already.
int Usage(const char* help, const char* problem) {
    if (problem != nullptr)
        std::fprintf(stderr, "publish: %s\n\n", problem);
    std::fputs(help, stderr);
    return kExitUsage;
}

// A command's options (rules) and operands. Empty when the command goes on; otherwise its exit
// code: a wrong command line, or --help printed.
std::optional<int> ParseCommand(const std::vector<std::string>& args,
                                const std::map<std::string, OptionRule>& rules, const char* help,
                                std::vector<std::string>* operands) {
    bool helpAsked = false;
    // ParseOptions has named the faulty option itself, hence no problem text here.
    if (!ParseOptions(args, rules, operands, &helpAsked))
        return Usage(help, nullptr);
    // Help that was asked for is a success: it goes to stdout, with code 0. As the commands test
    // for missing options only after this call, "publish release --help" works without --new,
    // --site and --url.
    if (helpAsked) {
        std::fputs(help, stdout);
        return kExitOk;
    }
    return std::nullopt;
}

// --valid-days: empty for the default, else 1 to kMaxValidDays.
bool ParseValidDays(const std::string& text, int* days) {
    // Leaves days untouched, so the default must already be in it: Settings and Sign store
    // kDefaultValidDays first, and Release relies on the initial value in ReleaseOptions.
    if (text.empty())
        return true;
    // Only digits pass, because stoi would also take signs and leading blanks, and would stop at
    // the first other character: "30x" would read as 30. The limit of three characters keeps stoi
    // from overflowing and throwing; "1000" ends here, while "999" is parsed and fails the range
    // below.
    if (text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *days = std::stoi(text);
    // An out-of-range number has been stored by now, so days must not be used after false.
    return *days >= 1 && *days <= kMaxValidDays;
}

// Checks only the shape of the command line; what the directories, versions and keys hold is left
// to RunRelease.
int Release(const std::vector<std::string>& args) {
    ReleaseOptions options;
    std::string validDays;
    bool quiet = false;
    // Paths and strings share the Value rule: its template assigns the argument's text to either
    // type. Options that need conversion, like --valid-days, go into a local string first and are
    // converted after parsing.
    const std::map<std::string, OptionRule> rules = {
        {"--old", Value(&options.oldDir)},
        {"--new", Value(&options.newDir)},
        {"--site", Value(&options.site)},
        {"--url", Value(&options.url)},
        {"--version", Value(&options.version)},
        {"--lversion", Value(&options.lversion)},
        {"--old-version", Value(&options.oldVersion)},
        {"--old-lversion", Value(&options.oldLVersion)},
        {"--updater", Value(&options.updater)},
        {"--launcher-file", List(&options.launcherFiles)},
        {"--exclude", List(&options.excludes)},
        {"--force", Flag(&options.force)},
        {"--signing-key", Value(&options.signingKey)},
        {"--valid-days", Value(&validDays)},
        {"--rotate-key", Flag(&options.rotateKey)},
        {"--ship-qd-ini", Flag(&options.shipQdIni)},
        {"--quiet", Flag(&quiet)},
    };
    std::vector<std::string> operands;
    if (const std::optional<int> code = ParseCommand(args, rules, kReleaseHelp, &operands))
        return *code;
    if (!ParseValidDays(validDays, &options.validDays))
        return Usage(kReleaseHelp, "--valid-days must be a whole number of days from 1 to 366");
    if (!operands.empty())
        return Usage(kReleaseHelp, "release takes no operands");
    // Required options are recognised by their content, so "--site=" counts as missing.
    if (options.newDir.empty() || options.site.empty() || options.url.empty())
        return Usage(kReleaseHelp, "release needs --new, --site and --url");
    // Only the presence of "://" is tested: "host/path" is turned away, any scheme passes.
    if (options.url.find("://") == std::string::npos)
        return Usage(kReleaseHelp, "--url must be an absolute address (http://host/path/)");
    // quiet takes effect from here on; the usage messages above are printed regardless of it.
    Report report;
    report.set_quiet(quiet);
    RunRelease(options, report);
    return report.exitCode();
}

// Only the site is required, as the single operand; the other settings stay as CheckOptions
// initialises them unless an option names them.
int Check(const std::vector<std::string>& args) {
    CheckOptions options;
    bool quiet = false;
    const std::map<std::string, OptionRule> rules = {
        {"--url", Value(&options.url)},
        {"--old", Value(&options.oldDir)},
        {"--new", Value(&options.newDir)},
        {"--old-version", Value(&options.oldVersion)},
        {"--old-lversion", Value(&options.oldLVersion)},
        {"--launcher-file", List(&options.launcherFiles)},
        {"--exclude", List(&options.excludes)},
        {"--work", Value(&options.workDir)},
        {"--keep", Flag(&options.keep)},
        {"--force", Flag(&options.force)},
        {"--public-key", Value(&options.publicKey)},
        {"--quiet", Flag(&quiet)},
    };
    std::vector<std::string> operands;
    if (const std::optional<int> code = ParseCommand(args, rules, kCheckHelp, &operands))
        return *code;
    if (operands.size() != 1)
        return Usage(kCheckHelp, "check needs the site's directory");
    // The site comes as an operand here, whereas release takes it through --site.
    options.site = operands[0];
    Report report;
    report.set_quiet(quiet);
    RunCheck(options, report);
    return report.exitCode();
}

int Settings(const std::vector<std::string>& args) {
    SettingsOptions options;
    // Set before the parsing, since ParseValidDays leaves the number alone when --valid-days is
    // absent.
    options.validDays = kDefaultValidDays;
    std::string validDays;
    std::string sequence;
    bool quiet = false;
    const std::map<std::string, OptionRule> rules = {
        {"--qd-ini", Value(&options.qdIni)},
        {"--key",
         {true,
          [&](const std::string& value) {
              // A rule of its own, because keyGiven must record that the option appeared: "--key="
              // gives an empty key and still counts as the choice of --key over --qd-ini.
              options.key = value;
              options.keyGiven = true;
          }}},
        {"--out", Value(&options.outDir)},
        {"--signing-key", Value(&options.signingKey)},
        {"--valid-days", Value(&validDays)},
        {"--sequence", Value(&sequence)},
        {"--quiet", Flag(&quiet)},
    };
    std::vector<std::string> operands;
    if (const std::optional<int> code = ParseCommand(args, rules, kSettingsHelp, &operands))
        return *code;
    if (!ParseValidDays(validDays, &options.validDays))
        return Usage(kSettingsHelp, "--valid-days must be a whole number of days from 1 to 366");
    // The text is kept until here so that an absent option differs from a number. An empty text
    // skips the parsing and leaves sequenceGiven alone.
    if (!sequence.empty()) {
        if (!update_signature::ParseDecimal64(sequence, &options.sequence))
            return Usage(kSettingsHelp, "--sequence must be a whole number from 0 to "
                                        "18446744073709551615");
        // Zero is a permitted sequence, so the number alone could not show whether one was given.
        options.sequenceGiven = true;
    }
    // Tests the texts as typed, not options.validDays, which holds the default even when the
    // option was absent. Without a signing key, nothing would be signed that could carry an expiry
    // or a sequence.
    if (options.signingKey.empty() && (!validDays.empty() || !sequence.empty()))
        return Usage(kSettingsHelp, "--valid-days and --sequence go with --signing-key");
    // Exactly one of the two must be given. With both, the test reads true == true, with neither,
    // false == false, and each is refused; with one, the sides differ and the command goes on.
    if (options.keyGiven == !options.qdIni.empty())
        return Usage(kSettingsHelp, "settings needs either --qd-ini or --key");
    if (options.outDir.empty() || operands.empty())
        return Usage(kSettingsHelp, "settings needs --out and at least one plain file");
    // Converted only after all checks have passed; the order of the command line is kept.
    for (const std::string& operand : operands)
        options.plainFiles.emplace_back(operand);
    Report report;
    report.set_quiet(quiet);
    RunSettings(options, report);
    return report.exitCode();
}

// Either makes a key pair or shows the public half of an existing one; both ways fill publicKey
// and meet at the same output line.
int Key(const std::vector<std::string>& args) {
    std::string out;
    std::string show;
    const std::map<std::string, OptionRule> rules = {
        {"--out", Value(&out)},
        {"--show", Value(&show)},
    };
    std::vector<std::string> operands;
    if (const std::optional<int> code = ParseCommand(args, rules, kKeyHelp, &operands))
        return *code;
    // Equal emptiness means that both or neither were given. Operands are refused too, so "publish
    // key FILE" does not pass for --out FILE.
    if (!operands.empty() || out.empty() == show.empty())
        return Usage(kKeyHelp, "key needs either --out or --show");
    Report report;
    std::string publicKey;
    std::string error;
    if (!out.empty()) {
        // A failure returns before the output line below, so no UpdatePublicKey line appears for a
        // key that was not made. The code is that of failed output, whereas an existing key that
        // cannot be loaded counts as bad input.
        if (!MakeKeyFile(out, &publicKey, &error)) {
            report.Error(kExitWriteFailed, error);
            return report.exitCode();
        }
    } else {
        // Needed only because LoadSigningKey delivers both halves; the secret one stays in this
        // block and is not printed.
        update_signature::SecretKey secretKey;
        if (!LoadSigningKey(show, &secretKey, &publicKey, &error)) {
            report.Error(kExitBadInput, error);
            return report.exitCode();
        }
    }
    // Written directly to stdout in the form of an INI line, so that it can be pasted or
    // redirected as it stands.
    std::printf("UpdatePublicKey=%s\n", publicKey.c_str());
    return kExitOk;
}

int Sign(const std::vector<std::string>& args) {
    std::string keyFile;
    std::string validDaysText;
    const std::map<std::string, OptionRule> rules = {
        {"--signing-key", Value(&keyFile)},
        {"--valid-days", Value(&validDaysText)},
    };
    std::vector<std::string> operands;
    if (const std::optional<int> code = ParseCommand(args, rules, kSignHelp, &operands))
        return *code;
    // The default stands when --valid-days is absent, as ParseValidDays then leaves it unchanged.
    int validDays = kDefaultValidDays;
    if (!ParseValidDays(validDaysText, &validDays))
        return Usage(kSignHelp, "--valid-days must be a whole number of days from 1 to 366");
    if (keyFile.empty() || operands.empty())
        return Usage(kSignHelp, "sign needs --signing-key and at least one file");
    Report report;
    update_signature::SecretKey secretKey;
    std::string publicKey;
    std::string error;
    // The key is loaded once, before the first file: when that fails, no file is touched.
    if (!LoadSigningKey(keyFile, &secretKey, &publicKey, &error)) {
        report.Error(kExitBadInput, error);
        return report.exitCode();
    }
    // A file that fails is reported and the next ones are still signed, so a code other than 0
    // does not mean that nothing was written.
    for (const std::string& file : operands) {
        if (!SignSiteFile(file, secretKey, validDays, &error))
            report.Error(kExitWriteFailed, error);
    }
    return report.exitCode();
}

// The first operand is the expected side and the second the actual one; swapping them turns a
// missing file into an extra one.
int Compare(const std::vector<std::string>& args) {
    std::vector<std::string> excludes;
    bool quiet = false;
    const std::map<std::string, OptionRule> rules = {
        {"--exclude", List(&excludes)},
        {"--quiet", Flag(&quiet)},
    };
    std::vector<std::string> operands;
    if (const std::optional<int> code = ParseCommand(args, rules, kCompareHelp, &operands))
        return *code;
    if (operands.size() != 2)
        return Usage(kCompareHelp, "compare needs the release's and the installed directory");
    // Patterns from --exclude add to the defaults and cannot remove one. Both trees are read with
    // the same set, so a file left out of one cannot show up as a difference in the other.
    Exclusions exclusions = Exclusions::Defaults();
    for (const std::string& pattern : excludes)
        exclusions.Add(pattern);
    Report report;
    report.set_quiet(quiet);
    GameTree release;
    GameTree installed;
    // The false marks the trees as not to be shipped: they need not meet the naming rules for
    // files the launcher installs. The second scan is skipped when the first fails, so problems of
    // the installed directory show only once the release's can be read.
    if (!ScanGameTree(operands[0], exclusions, false, &release, report) ||
        !ScanGameTree(operands[1], exclusions, false, &installed, report))
        return report.exitCode();
    const std::vector<std::string> differences = CompareGame(release, installed, 50, quiet);
    // Each difference is reported as an error, which is what makes the exit code kExitDiffers;
    // CompareGame only returns the lines.
    for (const std::string& difference : differences)
        report.Error(kExitDiffers, difference);
    // The number counts everything in the release's tree, directories included, although
    // directories are not compared.
    if (differences.empty())
        report.Note(std::to_string(release.entries.size()) + " entries, equal as the game reads them");
    return report.exitCode();
}

// Sets the character locale before any command touches a file name, then dispatches. C.UTF-8 does
// not exist on every system; the empty name then selects the locale of the user's environment.
int Main(int argc, char** argv) {
    // Wide characters of file names are classified as UTF-8 text.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        std::setlocale(LC_CTYPE, "");
    // Leaves out the program name, so args[0] is the command and rest holds what its own parser
    // sees.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage(kOverview, "a command is needed");
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Help counts here only as the first word: "publish help release" prints this overview,
    // "publish release --help" the command's own text.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kOverview, stdout);
        return kExitOk;
    }
    if (command == "release")
        return Release(rest);
    if (command == "check")
        return Check(rest);
    if (command == "settings")
        return Settings(rest);
    if (command == "key")
        return Key(rest);
    if (command == "sign")
        return Sign(rest);
    if (command == "compare")
        return Compare(rest);
    // The joined string is a temporary that lives until the end of the full expression, so its
    // c_str() stays valid while Usage prints it.
    return Usage(kOverview, ("unknown command " + command).c_str());
}

} // namespace
} // namespace publish

// Turns exceptions into an exit code instead of letting them terminate the program. bad_alloc has
// to be caught first because it derives from std::exception; its message is a fixed text, so that
// no string has to be built when memory is short.
int main(int argc, char** argv) {
    try {
        return publish::Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("publish: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "publish: internal error: %s\n", error.what());
    }
    // Reached only after one of the handlers above, since the try block returns in the normal
    // case.
    return publish::kExitInternal;
}
