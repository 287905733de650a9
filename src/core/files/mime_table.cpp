/*
 * Finds MIME types in a table built in layers: the built-in entries first, then those read from
 * mime.types files over them. A lookup takes the extension of the last path element, looks behind
 * one compression suffix, and tries the extension as written before its lower-case form. Keys
 * carry their leading dot throughout.
 */
#include "core/files/mime_table.h"

#include <array>
#include <sstream>

#include "core/files/file_stream.h"

namespace tandril {

namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The extension of the last path element, dot included; empty when none.
std::string_view extension_of(std::string_view path) {
    // Cutting the folders off first keeps the dot in "v1.2/README" from passing for an extension.
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot at the very start marks a hidden file, so ".profile" has no extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

// Compared with the case as written here.
constexpr std::array<std::string_view, 5> kCompressionSuffixes = {".gz", ".bz2", ".xz", ".Z",
                                                                  ".br"};

}  // namespace

const MimeTable& builtin_mime_table() {
    // Built once, on the first call, and constant from then on; a caller that wants to add entries
    // works on a copy.
    static const MimeTable table = {
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".htm", "text/html"},
        {".html", "text/html"},
        {".xml", "text/xml"},
        {".json", "application/json"},
        {".pdf", "application/pdf"},
        {".rtf", "application/rtf"},
        {".zip", "application/zip"},
        {".tar", "application/x-tar"},
        {".doc", "application/msword"},
        {".dot", "application/msword"},
        {".xls", "application/vnd.ms-excel"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
        {".docm", "application/vnd.ms-word.document.macroEnabled.12"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".odt", "application/vnd.oasis.opendocument.text"},
        {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {".odp", "application/vnd.oasis.opendocument.presentation"},
        {".vsdx", "application/vnd.ms-visio.drawing"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".psd", "image/vnd.adobe.photoshop"},
        {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},
    };
    return table;
}

void read_mime_types_file(const std::string& path, MimeTable& table) {
    // A file that can't be opened leaves the stream failed, so the loop never runs and the table
    // stays as it was.
    InputFileStream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string type;
        // Blank and comment-only lines have no first word. A type without extensions passes this
        // test but adds nothing below.
        if (!(words >> type)) continue;
        std::string ext;
        while (words >> ext) table["." + ext] = type;
    }
}

std::optional<std::string> lookup_mime_type(std::string_view path, const MimeTable& table) {
    std::string_view ext = extension_of(path);
    for (auto suffix : kCompressionSuffixes) {
        if (ext == suffix) {
            // The suffix ends the path, so removing its length turns "x.tar.gz" into "x.tar" and
            // the extension into ".tar". "notes.gz" becomes "notes", which has none and yields
            // nothing.
            path.remove_suffix(ext.size());
            ext = extension_of(path);
            break;
        }
    }
    if (ext.empty()) return std::nullopt;
    // The exact form goes first so that a table can tell ".C" from ".c"; "Plan.DOCX" misses here
    // and is found as ".docx" by the next line.
    if (auto it = table.find(std::string(ext)); it != table.end()) return it->second;
    if (auto it = table.find(lower(ext)); it != table.end()) return it->second;
    return std::nullopt;
}

}  // namespace tandril
