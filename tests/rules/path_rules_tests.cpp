// Which file names Windows' file functions take as they stand.
#include <gtest/gtest.h>

#include "rules/path_rules.h"
#include "tests/support/test_support.h"

namespace {

// Runs a table of names through IsPlainFileName, pairing refused names with close neighbours that
// must pass. A device name counts up to its first dot, without regard to case or to blanks before
// the dot, so "nul .txt" is refused, while "com10" and "console.txt" only begin like a device and
// are plain.
TEST(IsPlainFileName, TellsNamesWindowsWouldChangeOrReadAsDevices) {
    struct Case {
        const wchar_t* name;
        bool plain;
    };
    const Case cases[] = {
        {L"f145.bin", true},     {L"login.dat.i", true}, {L"readme", true},
        {L"控制.ini", true},     {L".hidden", true},     {L"console.txt", true},
        {L"com10", true},        {L"nullify.dat", true}, {L"", false},
        {L"name.", false},       {L"name ", false},      {L"name. .", false},
        {L"..", false},          {L"a\\b", false},       {L"a/b", false},
        {L"stream:data", false}, {L"what?", false},      {L"star*", false},
        {L"pipe|", false},       {L"quote\"", false},    {L"tab\tname", false},
        {L"NUL", false},         {L"nul.txt", false},    {L"Con", false},
        {L"aux.dat.i", false},   {L"COM1", false},       {L"lpt9.log", false},
        {L"conin$", false},      {L"nul .txt", false},
    };
    // The name is streamed into the message, as the table rows have no other label.
    for (const Case& c : cases)
        EXPECT_EQ(path_rules::IsPlainFileName(c.name), c.plain) << test::Narrow(c.name);
}

} // namespace
