// libFuzzer target for the delete list "del.lst" (launcher/update/install_rules): its splitting
// into words, fed in pieces of any size, and the test every word passes before the walk deletes
// it. The words do not depend on the pieces; a name the test lets through never leads out of the
// launcher directory.
#include "fuzz/support/check.h"
#include "fuzz/support/windows_path.h"
#include "rules/install_rules.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> Split(std::string_view list, size_t piece) {
    std::vector<std::string> words;
    install_rules::DeleteListSplitter splitter;
    const auto onWord = [&](const std::string& word) { words.push_back(word); };
    for (size_t at = 0; at < list.size(); at += piece)
        splitter.Add(list.substr(at, piece), onWord);
    splitter.Finish(onWord);
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> words = Split(list, size == 0 ? 1 : size);
    const size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 7;
    FUZZ_CHECK(Split(list, piece) == words);

    size_t found = 0;
    for (const std::string& word : words) {
        FUZZ_CHECK(!word.empty() && word.size() <= install_rules::kMaxDeleteWordBytes);
        for (char c : word)
            FUZZ_CHECK(!install_rules::DeleteListSplitter::IsSpace(c));
        // Every word is a run of the list, in list order.
        found = list.find(word, found);
        FUZZ_CHECK(found != std::string_view::npos);
        found += word.size();

        // As the walk decodes and tests it (file_install.cpp, DeleteListedFile).
        const wxString name = wxString::FromUTF8(word.data(), word.size());
        if (name.empty())
            continue;
        const std::wstring wide = name.ToStdWstring();
        if (!install_rules::IsDeletableName(wide))
            continue;
        FUZZ_CHECK(fuzz::StaysInside(wide));
    }
    return 0;
}
