// Shared pieces of the configuration tests: a launcher directory with wxWidgets initialised, and
// scrambled fixtures made from plain text.
#pragma once

#include "rules/scramble_format.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/string.h>

#include <string>

namespace config_test {

inline const char kBuiltInKey[] = "TiRamB771893dex4620";

// plain scrambled with key, as the operators' tool writes it.
inline std::string Scrambled(const std::string& plain, const std::string& key = kBuiltInKey) {
    std::string bytes = plain;
    scramble::KeyStream stream(key);
    scramble::Scramble(stream, bytes);
    return bytes;
}

// What the launcher's copy of a file scrambled from plain holds.
inline std::string CopyOf(const std::string& plain) {
    std::string out;
    scramble::AppendTextMode(plain, out);
    return out;
}

class LauncherDirTest : public ::testing::Test {
protected:
    // The launcher directory with its trailing backslash.
    wxString Dir() const { return wxString(dir_.path()); }
    std::wstring Path(const std::wstring& name) const { return dir_ / name; }
    void Write(const std::wstring& name, const std::string& bytes) {
        ASSERT_TRUE(test::WriteFileBytes(Path(name), bytes));
    }
    std::string Read(const std::wstring& name) const {
        std::string bytes;
        EXPECT_TRUE(test::ReadFileBytes(Path(name), &bytes)) << test::Narrow(name);
        return bytes;
    }
    bool Exists(const std::wstring& name) const { return test::FileExists(Path(name)); }

private:
    wxInitializer wx_;
    test::TempDir dir_;
};

} // namespace config_test
