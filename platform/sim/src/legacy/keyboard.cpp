// The keyboard service (interrupt 0x16): the key script with the virtual
// clock, the terminal with the real one.
#include "legacy/keyboard.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/process.h"
#include "core/station.h"

namespace vexsim {

namespace {

std::string key_fields(uint8_t ch, uint8_t scan) { return "char=" + hex(ch, 2) + " scan=" + hex(scan, 2); }

// The terminal the keys come from: standard input when it is one, else
// /dev/tty; -1 when there is none.
int terminal_fd() {
    static int fd = -2;
    if (fd == -2) fd = isatty(0) ? 0 : open("/dev/tty", O_RDONLY | O_CLOEXEC);
    return fd;
}

// One byte from the terminal without echo and without waiting for a line end;
// -1 when wait is false and no key is there. Without a terminal no key is
// ever waiting, and a wait for one can never end.
int terminal_key(bool wait) {
    int fd = terminal_fd();
    if (fd < 0) {
        if (wait) platform_failure("vexsim: no terminal to read keys from");
        return -1;
    }
    termios saved{};
    bool tty = tcgetattr(fd, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // Enter gives CR, as on DOS
        raw.c_cc[VMIN] = wait ? 1 : 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);
    }
    unsigned char c = 0;
    ssize_t n = read(fd, &c, 1);
    if (tty) tcsetattr(fd, TCSANOW, &saved);
    if (n == 1) return c;
    if (wait) platform_failure("vexsim: no key can come: the terminal has closed");
    return -1;
}

}  // namespace

void Keyboard::configure(Station& st, const json& doc) {
    st_ = &st;
    script_.clear();
    used_ = 0;
    pending_ = -1;
    if (!doc.contains("keys") || doc.at("keys").is_null()) return;
    const json& keys = doc.at("keys");
    if (!keys.is_array()) throw ConfigError("keys: expected an array");
    for (size_t i = 0; i < keys.size(); ++i) {
        Node n(keys[i], "keys[" + std::to_string(i) + "]");
        Key k{};
        if (n.has("at_ms") && n.has("at_us")) n.fail("give at_ms or at_us, not both");
        if (n.has("at_us"))
            k.at_us = n.num("at_us", UINT64_MAX / 2);
        else
            k.at_us = n.num("at_ms", UINT64_MAX / 2000, 0) * 1000;
        n.ignore("at_us");
        if (!n.has("char")) n.fail_at("char", "required");
        const json& c = n.raw("char");
        // A one-character string is that character; anything else a number ("0xE0", 224).
        if (c.is_string() && c.get_ref<const std::string&>().size() == 1)
            k.ch = static_cast<uint8_t>(c.get_ref<const std::string&>()[0]);
        else
            k.ch = static_cast<uint8_t>(Node::number(c, n.sub("char"), 255));
        k.scan = static_cast<uint8_t>(n.num("scan", 255, 0));
        n.done();
        script_.push_back(k);
    }
    // The keys come in the order of their times; keys of the same time in file order.
    std::stable_sort(script_.begin(), script_.end(), [](const Key& a, const Key& b) { return a.at_us < b.at_us; });
}

void Keyboard::restore_state(const json& state) {
    if (state.contains("keys_used")) used_ = Node::number(state.at("keys_used"), "state.keys_used", script_.size());
}

void Keyboard::save_state(json& state) const { state["keys_used"] = used_; }

void Keyboard::service(__dpmi_regs& r) {
    Station& st = *st_;
    if (r.b.ah == 0x01) {
        int ch = -1, scan = 0;
        if (st.clock.is_virtual()) {
            if (used_ < script_.size() && script_[used_].at_us <= st.clock.now()) {
                ch = script_[used_].ch;
                scan = script_[used_].scan;
            }
        } else {
            if (pending_ < 0) pending_ = terminal_key(false);
            ch = pending_;
        }
        if (ch < 0) {
            r.w.flags |= VEXO_FLAG_ZERO;
            st.trace.line("key check ready=0");
        } else {
            r.w.flags &= static_cast<uint16_t>(~VEXO_FLAG_ZERO);
            r.b.al = static_cast<uint8_t>(ch);
            r.b.ah = static_cast<uint8_t>(scan);
            st.trace.line("key check ready=1 " + key_fields(r.b.al, r.b.ah));
        }
        return;
    }
    if (r.b.ah == 0x00) {
        if (!st.iflag) st.hazard("key read with interrupts disabled");
        uint8_t ch, scan = 0;
        if (st.clock.is_virtual()) {
            if (used_ >= script_.size()) platform_failure(station_name() + ": no key can come");
            const Key& k = script_[used_++];
            if (k.at_us > st.clock.now()) {
                // Waiting for the key lets the time pass until it is pressed.
                st.smbus.tick(k.at_us);
                st.clock.advance(k.at_us - st.clock.now());
            }
            ch = k.ch;
            scan = k.scan;
        } else {
            ch = static_cast<uint8_t>(pending_ >= 0 ? pending_ : terminal_key(true));
            pending_ = -1;
        }
        r.b.al = ch;
        r.b.ah = scan;
        st.trace.line("key read " + key_fields(ch, scan));
    }
}

}  // namespace vexsim
