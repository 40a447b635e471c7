// scramble: turns a plain configuration file (Do.ini, web.ini, ServerList.xml) into the scrambled
// form the launcher reads, or shows what the launcher makes of a scrambled file.
//
//   scramble [--text] KEY PLAIN SCRAMBLED     scramble PLAIN with KEY
//   scramble --decode KEY SCRAMBLED COPY      write the copy the launcher would read
//
// Scrambling keeps every byte: the launcher's unscrambled copy then holds PLAIN with each LF
// written as CR LF (a CR LF in PLAIN becomes CR CR LF, which the INI and XML readers take as one
// line end). With --text, CR LF pairs of PLAIN are stored as LF, so the copy reproduces a
// Windows text file byte for byte. --decode writes exactly the launcher's copy.
//
// On Windows the key is converted as the launcher converts it (the user's default code page); a
// native build takes the key's bytes as given, which is the same for the usual ASCII keys.
#include "rules/scramble_format.h"
#include "rules/scramble_key.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <cwchar>
using Arg = std::wstring;
#define ARG(text) L##text
#else
using Arg = std::string;
#define ARG(text) text
#endif

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;

FILE* OpenFile(const Arg& path, bool write) {
#ifdef _WIN32
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

bool ReadWholeFile(const Arg& path, std::string* bytes) {
    FilePointer file(OpenFile(path, false));
    if (!file)
        return false;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes->append(buffer, n);
    return std::ferror(file.get()) == 0;
}

bool WriteWholeFile(const Arg& path, const std::string& bytes) {
    FilePointer file(OpenFile(path, true));
    if (!file)
        return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return false;
    return std::fclose(file.release()) == 0;
}

// The key in the bytes the launcher derives from it.
bool KeyBytes(const Arg& key, std::string* bytes) {
#ifdef _WIN32
    return scramble::KeyBytesFromText(key, bytes);
#else
    *bytes = key.substr(0, scramble::kMaxKeyBytes);
    return true;
#endif
}

int Usage() {
    std::fputs("usage: scramble [--text] KEY PLAIN SCRAMBLED\n"
               "       scramble --decode KEY SCRAMBLED COPY\n",
               stderr);
    return 2;
}

int Run(const std::vector<Arg>& args) {
    bool decode = false;
    bool text = false;
    std::vector<Arg> operands;
    for (const Arg& arg : args) {
        if (arg == ARG("--decode"))
            decode = true;
        else if (arg == ARG("--text"))
            text = true;
        else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-')
            return Usage();
        else
            operands.push_back(arg);
    }
    if (operands.size() != 3 || (decode && text))
        return Usage();

    std::string key;
    if (!KeyBytes(operands[0], &key)) {
        std::fputs("scramble: the key cannot be converted to the system code page\n", stderr);
        return 1;
    }
    std::string input;
    if (!ReadWholeFile(operands[1], &input)) {
        std::fputs("scramble: cannot read the input file\n", stderr);
        return 1;
    }

    scramble::KeyStream stream(key);
    std::string output;
    if (decode) {
        scramble::Unscramble(stream, input);
        scramble::AppendTextMode(input, output);
    } else {
        output = text ? scramble::CollapseCrLf(input) : input;
        scramble::Scramble(stream, output);
    }
    if (!WriteWholeFile(operands[2], output)) {
        std::fputs("scramble: cannot write the output file\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    return Run(std::vector<Arg>(argv + 1, argv + argc));
}
