// Commands of the identification screens on cur_target, into xfer_buf, and their printing.
#include "identify/answers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"

namespace {

constexpr const char* NOT_REPORTED = "not reported";

// The bytes the screens read when there is no transfer buffer at all.
const uint8_t ZEROS[LONG_ANSWER] = {};

// Clears the answer area, runs the command and says whether the drive answered it.
Answer run(const cdb::Cdb& c, uint32_t len) {
    std::span<uint8_t> buf = xfer_area();
    if (buf.size() < len) return {ZEROS, false};
    std::memset(buf.data(), 0, len);
    return {buf.data(), run_command(g.device.cur_target, {c, Dir::In, buf, len}).good()};
}

cdb::Cdb log_sense(uint8_t page_byte, uint16_t alloc) {
    cdb::Cdb c = cdb::cdb10(cdb::OP_LOG_SENSE, 0, alloc);
    c.b[2] = page_byte;  // page control 01b (cumulative values) and the page code
    return c;
}

}  // namespace

uint32_t Answer::num(int at, int width) const {
    return static_cast<uint32_t>(cdb::get_be(d + at, width));
}

Answer inquiry_answer() {
    return run(cdb::cdb6(cdb::OP_INQUIRY, 0, 0xFF), SHORT_ANSWER);
}

Answer request_sense_answer() {
    return run(cdb::cdb6(cdb::OP_REQUEST_SENSE, 0, 0xFF), SHORT_ANSWER);
}

Answer mode_sense_answer(int page) {
    std::span<uint8_t> buf = xfer_area();
    if (buf.size() < SHORT_ANSWER) return {ZEROS, false};
    std::memset(buf.data(), 0, SHORT_ANSWER);
    mode_sense(g.device.cur_target, 0, page);
    return {buf.data(), g.request.last_result.good()};
}

Answer long_mode_sense_answer(int page) {
    cdb::Cdb c = cdb::cdb6(cdb::OP_MODE_SENSE6, 0, 0xFF);
    c.b[2] = static_cast<uint8_t>(page);
    return run(c, LONG_ANSWER);
}

Answer log_sense_answer(int page) {
    cdb::Cdb c = log_sense(static_cast<uint8_t>(0x40 + page), 0x10FF);
    return run(c, LONG_ANSWER);
}

Answer underrun_log_answer() {
    cdb::Cdb c = log_sense(0x41, 0x0400);
    return run(c, LONG_ANSWER);
}

void text_at(int col, int row, const char* t) {
    plat::con_gotoxy(col, row);
    plat::con_puts(t);
}

void text(const char* t) {
    plat::con_puts(t);
}

void dashes_at(int col, int row, int count) {
    std::string line(size_t(std::max(count, 0)), '-');
    text_at(col, row, line.c_str());
}

void value(const char* fmt, const Answer& a, uint32_t v) {
    const char* pct = std::strchr(fmt, '%');
    if (!pct) return text(fmt);
    const char* end = pct + 1;
    while (*end && std::strchr("-+ #0123456789.lh", *end)) ++end;
    if (!*end) return text(fmt);
    std::string head(fmt, pct), tail(end + 1);
    if (!a.ok) return text((head + NOT_REPORTED + tail).c_str());
    // The conversion again with a long argument, whatever length it was written with.
    std::string spec(pct, end);
    spec.erase(
        std::remove_if(spec.begin(), spec.end(), [](char ch) { return ch == 'l' || ch == 'h'; }),
        spec.end());
    std::string conv = spec + "l" + *end;
    char out[256];
    if (std::strchr("dic", *end))
        std::snprintf(out, sizeof out, conv.c_str(), long(v));
    else
        std::snprintf(out, sizeof out, conv.c_str(), static_cast<unsigned long>(v));
    text((head + out + tail).c_str());
}

void choice(const Answer& a, bool set, const char* on, const char* off, const char* missing) {
    text(!a.ok ? missing : set ? on : off);
}

void bit_names(const Answer& a, const BitNames& row) {
    std::string line;
    for (int i = 0; i < row.count; ++i) {
        const char* name = row.names[i];
        if (!a.ok) {
            line += std::string(i ? ", " : "") + name;
            continue;
        }
        bool set = a.bit(row.at, row.top - i);
        line += std::string(name) + (set ? " = 1 " : " = 0 ");
    }
    if (!a.ok) line += std::string(" ") + NOT_REPORTED;
    if (a.ok && row.bare_last_zero && !a.bit(row.at, row.top - row.count + 1)) line.pop_back();
    text(line.c_str());
}
