// A JSON reader and writer that agree with the JSON library byte for byte on
// what they take on, and leave everything else to it.
#include "json_text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace vexsim {

namespace {

// Reads JSON text into the library's value type in one forward pass, and writes such values back
// as indented text. A false from the reader means that it declined the text, which may still be
// valid JSON. On the way it can note where the top-level object and its "state" value lie, and
// take the function tables into plain arrays instead of JSON values. The writer's counterpart is
// the splice: a member whose text comes from a callback and is merged into the object by key.
// Doubles and non-ASCII strings are written by the library itself.
constexpr int kMaxDepth = 200;

// Character classes, by table: the reader looks at every byte of the file.
constexpr uint8_t kSpace = 1;   // white space between tokens
constexpr uint8_t kPlain = 2;   // taken into a string as it is (ASCII, no quote, backslash or control character)
// The space carries both bits: it separates tokens and may also stand inside a string. Bytes from
// 0x80 on have no class, which sends string() to its UTF-8 check.
constexpr auto kClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c : {' ', '\t', '\n', '\r'}) t[static_cast<size_t>(c)] |= kSpace;
    for (int c = 0x20; c < 0x80; ++c)
        if (c != '"' && c != '\\') t[static_cast<size_t>(c)] |= kPlain;
    return t;
}();
// The index goes through unsigned char because a byte above 0x7F would be a negative index where
// char is signed.
bool is(char c, uint8_t cls) { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }
// A hexadecimal digit's value, or -1.
constexpr auto kHex = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t[static_cast<size_t>('0' + c)] = static_cast<int8_t>(c);
    for (int c = 0; c < 6; ++c) t[static_cast<size_t>('a' + c)] = t[static_cast<size_t>('A' + c)] = static_cast<int8_t>(10 + c);
    return t;
}();

// Where an object lies in a station file, for the notes.
enum class Where { other, top, state };

// A cursor, p_, moves over borrowed text. Each reading method starts on the first byte of its
// construct and leaves p_ just past it on success. After a false the position means nothing,
// except with function_words(), which rewinds so that the general reader can try the same bytes.
class Reader {
public:
    Reader(const char* p, const char* end, StationNotes* notes) : begin_(p), p_(p), end_(end), notes_(notes) {}

    bool document(json& out) {
        // A byte order mark may lead, as the library allows.
        if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
                return false;
            p_ += 3;
        }
        skip_ws();
        if (!value(out, 0, Where::top)) return false;
        skip_ws();
        // Anything but white space after the value, such as a second document, makes the whole
        // read fail.
        return p_ == end_;
    }

private:
    size_t at() const { return static_cast<size_t>(p_ - begin_); }

    void skip_ws() {
        while (p_ < end_) {
            if (*p_ == ' ' && end_ - p_ >= 8) {
                // Indentation: spaces eight at a time.
                uint64_t w;
                // Copied rather than read through a cast pointer, since p_ can have any alignment.
                memcpy(&w, p_, 8);
                const uint64_t other = w ^ 0x2020202020202020ull;   // the bytes that are not spaces
                if (other == 0) {
                    p_ += 8;
                    continue;
                }
                // The first nonzero byte in memory order is the first that is not a space, and its
                // bit position divided by 8 is its offset. On a little-endian machine, three
                // spaces and a quote give 0x02 in the fourth byte, so bit 25, and 25 / 8 skips 3.
                // The builtins are undefined for 0, which the branch above has ruled out.
                p_ += (std::endian::native == std::endian::little ? __builtin_ctzll(other) : __builtin_clzll(other)) / 8;
            }
            if (!is(*p_, kSpace)) return;
            ++p_;
        }
    }

    // Picks the reader by the first byte. An array does not pass where on, so notes are taken only
    // for the outermost object and its "state" object, whatever the names of members deeper down.
    bool value(json& out, int depth, Where where = Where::other) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(out, depth + 1, where);
        case '[': return array(out, depth + 1);
        case '"': {
            std::string s;
            if (!string(s)) return false;
            out = std::move(s);
            return true;
        }
        case 't':
            if (!literal("true")) return false;
            out = true;
            return true;
        case 'f':
            if (!literal("false")) return false;
            out = false;
            return true;
        case 'n':
            if (!literal("null")) return false;
            out = nullptr;
            return true;
        default: return number(out);
        }
    }

    // Compares just the word's own bytes. In "trueX" the X is left over, and the caller fails on
    // it because it finds no comma, bracket or end of text there.
    bool literal(std::string_view word) {
        const size_t n = word.size();
        if (static_cast<size_t>(end_ - p_) < n || memcmp(p_, word.data(), n) != 0) return false;
        p_ += n;
        return true;
    }

    bool object(json& out, int depth, Where where) {
        // Objects and arrays share one count, raised by value() on each nesting. Level 200 is
        // still read and level 201 is declined, which bounds the recursion on the stack.
        if (depth > kMaxDepth) return false;
        const bool noting = notes_ && where != Where::other;
        // Offsets count from the first byte of the text, so a byte order mark is included in them.
        if (noting && where == Where::top) notes_->layout.open = at();
        ++p_;  // '{'
        out = json::object();
        auto& members = out.get_ref<json::object_t&>();
        skip_ws();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip_ws();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_ws();
            // The value goes straight into its member; a key given twice
            // keeps its last value, as with the library.
            const bool state = noting && where == Where::top && key == "state";
            const bool functions = noting && where == Where::state && key == "functions";
            // The key is moved from here, so the comparisons with it have to come before this
            // line.
            json& v = members[std::move(key)];
            const size_t value_at = at();
            if (state) {
                // The last "state" is the one that counts, for its functions too.
                notes_->functions.reset();
                if (!value(v, depth, Where::state)) return false;
                // Set only once the value has been read; state_end is one past its last byte. A
                // later "state" overwrites both offsets.
                notes_->layout.state_begin = value_at;
                notes_->layout.state_end = at();
            } else if (functions) {
                // Without this, words from an earlier "functions" would remain beside a later one
                // that only the general reader could take.
                notes_->functions.reset();
                // The table is local, so a half-filled one is dropped when function_words() gives
                // up, and value() then starts again from the same brace.
                if (FunctionWords words; function_words(words)) {
                    notes_->functions = std::move(words);
                    // The document keeps an empty object as the member's value; the numbers
                    // themselves are only in the notes.
                    v = json::object();
                } else if (!value(v, depth)) {
                    return false;
                }
            } else if (!value(v, depth)) {
                return false;
            }
            // Taken before white space is skipped, so it marks the end of the last value and not
            // the closing brace. An empty top-level object returns earlier and leaves it at its
            // initial value.
            if (noting && where == Where::top) notes_->layout.last_end = at();
            skip_ws();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            // The next round insists on a key, so a comma before the closing brace fails.
            ++p_;
            skip_ws();
        }
    }

    bool array(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;  // '['
        out = json::array();
        auto& items = out.get_ref<json::array_t&>();
        skip_ws();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            // The element is created first and filled in place. It is looked up again with back()
            // each round because growth of the vector moves the elements.
            items.emplace_back();
            if (!value(items.back(), depth)) return false;
            skip_ws();
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            // After a comma value() must find something; on a closing bracket it ends in number(),
            // which refuses it.
            ++p_;
            skip_ws();
        }
    }

    // Well-formed UTF-8 (RFC 3629): the length of the sequence at p_, or 0.
    size_t utf8_length() const {
        const auto* u = reinterpret_cast<const unsigned char*>(p_);
        const size_t left = static_cast<size_t>(end_ - p_);
        // Tests the bound before the byte, so a sequence cut off by the end of the text gives 0
        // instead of reading past it.
        auto cont = [&](size_t i, unsigned lo, unsigned hi) { return i < left && u[i] >= lo && u[i] <= hi; };
        const unsigned c = u[0];
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
        if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
        if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
        // A second byte from 0xA0 on would encode a surrogate, U+D800 to U+DFFF, which UTF-8 does
        // not allow.
        if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
        if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
        // A second byte from 0x90 on would go past U+10FFFF, the last code point.
        if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }

    bool string(std::string& s) {
        ++p_;  // '"'
        for (;;) {
            // Plain bytes are appended a whole run at a time; the rest of the loop deals with the
            // one byte that ended the run.
            const char* run = p_;
            while (p_ < end_ && is(*p_, kPlain)) ++p_;
            s.append(run, static_cast<size_t>(p_ - run));
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            // A raw control character, a line end included, may not stand in a JSON string.
            if (c < 0x20) return false;
            if (c >= 0x80) {
                size_t n = utf8_length();
                if (n == 0) return false;
                s.append(p_, n);
                p_ += n;
                continue;
            }
            // A backslash.
            if (end_ - p_ < 2) return false;
            char e = p_[1];
            switch (e) {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            default: return false;   // \u and anything else: the library's
            }
            p_ += 2;
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // state.functions as the station writes it: { "path": [ 64 numbers ], ... }.
    // Anything else puts the reader back where it was and returns false.
    bool function_words(FunctionWords& words) {
        const char* const start = p_;
        auto give_up = [&] {
            p_ = start;
            return false;
        };
        if (*p_ != '{') return give_up();
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            // An empty object counts as a table too: the notes then hold one without entries, as
            // opposed to none.
            return true;
        }
        for (;;) {
            std::string key;
            if (p_ == end_ || *p_ != '"' || !string(key)) return give_up();
            skip_ws();
            if (p_ == end_ || *p_ != ':') return give_up();
            ++p_;
            skip_ws();
            // Left uninitialized, since it is stored only after all 64 words have been read.
            std::array<uint32_t, 64> w;
            if (p_ == end_ || *p_ != '[') return give_up();
            ++p_;
            // The count must be exact. With 63 numbers the comma is missing in the last round;
            // with 65 the closing bracket is missing after it.
            for (size_t i = 0; i < 64; ++i) {
                skip_ws();
                if (i > 0) {
                    if (p_ == end_ || *p_ != ',') return give_up();
                    ++p_;
                    skip_ws();
                }
                if (!word(w[i])) return give_up();
            }
            skip_ws();
            if (p_ == end_ || *p_ != ']') return give_up();
            ++p_;
            // A path given twice keeps its last words, as a repeated key does in object().
            words.insert_or_assign(std::move(key), w);
            skip_ws();
            if (p_ == end_) return give_up();
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return give_up();
            ++p_;
            skip_ws();
        }
    }

    // One doubleword of a function: a string without escapes or an integer
    // without sign, fraction or exponent, that the station reads as a number
    // up to 0xFFFFFFFF.
    bool word(uint32_t& w) {
        uint64_t n = 0;
        // "0x" and eight hexadecimal digits, as the station writes them.
        if (end_ - p_ >= 12 && p_[0] == '"' && p_[1] == '0' && (p_[2] == 'x' || p_[2] == 'X') && p_[11] == '"') {
            uint32_t v = 0;
            int k = 3;
            for (; k < 11; ++k) {
                const int d = kHex[static_cast<unsigned char>(p_[k])];
                // Not a failure yet: p_ has not moved, so the general path below gets the whole
                // string.
                if (d < 0) break;
                // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out.
                // "0x0000012C" ends as 300.
                v = v << 4 | static_cast<uint32_t>(d);
            }
            if (k == 11) {
                p_ += 12;
                w = v;
                return true;
            }
        }
        if (p_ < end_ && *p_ == '"') {
            const char* s = ++p_;
            while (p_ < end_ && is(*p_, kPlain)) ++p_;
            if (p_ == end_ || *p_ != '"') return false;
            if (!Node::text_number(std::string_view(s, static_cast<size_t>(p_ - s)), 0xFFFFFFFF, n)) return false;
            ++p_;
        } else {
            const char* s = p_;
            // A leading zero stands alone; in 012 the digit after it is refused by the check
            // below.
            if (p_ < end_ && *p_ == '0') {
                ++p_;
            } else {
                while (p_ < end_ && digit(*p_)) ++p_;
                // Ten digits are enough for 4294967295 and keep n far from wrapping: 9999999999
                // still fits 64 bits and is then refused by the limit. A minus sign ends up here
                // as well, with no digit taken.
                if (p_ == s || p_ - s > 10) return false;
            }
            if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || digit(*p_))) return false;
            for (const char* d = s; d < p_; ++d) n = n * 10 + static_cast<uint64_t>(*d - '0');
            if (n > 0xFFFFFFFF) return false;
        }
        w = static_cast<uint32_t>(n);
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, converted as the library
    // converts it: an integer that fits 64 bits (unsigned, or signed when
    // negative) stays one, anything else is a double.
    bool number(json& out) {
        const char* start = p_;
        bool negative = false, integer = true;
        if (p_ < end_ && *p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_) return false;
        // No further digits are taken after a leading zero. In 01 the 1 is left for the caller,
        // which fails on it.
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && digit(*p_)) ++p_;
        } else {
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        char token[64];
        const size_t n = static_cast<size_t>(p_ - start);
        // The copy gives the C functions the terminating zero they need. A number of 64 characters
        // or more is declined, and with it the whole text.
        if (n >= sizeof token) return false;
        memcpy(token, start, n);
        token[n] = '\0';
        char* endp = nullptr;
        if (integer) {
            // The conversions set errno on a failure but do not clear it on success, so an old
            // value would look like an overflow.
            errno = 0;
            if (negative) {
                long long v = strtoll(token, &endp, 10);
                if (errno == 0) {
                    out = static_cast<json::number_integer_t>(v);
                    return true;
                }
            } else {
                // 18446744073709551615 stays an integer; 18446744073709551616 sets errno and goes
                // on to become a double.
                unsigned long long v = strtoull(token, &endp, 10);
                if (errno == 0) {
                    out = static_cast<json::number_unsigned_t>(v);
                    return true;
                }
            }
        }
        // The library reads a double in the locale's notation.
        const char point = *localeconv()->decimal_point;
        // The grammar was checked with a point, so the token may be changed only now. Under a
        // locale with a decimal comma, strtod would stop after the 1 of 1.5.
        if (point != '.')
            for (size_t i = 0; i < n; ++i)
                if (token[i] == '.') token[i] = point;
        const double d = strtod(token, &endp);
        // 1e400 overflows to infinity and is declined, while 1e-400 becomes 0 and is kept, since
        // errno is not looked at here.
        if (!std::isfinite(d)) return false;   // the library refuses it
        out = static_cast<json::number_float_t>(d);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    // Null when no notes are wanted; state.functions is then read like any other object.
    StationNotes* notes_;
};

void indent_to(std::string& out, int n) { out.append(static_cast<size_t>(n), ' '); }

// A string as the library writes it: quote, backslash and the control
// characters escaped; a string with bytes above 0x7F is left to the library
// (it checks their encoding).
void write_string(std::string_view s, std::string& out) {
    // The whole string is checked before anything is written, because dump() brings its own quotes
    // and must not land inside a string already begun.
    for (unsigned char c : s)
        if (c >= 0x80) {
            out += json(std::string(s)).dump();
            return;
        }
    out += '"';
    // Most strings need no escape at all.
    size_t plain = 0;
    while (plain < s.size() && static_cast<unsigned char>(s[plain]) >= 0x20 && s[plain] != '"' && s[plain] != '\\') ++plain;
    out.append(s, 0, plain);
    // Starts at the first byte that needs an escape. If there is none, plain equals the size and
    // substr gives an empty view.
    for (unsigned char c : s.substr(plain)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char u[7] = {'\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF], 0};
                out += u;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void write_value(const json& v, int indent, std::string& out);

// An object's members and the splices, in key order.
void write_object(const json::object_t& members, int indent, std::string& out, const std::vector<Splice>& splices) {
    // One of value and splice is set, the other null. The key is a view into the members or the
    // splices, which both outlive the list.
    struct Item {
        std::string_view key;
        const json* value;
        const Splice* splice;
    };
    std::vector<Item> items;
    items.reserve(members.size() + splices.size());
    for (const auto& [key, member] : members) items.push_back({key, &member, nullptr});
    for (const Splice& sp : splices) {
        // The search needs the members sorted by key, as the library's default object keeps them.
        // Each insertion preserves that order, so the splices may come in any order: "functions"
        // lands between "clock_us" and "smbus".
        auto it = std::lower_bound(items.begin(), items.end(), sp.key, [](const Item& i, const std::string& k) { return i.key < k; });
        // A splice takes the place of a member with the same key, and a later splice that of an
        // earlier one.
        if (it != items.end() && it->key == sp.key)
            *it = {sp.key, nullptr, &sp};
        else
            items.insert(it, {sp.key, nullptr, &sp});
    }
    // Tested after the merge, so an object with no members of its own is still opened when there
    // is a splice.
    if (items.empty()) {
        out += "{}";
        return;
    }
    out += "{\n";
    size_t left = items.size();
    for (const Item& item : items) {
        indent_to(out, indent + 2);
        write_string(item.key, out);
        out += ": ";
        if (item.splice)
            item.splice->write(indent + 2, out);
        else
            write_value(*item.value, indent + 2, out);
        // The count reaches 0 at the last item, which gets a line end but no comma.
        out += --left ? ",\n" : "\n";
    }
    indent_to(out, indent);
    out += '}';
}

void write_value(const json& v, int indent, std::string& out) {
    // put_dec writes at most 20 digits and no terminating zero, hence the appends with a length.
    char num[24];
    switch (v.type()) {
    // Nested objects get no splices; those belong to the outermost object alone.
    case json::value_t::object: write_object(v.get_ref<const json::object_t&>(), indent, out, {}); return;
    case json::value_t::array: {
        const auto& items = v.get_ref<const json::array_t&>();
        if (items.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        size_t left = items.size();
        for (const json& item : items) {
            indent_to(out, indent + 2);
            write_value(item, indent + 2, out);
            out += --left ? ",\n" : "\n";
        }
        indent_to(out, indent);
        out += ']';
        return;
    }
    case json::value_t::string: write_string(v.get_ref<const std::string&>(), out); return;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case json::value_t::null: out += "null"; return;
    case json::value_t::number_unsigned: out.append(num, put_dec(num, v.get<json::number_unsigned_t>())); return;
    case json::value_t::number_integer: {
        const json::number_integer_t i = v.get<json::number_integer_t>();
        // For -5 the sign goes out first; the cast below gives 2^64 - 5, and 0 minus that is 5.
        if (i < 0) out += '-';
        // The magnitude as unsigned, so that the most negative value has one.
        const uint64_t m = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
        out.append(num, put_dec(num, m));
        return;
    }
    default: out += v.dump(); return;   // a double (and what a parse never gives): the library's digits
    }
}

}  // namespace

// The notes are reset first, so nothing from an earlier text survives. After a false, out and the
// notes may be partly filled and are not to be used.
bool read_json(std::string_view text, json& out, StationNotes* notes) {
    if (notes) *notes = StationNotes{};
    Reader r(text.data(), text.data() + text.size(), notes);
    return r.document(out);
}

// Appends to out. The indent is that of the line the value starts on, and that first line is not
// indented here: with 2, an object's members stand at 4 and its closing brace at 2. Splices are
// ignored when the value is not an object.
void write_json(const json& value, int indent, std::string& out, const std::vector<Splice>& splices) {
    if (value.is_object())
        write_object(value.get_ref<const json::object_t&>(), indent, out, splices);
    else
        write_value(value, indent, out);
}

void write_json_string(const std::string& s, std::string& out) { write_string(s, out); }

}  // namespace vexsim
