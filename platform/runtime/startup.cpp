// dos_startup(): the argument expansion of the C run-time's start-up.
//
// A word "@name" is replaced by the words of file name: words are separated
// by white space, and double quotes group a word that holds blanks (the
// quotes themselves are dropped). When the file cannot be read the word stays
// as it is. The words of a response file are taken as they are, except for
// wildcards: a response file does not name further response files.
//
// A word with '*' or '?' (from the command line or from a response file) is
// replaced by the names in the current directory that it matches ('*' any
// run of characters, '?' one character, letters in either case as on DOS),
// sorted; it stays as it is when none matches. argv[0] is never expanded.
//
// When no word needs expanding, argv is left untouched. Otherwise the new
// argv and its strings are allocated once and kept for the whole run.
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "vexo_dos.h"

namespace {

bool has_wildcard(const char* w) { return strpbrk(w, "*?") != nullptr; }

bool needs_expansion(const char* w) { return w[0] == '@' || has_wildcard(w); }

bool same_letter(char a, char b) {
    return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}

// '*' matches any run of characters (also none), '?' exactly one; case is
// ignored, as DOS names have none.
bool wildcard_match(const char* pat, const char* name) {
    const char* star = nullptr;    // the last '*' seen, for backtracking
    const char* resume = nullptr;  // where its match would continue
    while (*name != '\0') {
        if (*pat == '*') {
            star = pat++;
            resume = name;
        } else if (*pat == '?' || same_letter(*pat, *name)) {
            pat++;
            name++;
        } else if (star != nullptr) {
            pat = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*') pat++;
    return *pat == '\0';
}

// The names in the current directory that match, sorted ("." and ".." never).
std::vector<std::string> matching_names(const std::string& pattern) {
    std::vector<std::string> names;
    DIR* d = opendir(".");
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (wildcard_match(pattern.c_str(), e->d_name)) names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the words of a response file; false when it cannot be read.
bool response_words(const char* name, std::vector<std::string>& words) {
    FILE* fp = dos_fopen(name, "r");
    if (fp == nullptr) return false;
    std::string word;
    bool in_word = false;  // a word has begun (possibly an empty "")
    bool quoted = false;
    int c;
    while ((c = getc(fp)) != EOF) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word.push_back(static_cast<char>(c));
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    bool ok = !ferror(fp);
    fclose(fp);
    return ok;
}

// Appends a word, or the names its wildcards match.
void add_word(std::vector<std::string>& out, const std::string& w) {
    if (has_wildcard(w.c_str())) {
        std::vector<std::string> names = matching_names(w);
        if (!names.empty()) {
            out.insert(out.end(), names.begin(), names.end());
            return;
        }
    }
    out.push_back(w);
}

// The blocks of expanded argument vectors: never freed, so that each stays
// valid to the very end. Each block begins with a pointer to the one made
// before it, so all stay reachable from here.
void** expanded_blocks = nullptr;

}  // namespace

extern "C" void dos_startup(int* argc, char*** argv) {
    if (argc == nullptr || argv == nullptr || *argv == nullptr || *argc < 1) return;
    int n = *argc;
    char** in = *argv;

    bool any = false;
    for (int i = 1; i < n && !any; i++) any = needs_expansion(in[i]);
    if (!any) return;

    std::vector<std::string> words;
    for (int i = 1; i < n; i++) {
        const char* w = in[i];
        std::vector<std::string> file_words;
        if (w[0] == '@' && response_words(w + 1, file_words)) {
            for (const std::string& fw : file_words) add_word(words, fw);
        } else {
            add_word(words, w);
        }
    }

    // One block: the link to the previous block, the pointer array with its
    // closing null, then the strings.
    size_t count = words.size() + 1;
    size_t bytes = (count + 2) * sizeof(void*);
    for (const std::string& w : words) bytes += w.size() + 1;
    void** block = reinterpret_cast<void**>(new (std::nothrow) char[bytes]);
    if (block == nullptr) return;  // out of memory: the words stay unexpanded
    block[0] = expanded_blocks;
    expanded_blocks = block;
    char** out = reinterpret_cast<char**>(block + 1);
    char* text = reinterpret_cast<char*>(out + count + 1);
    out[0] = in[0];
    for (size_t i = 0; i < words.size(); i++) {
        memcpy(text, words[i].c_str(), words[i].size() + 1);
        out[i + 1] = text;
        text += words[i].size() + 1;
    }
    out[count] = nullptr;

    *argc = static_cast<int>(count);
    *argv = out;
}
