// Numbers as text without the C library's formatting: the trace writes a line
// for every port access and BIOS call, and the state holds hundreds of
// doublewords, so these are on the simulator's hot paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vexsim {

// "0x" and the value in upper-case hexadecimal, at least digits digits (as
// "0x%0*llX"); returns the length written, at most 18.
inline size_t put_hex(char* out, uint64_t v, int digits) {
    out[0] = '0';
    out[1] = 'x';
    if (digits > 0 && digits < 16 && (v >> (4 * digits)) == 0) {
        // The usual case: the value fits the digits asked for; two digits at a time.
        static constexpr char kPairs[] =
            "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
            "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
            "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
            "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
            "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F"
            "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
            "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"
            "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
        int i = digits;
        for (; i >= 2; i -= 2, v >>= 8) memcpy(out + i, kPairs + 2 * (v & 0xFF), 2);
        if (i == 1) out[2] = "0123456789ABCDEF"[v & 0xF];
        return static_cast<size_t>(digits) + 2;
    }
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n < digits && n < 16) tmp[n++] = '0';
    for (int i = 0; i < n; ++i) out[2 + i] = tmp[n - 1 - i];
    return static_cast<size_t>(n) + 2;
}

// The value in decimal (as "%llu"); returns the length written, at most 20.
inline size_t put_dec(char* out, uint64_t v) {
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return static_cast<size_t>(n);
}

// One line of text put together in a fixed buffer. Trace lines are short; a
// line that would not fit is cut at the buffer's end.
class LineText {
public:
    LineText() = default;
    explicit LineText(std::string_view s) { *this << s; }
    LineText& operator<<(std::string_view s) {
        size_t k = s.size() < room() ? s.size() : room();
        memcpy(buf_ + n_, s.data(), k);
        n_ += k;
        return *this;
    }
    LineText& hex(uint64_t v, int digits) {
        if (room() >= 18) n_ += put_hex(buf_ + n_, v, digits);
        return *this;
    }
    LineText& dec(uint64_t v) {
        if (room() >= 20) n_ += put_dec(buf_ + n_, v);
        return *this;
    }
    std::string_view view() const { return {buf_, n_}; }
    operator std::string_view() const { return view(); }

private:
    static constexpr size_t kSize = 200;
    size_t room() const { return kSize - n_; }
    char buf_[kSize];
    size_t n_ = 0;
};

}  // namespace vexsim
