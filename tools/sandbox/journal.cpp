/*
 * Appends one JSON object per request to the journal file and reads the lines back by sequence
 * number. record() uses what the body stream has counted, hashed and captured so far, so it should
 * be called once the body has been read. One mutex covers the counter and the file. The number at
 * the start of a line lets a new run continue the count without parsing JSON.
 */
#include "journal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "http_codec.h"
#include "util.h"

namespace tandril::sandbox {

using json = nlohmann::ordered_json;

namespace {

json headers_json(const Headers& headers) {
    json out = json::array();
    for (const auto& [name, value] : headers) out.push_back(json::array({name, value}));
    return out;
}

void add_body(json& line, BodyStream& body, size_t limit) {
    line["body_length"] = body.received();
    line["body_sha224"] = body.sha224();
    if (body.declared_length()) line["declared_length"] = *body.declared_length();
    if (body.chunked()) line["chunked"] = true;
    if (!body.complete()) line["body_complete"] = false;
    // The body is written whole or not at all: with a limit of 4096, a body of 4096 bytes is
    // included and one of 4097 leaves only its length and hash.
    if (body.received() == 0 || body.received() > limit) return;
    const std::string& bytes = body.captured();
    if (is_valid_utf8(bytes)) {
        line["body"] = bytes;
    } else {
        line["body_base64"] = base64_encode(bytes);
    }
}

uint64_t seq_of(const std::string& line) {
    // Every line starts with {"seq":N, as written by record().
    constexpr std::string_view prefix = "{\"seq\":";
    if (line.compare(0, prefix.size(), prefix) != 0) return 0;
    // Parsing stops at the comma after the number, so {"seq":12,"time":... gives 12. Lines without
    // the prefix count as 0, which leaves the maximum alone and makes read() skip them.
    return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
}

}  // namespace

Journal::Journal(std::filesystem::path file, size_t body_limit)
    : file_(std::move(file)), body_limit_(body_limit) {
    {  // Carry on numbering after the lines of an earlier run.
        std::ifstream in(file_);
        std::string line;
        while (std::getline(in, line)) seq_ = std::max(seq_, seq_of(line));
    }
    out_.reset(std::fopen(file_.c_str(), "a"));
    if (!out_) throw std::runtime_error("cannot open the journal " + file_.string());
}

uint64_t Journal::record(const Request& request, BodyStream& body, int status,
                         const std::string& fault) {
    json line;
    // ordered_json keeps insertion order, and assigning the real number later does not move the
    // member, so the prefix that seq_of() expects holds.
    line["seq"] = 0;  // first member, filled under the lock
    line["time"] = iso_time(std::chrono::system_clock::now());
    line["remote"] = request.remote;
    line["host"] = request.host;
    line["method"] = request.method;
    line["target"] = request.target;
    line["path"] = request.path;
    line["query"] = request.query;
    line["version"] = request.version;
    line["headers"] = headers_json(request.headers);
    add_body(line, body, body_limit_);
    line["status"] = status;
    if (!fault.empty()) line["fault"] = fault;
    // Numbering and writing share one lock, so lines stand in the file in sequence order.
    std::lock_guard lock(mutex_);
    line["seq"] = ++seq_;
    // Invalid UTF-8, for example in a header, is replaced instead of making dump() throw. Line
    // breaks inside strings are escaped, so a record stays on one line.
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), out_.get());
    // read() opens the file separately and would miss a line still in this buffer.
    std::fflush(out_.get());
    return seq_;
}

std::string Journal::read(uint64_t since, size_t limit) const {
    std::lock_guard lock(mutex_);
    std::ifstream in(file_);
    std::string out, line;
    size_t count = 0;
    while (count < limit && std::getline(in, line)) {
        if (seq_of(line) <= since) continue;
        out += line + "\n";
        ++count;
    }
    return out;
}

uint64_t Journal::last_seq() const {
    std::lock_guard lock(mutex_);
    return seq_;
}

void Journal::clear() {
    std::lock_guard lock(mutex_);
    // Mode "w" empties the file, but seq_ is kept: if the last line was 7, the next one is 8, so a
    // caller's `since` value still works.
    out_.reset(std::fopen(file_.c_str(), "w"));
    if (!out_) throw std::runtime_error("cannot truncate the journal " + file_.string());
}

}  // namespace tandril::sandbox
